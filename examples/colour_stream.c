/* Colours a stream of raw 16-bit thermal frames into BGRA frames, as a
 * display loop would: one colourer for the whole stream (so the AGC's
 * damping carries from frame to frame), one output buffer used again for
 * every frame.
 *
 *   colour_stream PALETTE WIDTH HEIGHT [RULE [DAMPING]] < frames.raw > frames.bgra
 *
 * Input: little-endian 16-bit frames of WIDTH x HEIGHT, back to back, on
 * standard input. Output: each frame as BGRA (4 bytes a pixel, rows
 * WIDTH * 4 bytes), back to back, on standard output, where a real program
 * would hand the buffer to its window (a Windows DIB section or a Direct2D
 * bitmap take BGRA as it is). RULE is palette-apply's --range text
 * (default minmax). One line per frame on standard error: the range used.
 *
 * Exit status: 0 every frame coloured; 1 a library call failed; 2 bad
 * arguments or a last frame cut short. */
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <thermpal/thermpal.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

static int fail(const char* what, int status)
{
    fprintf(stderr, "colour_stream: %s: %s\n", what, thermpal_strerror(status));
    return 1;
}

static int read_whole(void* buffer, size_t size, FILE* input)
{
    size_t got = 0;
    while (got < size) {
        size_t n = fread((unsigned char*)buffer + got, 1, size - got, input);
        if (n == 0)
            break;
        got += n;
    }
    return got == size ? 1 : (got == 0 ? 0 : -1);
}

int main(int argc, char** argv)
{
    if (argc < 4 || argc > 6) {
        fprintf(stderr, "usage: colour_stream PALETTE WIDTH HEIGHT [RULE [DAMPING]]\n");
        return 2;
    }
#ifdef _WIN32
    /* Frames are bytes: no CR LF translation on either side. */
    _setmode(_fileno(stdin), _O_BINARY);
    _setmode(_fileno(stdout), _O_BINARY);
#endif
    long width = strtol(argv[2], NULL, 10);
    long height = strtol(argv[3], NULL, 10);
    if (width < 1 || width > 65535 || height < 1 || height > 65535) {
        fprintf(stderr, "colour_stream: WIDTH and HEIGHT are 1 to 65535\n");
        return 2;
    }

    thermpal_palette* palette = NULL;
    int status = thermpal_palette_from_file(argv[1], THERMPAL_ORDER_BGRA, &palette);
    if (status != THERMPAL_OK)
        return fail(argv[1], status);

    thermpal_options options;
    memset(&options, 0, sizeof options);
    options.struct_size = sizeof options;
    status = thermpal_parse_range(argc > 4 ? argv[4] : "minmax", &options);
    if (status != THERMPAL_OK) {
        thermpal_palette_free(palette);
        fprintf(stderr, "colour_stream: RULE: %s\n", thermpal_strerror(status));
        return 2;
    }
    if (argc > 5)
        options.damping = strtod(argv[5], NULL);

    thermpal_colourer* colourer = NULL;
    status = thermpal_colourer_new(palette, &options, &colourer);
    thermpal_palette_free(palette); /* the colourer keeps its own copy */
    if (status != THERMPAL_OK)
        return fail("colourer", status);

    size_t pixels = (size_t)width * (size_t)height;
    unsigned char* raw = malloc(pixels * 2);
    uint16_t* gray = malloc(pixels * sizeof *gray);
    unsigned char* bgra = malloc(pixels * 4);
    if (!raw || !gray || !bgra) {
        fprintf(stderr, "colour_stream: out of memory\n");
        return 1;
    }
    thermpal_gray frame = {gray, (uint32_t)width, (uint32_t)height, (size_t)width * 2, 16};
    thermpal_image output = {bgra, pixels * 4, (size_t)width * 4, THERMPAL_BGRA32};

    int result = 0;
    for (long number = 1;; ++number) {
        int got = read_whole(raw, pixels * 2, stdin);
        if (got == 0)
            break;
        if (got < 0) {
            fprintf(stderr, "colour_stream: frame %ld is cut short\n", number);
            result = 2;
            break;
        }
        /* Little-endian on the wire; the library takes the machine's order. */
        for (size_t i = 0; i < pixels; ++i)
            gray[i] = (uint16_t)(raw[2 * i] | raw[2 * i + 1] << 8);
        thermpal_range_used used;
        status = thermpal_colourer_next(colourer, &frame, &output, &used);
        if (status != THERMPAL_OK) {
            result = fail("colouring", status);
            break;
        }
        fprintf(stderr, "frame %ld: %u:%u\n", number, (unsigned)used.low, (unsigned)used.high);
        if (fwrite(bgra, 1, pixels * 4, stdout) != pixels * 4) {
            fprintf(stderr, "colour_stream: standard output: write failed\n");
            result = 1;
            break;
        }
    }
    if (fflush(stdout) != 0 && result == 0) {
        fprintf(stderr, "colour_stream: standard output: write failed\n");
        result = 1;
    }
    thermpal_colourer_free(colourer);
    free(raw);
    free(gray);
    free(bgra);
    return result;
}
