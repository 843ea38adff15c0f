/* The 1.x promise on struct sizes: a struct of the 1.0 size, in a block
 * allocated to exactly that size (AddressSanitizer sees any access past it),
 * and a larger one followed by guard bytes, give the same results as this
 * library's own struct; the bytes past the caller's struct_size are neither
 * read nor written. Below the 1.0 size stays THERMPAL_ERR_STRUCT_SIZE. */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "thermpal/thermpal.h"

#define WIDTH 23
#define HEIGHT 9
#define EXTRA 40
#define GUARD 0xEE


/* Shared by every call to colour_with; main fills it once, and colour_with changes one pixel only
   briefly, putting it back before it returns. */
static uint16_t gray[HEIGHT][WIDTH];

/* Returns 1 when every byte still holds GUARD, including when count is zero. */
static int untouched(const uint8_t* bytes, size_t count) {
    size_t index;
    for (index = 0; index < count; ++index)
        if (bytes[index] != GUARD) return 0;
    return 1;
}

/* The options every size is given: a damped percentile in a region, with a
 * narrowest span, so that every 1.0 field plays its part. */
static void reference_options(thermpal_options* options) {
    /* Zeroing first leaves every field that is not named below at 0, both in full and in the
       copies made from it. */
    memset(options, 0, sizeof *options);
    options->struct_size = sizeof *options;
    options->range = THERMPAL_RANGE_PERCENTILE;
    options->percent = 4;
    options->damping = 0.25;
    options->roi_x = 3;
    options->roi_y = 2;
    options->roi_width = 15;
    options->roi_height = 6;
    options->min_span = 900;
}

/* Two frames through a colourer and one alone, into one picture buffer. */
static int colour_with(const thermpal_palette* palette, const thermpal_options* options,
                       uint8_t* pictures) {
    thermpal_gray frame;
    thermpal_image image;
    thermpal_colourer* colourer = NULL;
    int status;
    frame.pixels = gray;
    frame.width = WIDTH;
    frame.height = HEIGHT;
    frame.stride = sizeof gray[0];
    frame.bit_depth = 16;
    /* Each RGB24 picture takes 23*3*9 = 621 bytes. The buffer holds three of them: the single
       call, then the colourer's first frame, then its second frame. */
    image.size = WIDTH * 3 * HEIGHT;
    image.stride = WIDTH * 3;
    image.format = THERMPAL_RGB24;
    image.pixels = pictures;
    status = thermpal_colour(palette, options, &frame, &image, NULL);
    /* Each later step runs only if the previous one returned THERMPAL_OK, so the returned status
       is the first failure. */
    if (status == THERMPAL_OK) status = thermpal_colourer_new(palette, options, &colourer);
    image.pixels = pictures + image.size;
    if (status == THERMPAL_OK) status = thermpal_colourer_next(colourer, &frame, &image, NULL);
    gray[0][0] = (uint16_t)(gray[0][0] + 5000);
    image.pixels = pictures + 2 * image.size;
    if (status == THERMPAL_OK) status = thermpal_colourer_next(colourer, &frame, &image, NULL);
    gray[0][0] = (uint16_t)(gray[0][0] - 5000);
    thermpal_colourer_free(colourer);
    return status;
}

static void options_sizes(const thermpal_palette* palette) {
    /* Static arrays sized for colour_with's three 621-byte pictures, 1863 bytes each. */
    static uint8_t expected[3 * WIDTH * 3 * HEIGHT];
    static uint8_t found[3 * WIDTH * 3 * HEIGHT];
    /* Two caller sizes are tested: exactly the 1.0 size, and this library's struct with EXTRA
       guard bytes after it. */
    const size_t sizes[] = {THERMPAL_OPTIONS_SIZE_1_0, sizeof(thermpal_options) + EXTRA};
    thermpal_options full;
    size_t index;
    reference_options(&full);
    check(colour_with(palette, &full, expected) == THERMPAL_OK, "options: this library's size");
    for (index = 0; index < sizeof sizes / sizeof sizes[0]; ++index) {
        const size_t size = sizes[index];
        /* known is the smaller of the two sizes. For the larger block the whole struct is copied
           and the last 40 bytes stay GUARD; for a size at or below sizeof full, only that prefix
           is copied. */
        const size_t known = size < sizeof full ? size : sizeof full;
        uint8_t* block = (uint8_t*)malloc(size);
        thermpal_options* options = (thermpal_options*)block;
        char what[120];
        if (block == NULL) {
            check(0, "options: malloc");
            continue;
        }
        memset(block, GUARD, size);
        memcpy(block, &full, known);
        /* The copied struct_size holds sizeof full, so it is replaced with the size that the block
           claims. */
        options->struct_size = size;
        /* Clearing found keeps pictures left from the previous round from matching expected by
           accident. */
        memset(found, 0, sizeof found);
        snprintf(what, sizeof what, "options: struct_size %u colours as the full struct",
                 (unsigned)size);
        check(colour_with(palette, options, found) == THERMPAL_OK &&
                  memcmp(found, expected, sizeof found) == 0,
              what);
        snprintf(what, sizeof what, "options: struct_size %u parses a rule", (unsigned)size);
        /* Parsing must set only the rule and its bounds, leaving struct_size, damping and min_span
           as the copy had them. */
        check(thermpal_parse_range("fixed=10:20", options) == THERMPAL_OK &&
                  options->range == THERMPAL_RANGE_FIXED && options->fixed_low == 10 &&
                  options->fixed_high == 20 && options->struct_size == size &&
                  options->damping == full.damping && options->min_span == full.min_span,
              what);
        snprintf(what, sizeof what, "options: struct_size %u, bytes past the struct written",
                 (unsigned)size);
        /* When size is not above sizeof full this range is empty, and any access past the exactly
           sized block is left for AddressSanitizer to catch. */
        check(untouched(block + known, size - known), what);
        options->struct_size = THERMPAL_OPTIONS_SIZE_1_0 - 1;
        snprintf(what, sizeof what, "options: one byte below the 1.0 size");
        check(colour_with(palette, options, found) == THERMPAL_ERR_STRUCT_SIZE &&
                  thermpal_parse_range("minmax", options) == THERMPAL_ERR_STRUCT_SIZE &&
                  options->range == THERMPAL_RANGE_FIXED,
              what);
        free(block);
    }
}

static void comparison_sizes(const thermpal_palette* a, const thermpal_palette* b) {
    const size_t sizes[] = {THERMPAL_COMPARISON_SIZE_1_0, sizeof(thermpal_comparison) + EXTRA};
    thermpal_comparison full;
    size_t index;
    memset(&full, 0, sizeof full);
    full.struct_size = sizeof full;
    /* The two palettes differ, so a correct comparison reports at least one differing entry. */
    check(thermpal_compare(a, b, &full) == THERMPAL_OK && full.differing_entries > 0,
          "compare: this library's size");
    for (index = 0; index < sizeof sizes / sizeof sizes[0]; ++index) {
        const size_t size = sizes[index];
        const size_t known = size < sizeof full ? size : sizeof full;
        uint8_t* block = (uint8_t*)malloc(size);
        thermpal_comparison* comparison = (thermpal_comparison*)block;
        char what[120];
        if (block == NULL) {
            check(0, "compare: malloc");
            continue;
        }
        /* Apart from struct_size the block is all GUARD, so it can match full only if compare
           writes every known field itself. */
        memset(block, GUARD, size);
        comparison->struct_size = size;
        snprintf(what, sizeof what, "compare: struct_size %u gives the full struct's results",
                 (unsigned)size);
        /* The leading sizeof(size_t) bytes are left out of the memcmp because struct_size
           deliberately differs there between block and full. */
        check(thermpal_compare(a, b, comparison) == THERMPAL_OK &&
                  comparison->struct_size == size &&
                  memcmp(block + sizeof(size_t), (const uint8_t*)&full + sizeof(size_t),
                         known - sizeof(size_t)) == 0,
              what);
        snprintf(what, sizeof what, "compare: struct_size %u, bytes past the struct written",
                 (unsigned)size);
        check(untouched(block + known, size - known), what);
        comparison->struct_size = THERMPAL_COMPARISON_SIZE_1_0 - 1;
        /* -5 is a sentinel: after a refused compare it must still be there, showing that nothing
           was written. */
        comparison->differing_entries = -5;
        check(thermpal_compare(a, b, comparison) == THERMPAL_ERR_STRUCT_SIZE &&
                  comparison->differing_entries == -5,
              "compare: one byte below the 1.0 size");
        free(block);
    }
}

int main(void) {
    uint8_t bytes[THERMPAL_PALETTE_BYTES];
    thermpal_palette* a = NULL;
    thermpal_palette* b = NULL;
    int index;
    for (index = 0; index < THERMPAL_PALETTE_BYTES; ++index)
        bytes[index] = (uint8_t)(index * 13 + 1);
    check(thermpal_palette_from_bytes(bytes, sizeof bytes, THERMPAL_ORDER_BGRA, &a) == THERMPAL_OK,
          "palette a");
    /* XOR with 0x3c changes every fourth byte, starting at byte 0, so palette b differs from
       palette a. */
    for (index = 0; index < THERMPAL_PALETTE_BYTES; index += 4)
        bytes[index] = (uint8_t)(bytes[index] ^ 0x3c);
    check(thermpal_palette_from_bytes(bytes, sizeof bytes, THERMPAL_ORDER_BGRA, &b) == THERMPAL_OK,
          "palette b");
    for (index = 0; index < WIDTH * HEIGHT; ++index)
        gray[index / WIDTH][index % WIDTH] = (uint16_t)(20000 + (index * 7919) % 3000);
    /* The size tests need both palettes; a failed creation has already been counted by check. */
    if (a != NULL && b != NULL) {
        options_sizes(a);
        comparison_sizes(a, b);
    }
    thermpal_palette_free(a);
    thermpal_palette_free(b);
    printf("%d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
