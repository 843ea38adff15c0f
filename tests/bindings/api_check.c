/* Every call of the API once, each struct field set by its name, the
 * results printed as text: ApiCheck.cs and api_check.pas do the same
 * through their declarations and must print the same lines. Doubles are
 * printed as their bits, so no formatting differs.
 *
 *   api_check PALETTE */
#include <stdio.h>
#include <string.h>

#include <thermpal/thermpal.h>

/* Prints the bytes as lowercase hex pairs with no separators, so the output of each binding can be
   compared as plain text. */
static void print_hex(const char* label, const void* bytes, size_t size)
{
    printf("%s ", label);
    for (size_t i = 0; i < size; ++i)
        printf("%02x", ((const unsigned char*)bytes)[i]);
    printf("\n");
}

/* Copies the double's bits into a 64-bit integer instead of converting it, so the printed value is
   its exact bit pattern and no decimal formatting is involved. */
static void print_double(const char* label, double value)
{
    unsigned long long bits;
    memcpy(&bits, &value, sizeof bits);
    printf("%s %016llx\n", label, bits);
}

static void print_status(const char* label, int status)
{
    /* The library's sentence is printed only for a failing status; a success ends the line with a
       trailing space. */
    printf("%s %d %s\n", label, status, status != THERMPAL_OK ? thermpal_last_error() : "");
}

static void print_used(const char* label, int status, const thermpal_range_used* used)
{
    /* Prints the status together with the rule and bounds that the call reported, whatever the
       status was. */
    printf("%s %d %d %u %u\n", label, status, used->range, (unsigned)used->low,
           (unsigned)used->high);
}

/* A 5 x 3 frame, rows 12 bytes apart; the shift moves every value. */
static void fill_frame(uint16_t pixels[18], unsigned shift)
{
    /* With stride 12, only 5 of each row's 6 values are pixels; for example, i = 1 gives 1000 +
       613 + 2500 = 4113, and i = 17 gives 16421 before the shift. */
    for (unsigned i = 0; i < 18; ++i)
        pixels[i] = (uint16_t)(1000 + 613 * i + shift + (i % 3) * 2500);
}

int main(int argc, char** argv)
{
    /* Takes exactly one argument, the palette file; status 2 marks a usage or read problem. */
    if (argc != 2) {
        fprintf(stderr, "usage: api_check PALETTE\n");
        return 2;
    }
    printf("version %u %s\n", thermpal_version(), thermpal_version_string());
    printf("sizes %u %u\n", (unsigned)sizeof(thermpal_options), (unsigned)sizeof(thermpal_comparison));
    /* The message is printed as hex, so its exact bytes are compared, not just how it looks. */
    print_hex("strerror", thermpal_strerror(THERMPAL_ERR_PARSE),
              strlen(thermpal_strerror(THERMPAL_ERR_PARSE)));

    unsigned char captured[1024];
    FILE* file = fopen(argv[1], "rb");
    /* The file must yield a full 1,024 bytes; only the first 1,024 bytes of a longer file are
       read. */
    if (!file || fread(captured, 1, sizeof captured, file) != sizeof captured) {
        fprintf(stderr, "api_check: cannot read %s\n", argv[1]);
        return 2;
    }
    fclose(file);
    thermpal_palette* as_rgba = NULL;
    /* The same bytes are loaded once as RGBA here and once as BGRA from the file below, so the two
       palettes differ only in the byte order used, which the comparison at the end reports. */
    print_status("from_bytes", thermpal_palette_from_bytes(captured, sizeof captured,
                                                           THERMPAL_ORDER_RGBA, &as_rgba));
    thermpal_palette* palette = NULL;
    print_status("from_file", thermpal_palette_from_file(argv[1], THERMPAL_ORDER_BGRA, &palette));
    unsigned char bytes[1024];
    uint8_t colours[768];
    print_status("bytes", thermpal_palette_bytes(as_rgba, bytes));
    print_hex("bytes", bytes, sizeof bytes);
    print_status("colours", thermpal_palette_colours(palette, colours));
    print_hex("colours", colours, sizeof colours);

    uint16_t pixels[18];
    fill_frame(pixels, 0);
    thermpal_gray frame;
    frame.pixels = pixels;
    frame.width = 5;
    frame.height = 3;
    /* 12 bytes hold six 16-bit samples, one more than the 5-pixel width, so each row carries 2
       bytes of padding that the library must skip. */
    frame.stride = 12;
    frame.bit_depth = 16;

    /* Each case sets the fields of its rule by name; the output's rows are
     * 2 bytes further apart than a row, and those bytes must stay 0xee. */
    static const int formats[] = {THERMPAL_BGR24, THERMPAL_RGBA32, THERMPAL_INDEX8, THERMPAL_BGRA32,
                                  THERMPAL_RGB24};
    /* Bytes per output pixel, in the same order as formats. */
    static const unsigned pixel_bytes[] = {3, 4, 1, 4, 3};
    for (int c = 0; c < 5; ++c) {
        thermpal_options options;
        memset(&options, 0, sizeof options);
        options.struct_size = sizeof options;
        switch (c) {
        case 0:
            options.range = THERMPAL_RANGE_FIXED;
            options.fixed_low = 2000;
            options.fixed_high = 9000;
            break;
        case 1:
            options.range = THERMPAL_RANGE_PERCENTILE;
            options.percent = 20.0;
            options.min_span = 20000;
            break;
        case 2:
            options.range = THERMPAL_RANGE_PLATEAU;
            options.plateau = 2;
            options.roi_x = 1;
            options.roi_y = 1;
            options.roi_width = 3;
            options.roi_height = 2;
            break;
        case 3:
            options.range = THERMPAL_RANGE_MINMAX;
            options.roi_x = 2;
            options.roi_width = 2;
            options.roi_height = 3;
            break;
        default:
            options.range = THERMPAL_RANGE_HISTEQ;
            break;
        }
        /* 96 bytes cover the largest case, 4-byte pixels: (5 * 4 + 2) * 3 = 66. */
        unsigned char out[96];
        memset(out, 0xee, sizeof out);
        thermpal_image image;
        image.pixels = out;
        image.stride = 5 * pixel_bytes[c] + 2;
        /* The size includes the last row's 2 padding bytes, so those too appear in the dump and
           are checked for 0xee. */
        image.size = image.stride * 3;
        image.format = formats[c];
        thermpal_range_used used;
        print_used("colour", thermpal_colour(palette, &options, &frame, &image, &used), &used);
        print_hex("image", out, image.size);
    }

    thermpal_options options;
    memset(&options, 0, sizeof options);
    options.struct_size = sizeof options;
    print_status("parse", thermpal_parse_range("minmax", &options));
    options.damping = 0.5;
    thermpal_colourer* colourer = NULL;
    print_status("colourer_new", thermpal_colourer_new(palette, &options, &colourer));
    unsigned char rgb[45];
    /* Rows of exactly 5 * 3 = 15 bytes, 45 bytes in all, with no padding. */
    thermpal_image image = {rgb, sizeof rgb, 15, THERMPAL_RGB24};
    thermpal_range_used used;
    for (int step = 0; step < 3; ++step) {
        if (step == 2)
            print_status("reset", thermpal_colourer_reset(colourer));
        /* Step 0 takes the unshifted frame; steps 1 and 2 both take it raised by 20000, with step
           2 coming after a reset, so any difference between their lines comes from the reset. */
        fill_frame(pixels, step == 0 ? 0 : 20000);
        print_used("next", thermpal_colourer_next(colourer, &frame, &image, &used), &used);
        print_hex("image", rgb, sizeof rgb);
    }
    thermpal_colourer_free(colourer);

    size_t size = 0;
    /* A null buffer with capacity 0 asks only for the size the export needs. */
    print_status("export_size", thermpal_export(palette, THERMPAL_EXPORT_GIMP_PALETTE,
                                                "api check", NULL, 0, &size));
    char exported[16384];
    printf("export_size %u\n", (unsigned)size);
    /* The capacity is one byte short of the reported size, so this call is expected to be refused. */
    print_status("export_short", thermpal_export(palette, THERMPAL_EXPORT_GIMP_PALETTE,
                                                 "api check", exported, size - 1, &size));
    print_status("export", thermpal_export(palette, THERMPAL_EXPORT_GIMP_PALETTE, "api check",
                                           exported, sizeof exported, &size));
    /* Prints as many bytes as the last call stored in size. */
    print_hex("export", exported, size);

    thermpal_comparison comparison;
    memset(&comparison, 0, sizeof comparison);
    comparison.struct_size = sizeof comparison;
    print_status("compare", thermpal_compare(palette, as_rgba, &comparison));
    printf("counts %d %d %d %d\n", comparison.differing_entries,
           comparison.visibly_differing_entries, comparison.largest_entry,
           comparison.fourth_byte_differences);
    printf("arrangement %d %d %d %d %d\n", comparison.reversed, comparison.swapped,
           comparison.rotation, comparison.reversed_swapped, comparison.swapped_rotation);
    print_double("largest", comparison.largest_delta_e);
    print_double("mean", comparison.mean_delta_e);
    print_double("first", comparison.delta_e[0]);
    print_double("last", comparison.delta_e[255]);

    /* Refusals, each with the library's sentence. */
    print_status("bad_rule", thermpal_parse_range("percentile=200", &options));
    thermpal_palette* none = NULL;
    print_status("bad_bytes", thermpal_palette_from_bytes(captured, 5, THERMPAL_ORDER_BGRA, &none));
    image.stride = 14;
    /* A stride of 14 is one byte short of a 5-pixel RGB24 row. */
    print_status("bad_stride", thermpal_colour(palette, &options, &frame, &image, NULL));
    options.struct_size = 8;
    /* The stride is still 14, so this line shows which of the two invalid arguments the library
       reports first. */
    print_status("bad_struct", thermpal_colour(palette, &options, &frame, &image, NULL));

    thermpal_palette_free(as_rgba);
    thermpal_palette_free(palette);
    return 0;
}
