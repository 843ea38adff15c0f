/* Invalid calls to the thermpal C API, a table of them: each must return
 * its error, make no handle, and leave every byte of the caller's buffers
 * as it was, guard bytes before and after included. A few valid calls
 * around them show that the same buffers are written when they should be.
 * Run natively, under AddressSanitizer and UBSan, and under wine. */
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "check.h"
#include "thermpal/thermpal.h"

/* A 7 x 5 frame is small enough to check every byte, yet gives sizes such as 113 and 140 that the
   expected sentences spell out. */
#define WIDTH 7
#define HEIGHT 5
/* Guard bytes on both sides of the caller's buffer catch writes before its start and past its end. */
#define GUARD_BYTES 64
/* The fill value; a refused call must leave every byte of memory equal to it. */
#define GUARD 0xA5


/* The caller's output: GUARD_BYTES of guard on each side of the buffer
 * handed to the library, which holds a frame or a palette's 1,024 bytes. */
#define BUFFER_BYTES 1100
/* 64 + 1100 + 64 = 1228 bytes; the 1,100 in the middle hold valid_call's 113-byte BGR frame, a
   768-byte export or a palette's 1,024 bytes. */
static uint8_t memory[GUARD_BYTES + BUFFER_BYTES + GUARD_BYTES];

static void fill_guard(void) {
    /* Called before the calls under test, so any byte that changes afterwards was written by one
       of the calls made since. */
    memset(memory, GUARD, sizeof memory);
}

static int all_guard(void) {
    /* The whole region, buffer included, must be untouched; this is used after calls that must
       write nothing at all. */
    size_t index;
    for (index = 0; index < sizeof memory; ++index)
        if (memory[index] != GUARD) return 0;
    return 1;
}

/* Every byte outside [first, first + length) of the buffer still a guard. */
static int guard_outside(size_t first, size_t length) {
    /* Offsets are relative to the buffer, so guard_outside(0, 768) lets only bytes 64 to 831 of
       memory differ. */
    size_t index;
    for (index = 0; index < sizeof memory; ++index)
        if ((index < GUARD_BYTES + first || index >= GUARD_BYTES + first + length) &&
            memory[index] != GUARD)
            return 0;
    return 1;
}

/* Rows of 7 samples lie 14 bytes apart with no padding; main fills them with 100 to 3500 in steps
   of 100. */
static uint16_t gray16[HEIGHT][WIDTH];

/* The last refusal's sentence holds the part expected, and is one line. */
static void check_detail(const char* call, const char* name, const char* part) {
    /* The sentence is fetched once and must contain part as a substring and no newline, so a
       caller can print it as a single line. */
    const char* detail = thermpal_last_error();
    char what[400];
    snprintf(what, sizeof what, "%s: %s says \"%s\", not \"%s\"", call, name, detail, part);
    check(strstr(detail, part) != NULL && strchr(detail, '\n') == NULL, what);
}

/* What each case changes in an otherwise valid call to thermpal_colour, and
 * a part of the sentence that names the argument, its value and bounds. */
typedef struct colour_case {
    /* The label that every failure message of the case quotes. */
    const char* name;
    int expected;
    /* Takes the palette by address so that a case can replace it, as null_palette does with NULL. */
    void (*change)(thermpal_options* options, thermpal_gray* frame, thermpal_image* image,
                   const thermpal_palette** palette);
    const char* detail; /* what thermpal_last_error must say */
} colour_case;

/* Defines one change function from a single expression; the void casts keep the unused parameters
   quiet, and cases that set several fields join them with the comma operator in parentheses. */
#define CHANGE(name, body)                                                                   \
    static void name(thermpal_options* options, thermpal_gray* frame, thermpal_image* image, \
                     const thermpal_palette** palette) {                                     \
        (void)options;                                                                       \
        (void)frame;                                                                         \
        (void)image;                                                                         \
        (void)palette;                                                                       \
        body;                                                                                \
    }

/* The table's expected sentences follow from these values: output_one_byte_short gives 23 * 4 + 21
   - 1 = 112 bytes; BGRA output gives 28 * 5 - 4 = 136 of 140; output_rows_too_long_for_buffer
   widens the stride to 85 but keeps size 113, which needs 85 * 4 + 21 = 361; strides of SIZE_MAX /
   2 or SIZE_MAX / 3 overflow size_t over four rows; and in roi_wrapping_around, x + width wraps to
   1 in 32 bits, a sum that would lie inside the 7-pixel frame. */
CHANGE(null_palette, *palette = NULL)
CHANGE(null_frame_pixels, frame->pixels = NULL)
CHANGE(null_output_pixels, image->pixels = NULL)
CHANGE(struct_size_zero, options->struct_size = 0)
CHANGE(struct_size_short, options->struct_size = THERMPAL_OPTIONS_SIZE_1_0 - 1)
CHANGE(tail_low_negative, options->tail_low = -1)
CHANGE(tails_whole_frame, (options->tail_low = 60, options->tail_high = 40))
CHANGE(max_gain_negative, options->max_gain = -0.5)
CHANGE(max_gain_above_255, options->max_gain = 256)
CHANGE(linear_percent_above_100, options->linear_percent = 100.5)
CHANGE(plateau_mode_3, options->plateau_mode = 3)
CHANGE(detail_threshold_above_16_bits, options->detail_threshold = 65536)
CHANGE(time_constant_negative, options->time_constant = -2)
CHANGE(time_constant_without_interval, options->time_constant = 2)
CHANGE(time_constant_and_damping,
       (options->time_constant = 2, options->frame_interval = 0.04, options->damping = 0.5))
CHANGE(dde_gain_above_16, options->dde_gain = 17)
CHANGE(dde_radius_above_32, options->dde_radius = 33)
CHANGE(dde_headroom_above_64, options->dde_headroom = 65)
CHANGE(range_unknown, options->range = 7)
CHANGE(range_negative, options->range = -1)
CHANGE(percent_100, (options->range = THERMPAL_RANGE_PERCENTILE, options->percent = 100))
CHANGE(percent_negative, (options->range = THERMPAL_RANGE_PERCENTILE, options->percent = -0.5))
CHANGE(percent_nan, (options->range = THERMPAL_RANGE_PERCENTILE, options->percent = NAN))
CHANGE(fixed_flat,
       (options->range = THERMPAL_RANGE_FIXED, options->fixed_low = 9, options->fixed_high = 9))
CHANGE(fixed_reversed,
       (options->range = THERMPAL_RANGE_FIXED, options->fixed_low = 9, options->fixed_high = 3))
CHANGE(fixed_above_16_bits,
       (options->range = THERMPAL_RANGE_FIXED, options->fixed_low = 0, options->fixed_high = 65536))
CHANGE(plateau_zero, (options->range = THERMPAL_RANGE_PLATEAU, options->plateau = 0))
CHANGE(damping_one, options->damping = 1.0)
CHANGE(damping_negative, options->damping = -0.01)
CHANGE(damping_nan, options->damping = NAN)
CHANGE(min_span_above_16_bits, options->min_span = 65536)
CHANGE(roi_without_height, (options->roi_width = 3, options->roi_height = 0))
CHANGE(roi_without_width, (options->roi_x = 1, options->roi_height = 2))
CHANGE(roi_past_right_edge, (options->roi_x = 5, options->roi_width = 3, options->roi_height = 1))
CHANGE(roi_past_bottom_edge, (options->roi_y = 4, options->roi_width = 1, options->roi_height = 2))
CHANGE(roi_wrapping_around,
       (options->roi_x = 0xFFFFFFFFu, options->roi_width = 2, options->roi_height = 1))
CHANGE(width_zero, frame->width = 0)
CHANGE(height_zero, frame->height = 0)
CHANGE(bit_depth_12, frame->bit_depth = 12)
CHANGE(input_stride_short_of_a_row, frame->stride = WIDTH * 2 - 1)
CHANGE(input_stride_overflowing, frame->stride = SIZE_MAX / 2)
CHANGE(output_stride_short_of_a_row, image->stride = WIDTH * 3 - 1)
CHANGE(output_stride_overflowing, image->stride = SIZE_MAX / 3)
CHANGE(output_format_zero, image->format = 0)
CHANGE(output_format_unknown, image->format = 6)
CHANGE(output_one_byte_short, image->size = image->stride * (HEIGHT - 1) + WIDTH * 3 - 1)
CHANGE(output_size_zero, image->size = 0)
CHANGE(output_four_bytes_short_for_bgra,
       (image->format = THERMPAL_BGRA32, image->stride = WIDTH * 4,
        image->size = WIDTH * 4 * HEIGHT - 4))
CHANGE(output_rows_too_long_for_buffer, image->stride = WIDTH * 3 + 64)
CHANGE(wide_frame_overflowing,
       (frame->width = 0xFFFFFFFFu, frame->stride = SIZE_MAX / 2, image->stride = SIZE_MAX / 2))

static const colour_case colour_cases[] = {
    {"null palette", THERMPAL_ERR_NULL, null_palette, "palette is null"},
    {"null frame pixels", THERMPAL_ERR_NULL, null_frame_pixels, "frame->pixels is null"},
    {"null output pixels", THERMPAL_ERR_NULL, null_output_pixels, "output->pixels is null"},
    {"struct_size 0", THERMPAL_ERR_STRUCT_SIZE, struct_size_zero,
     "options->struct_size is 0; give at least"},
    {"struct_size one short", THERMPAL_ERR_STRUCT_SIZE, struct_size_short,
     "options->struct_size is"},
    {"range 7", THERMPAL_ERR_ARGUMENT, range_unknown, "range is 7; give"},
    {"range -1", THERMPAL_ERR_ARGUMENT, range_negative, "range is -1; give"},
    {"percent 100", THERMPAL_ERR_ARGUMENT, percent_100, "percent is 100; give 0 <= percent < 100"},
    {"percent -0.5", THERMPAL_ERR_ARGUMENT, percent_negative, "percent is -0.5; give"},
    {"percent NaN", THERMPAL_ERR_ARGUMENT, percent_nan, "percent is nan; give"},
    {"fixed 9:9", THERMPAL_ERR_ARGUMENT, fixed_flat,
     "fixed_low is 9 and fixed_high 9; give 0 <= fixed_low < fixed_high <= 65535"},
    {"fixed 9:3", THERMPAL_ERR_ARGUMENT, fixed_reversed, "fixed_low is 9 and fixed_high 3"},
    {"fixed 0:65536", THERMPAL_ERR_ARGUMENT, fixed_above_16_bits, "fixed_high 65536"},
    {"plateau 0", THERMPAL_ERR_ARGUMENT, plateau_zero, "plateau is 0"},
    {"damping 1", THERMPAL_ERR_ARGUMENT, damping_one, "damping is 1; give 0 <= damping < 1"},
    {"damping -0.01", THERMPAL_ERR_ARGUMENT, damping_negative, "damping is -0.01; give"},
    {"damping NaN", THERMPAL_ERR_ARGUMENT, damping_nan, "damping is nan; give"},
    {"min_span 65536", THERMPAL_ERR_ARGUMENT, min_span_above_16_bits, "min_span is 65536; give"},
    {"tail_low -1", THERMPAL_ERR_ARGUMENT, tail_low_negative,
     "tail_low is -1 and tail_high 0; give percentages from 0 whose sum is below 100"},
    {"tails 60 + 40", THERMPAL_ERR_ARGUMENT, tails_whole_frame, "tail_low is 60 and tail_high 40"},
    {"max_gain -0.5", THERMPAL_ERR_ARGUMENT, max_gain_negative, "max_gain is -0.5; give 0 (none)"},
    {"max_gain 256", THERMPAL_ERR_ARGUMENT, max_gain_above_255, "max_gain is 256; give"},
    {"linear_percent 100.5", THERMPAL_ERR_ARGUMENT, linear_percent_above_100,
     "linear_percent is 100.5; give 0 to 100"},
    {"plateau_mode 3", THERMPAL_ERR_ARGUMENT, plateau_mode_3, "plateau_mode is 3; give"},
    {"detail_threshold 65536", THERMPAL_ERR_ARGUMENT, detail_threshold_above_16_bits,
     "detail_threshold is 65536; give"},
    {"time_constant -2", THERMPAL_ERR_ARGUMENT, time_constant_negative,
     "time_constant is -2; give"},
    {"time_constant without frame_interval", THERMPAL_ERR_ARGUMENT,
     time_constant_without_interval, "frame_interval is 0; give the seconds between frames"},
    {"time_constant and damping", THERMPAL_ERR_ARGUMENT, time_constant_and_damping,
     "damping is 0.5 and time_constant 2; give one of them"},
    {"dde_gain 17", THERMPAL_ERR_ARGUMENT, dde_gain_above_16, "dde_gain is 17; give"},
    {"dde_radius 33", THERMPAL_ERR_ARGUMENT, dde_radius_above_32, "dde_radius is 33; give"},
    {"dde_headroom 65", THERMPAL_ERR_ARGUMENT, dde_headroom_above_64, "dde_headroom is 65; give"},
    {"region without a height", THERMPAL_ERR_ARGUMENT, roi_without_height,
     "the region is 3 x 0 pixels"},
    {"region without a width", THERMPAL_ERR_ARGUMENT, roi_without_width,
     "the region is 0 x 2 pixels"},
    {"region past the right edge", THERMPAL_ERR_ARGUMENT, roi_past_right_edge,
     "3 x 1 pixels at 5,0 does not lie wholly inside the 7 x 5 frame"},
    {"region past the bottom edge", THERMPAL_ERR_ARGUMENT, roi_past_bottom_edge,
     "1 x 2 pixels at 0,4 does not lie wholly inside"},
    {"region wrapping around 2^32", THERMPAL_ERR_ARGUMENT, roi_wrapping_around,
     "at 4294967295,0 does not lie wholly inside"},
    {"width 0", THERMPAL_ERR_ARGUMENT, width_zero, "the frame is 0 x 5 pixels"},
    {"height 0", THERMPAL_ERR_ARGUMENT, height_zero, "the frame is 7 x 0 pixels"},
    {"bit depth 12", THERMPAL_ERR_ARGUMENT, bit_depth_12, "frame->bit_depth is 12; give 8 or 16"},
    {"input stride shorter than a row", THERMPAL_ERR_ARGUMENT, input_stride_short_of_a_row,
     "frame->stride is 13; give at least 14"},
    {"input stride * height overflowing", THERMPAL_ERR_OVERFLOW, input_stride_overflowing,
     "fit in size_t"},
    {"output stride shorter than a row", THERMPAL_ERR_ARGUMENT, output_stride_short_of_a_row,
     "output->stride is 20; give at least 21"},
    {"output stride * height overflowing", THERMPAL_ERR_OVERFLOW, output_stride_overflowing,
     "fit in size_t"},
    {"output format 0", THERMPAL_ERR_ARGUMENT, output_format_zero, "output->format is 0; give"},
    {"output format 6", THERMPAL_ERR_ARGUMENT, output_format_unknown, "output->format is 6; give"},
    {"output one byte short", THERMPAL_ERR_BUFFER_SIZE, output_one_byte_short,
     "output->size is 112 bytes; the 7 x 5 frame needs 113"},
    {"output size 0", THERMPAL_ERR_BUFFER_SIZE, output_size_zero, "output->size is 0 bytes"},
    {"BGRA output four bytes short", THERMPAL_ERR_BUFFER_SIZE, output_four_bytes_short_for_bgra,
     "output->size is 136 bytes; the 7 x 5 frame needs 140"},
    {"output rows longer than the buffer", THERMPAL_ERR_BUFFER_SIZE,
     output_rows_too_long_for_buffer, "output->size is 113 bytes; the 7 x 5 frame needs 361"},
    {"width * height overflowing", THERMPAL_ERR_OVERFLOW, wide_frame_overflowing, "fit in size_t"},
};

static void valid_call(thermpal_options* options, thermpal_gray* frame, thermpal_image* image) {
    /* Zeroing first sets every field not named here to 0, so each case starts from the same
       options and differs only by its change. */
    memset(options, 0, sizeof *options);
    options->struct_size = sizeof *options;
    options->range = THERMPAL_RANGE_MINMAX;
    frame->pixels = gray16;
    frame->width = WIDTH;
    frame->height = HEIGHT;
    frame->stride = sizeof gray16[0];
    frame->bit_depth = 16;
    /* Output goes straight into memory just after the leading guard, so the guard checks surround
       it on both sides. */
    image->pixels = memory + GUARD_BYTES;
    /* Rows 23 bytes apart leave 2 padding bytes after each 21-byte row; the size, 23 * 4 + 21 =
       113, stops at the last pixel, so the call needs every byte it is given. */
    image->stride = WIDTH * 3 + 2;
    image->size = image->stride * (HEIGHT - 1) + WIDTH * 3;
    image->format = THERMPAL_BGR24;
}

static void colour_cases_each(const thermpal_palette* palette) {
    size_t index;
    for (index = 0; index < sizeof colour_cases / sizeof colour_cases[0]; ++index) {
        const colour_case* test = &colour_cases[index];
        thermpal_options options;
        thermpal_gray frame;
        thermpal_image image;
        /* Sentinel values; a refused call must leave all three exactly as they are. */
        thermpal_range_used used = {-1, 7, 7};
        /* A local copy, so a case that nulls the palette leaves the caller's handle intact for the
           next case. */
        const thermpal_palette* chosen = palette;
        thermpal_colourer* colourer = NULL;
        int status;
        char what[160];
        valid_call(&options, &frame, &image);
        /* The guard is refilled after the change, so every case starts with all 1,228 bytes at
           GUARD. */
        test->change(&options, &frame, &image, &chosen);
        fill_guard();
        status = thermpal_colour(chosen, &options, &frame, &image, &used);
        /* thermpal_strerror(status) names the status actually returned, so a mismatch reads
           clearly in the failure line. */
        snprintf(what, sizeof what, "colour: %s gives %d (%s), not %d", test->name, status,
                 thermpal_strerror(status), test->expected);
        check(status == test->expected, what);
        snprintf(what, sizeof what, "colour: %s writes into the buffer", test->name);
        check(all_guard(), what);
        snprintf(what, sizeof what, "colour: %s fills in the range used", test->name);
        check(used.range == -1 && used.low == 7 && used.high == 7, what);
        /* Checked right after the call, before the colourer calls below replace the last error. */
        check_detail("colour", test->name, test->detail);

        /* The same through a colourer: refused when it is made (options) or
         * when it colours (the frame and the output). */
        status = thermpal_colourer_new(chosen, &options, &colourer);
        if (status == THERMPAL_OK) {
            status = thermpal_colourer_next(colourer, &frame, &image, &used);
            /* Freed at once, because the handle is used for this one frame only. */
            thermpal_colourer_free(colourer);
        } else {
            snprintf(what, sizeof what, "colourer: %s makes a handle", test->name);
            /* A refused constructor must leave the result pointer null, as it was before the call. */
            check(colourer == NULL, what);
        }
        snprintf(what, sizeof what, "colourer: %s gives %d, not %d", test->name, status,
                 test->expected);
        check(status == test->expected, what);
        /* The colourer's sentence must carry the same detail as thermpal_colour's. */
        check_detail("colourer", test->name, test->detail);
        snprintf(what, sizeof what, "colourer: %s writes into the buffer", test->name);
        /* The guard was not refilled, so this check covers both the plain call and the colourer
           together. */
        check(all_guard(), what);
    }
}

static void null_arguments(const thermpal_palette* palette) {
    thermpal_options options;
    thermpal_gray frame;
    thermpal_image image;
    thermpal_palette* made = NULL;
    thermpal_colourer* colourer = NULL;
    thermpal_comparison comparison;
    /* Zeroed bytes suffice because every palette call here fails on one of its other arguments. */
    uint8_t bytes[THERMPAL_PALETTE_BYTES] = {0};
    size_t size = 99;
    /* All calls below share one guard fill, so the final all_guard check covers every one of them,
       including those handed memory + GUARD_BYTES as output. */
    valid_call(&options, &frame, &image);
    fill_guard();
    check(thermpal_colour(palette, NULL, &frame, &image, NULL) == THERMPAL_ERR_NULL,
          "colour: null options");
    check(thermpal_colour(palette, &options, NULL, &image, NULL) == THERMPAL_ERR_NULL,
          "colour: null frame");
    check(thermpal_colour(palette, &options, &frame, NULL, NULL) == THERMPAL_ERR_NULL,
          "colour: null output");
    /* Each refused constructor must also leave colourer null rather than a partly made handle. */
    check(thermpal_colourer_new(NULL, &options, &colourer) == THERMPAL_ERR_NULL && colourer == NULL,
          "colourer_new: null palette");
    check(thermpal_colourer_new(palette, NULL, &colourer) == THERMPAL_ERR_NULL && colourer == NULL,
          "colourer_new: null options");
    check(thermpal_colourer_new(palette, &options, NULL) == THERMPAL_ERR_NULL,
          "colourer_new: null result");
    check(thermpal_colourer_next(NULL, &frame, &image, NULL) == THERMPAL_ERR_NULL,
          "colourer_next: null colourer");
    check(thermpal_colourer_reset(NULL) == THERMPAL_ERR_NULL, "colourer_reset: null");
    /* Freeing null must be accepted quietly; a crash here fails the run. */
    thermpal_colourer_free(NULL);
    thermpal_palette_free(NULL);

    /* The result pointer is checked too: a refused call must not leave a palette behind. */
    check(thermpal_palette_from_bytes(NULL, 1024, 0, &made) == THERMPAL_ERR_NULL && made == NULL,
          "palette_from_bytes: null bytes");
    check(thermpal_palette_from_bytes(bytes, 1024, 0, NULL) == THERMPAL_ERR_NULL,
          "palette_from_bytes: null result");
    check(thermpal_palette_from_bytes(bytes, 0, 0, &made) == THERMPAL_ERR_PALETTE_SIZE &&
              made == NULL,
          "palette_from_bytes: size 0");
    /* One byte short of the 1,024 a palette takes, so a bare nonzero check on the size is not
       enough to pass. */
    check(thermpal_palette_from_bytes(bytes, 1023, 0, &made) == THERMPAL_ERR_PALETTE_SIZE &&
              made == NULL,
          "palette_from_bytes: 1,023 bytes");
    check_detail("palette_from_bytes", "1,023 bytes", "size is 1023 bytes");
    check(thermpal_palette_from_bytes(bytes, 1024, -1, &made) == THERMPAL_ERR_ARGUMENT &&
              made == NULL,
          "palette_from_bytes: byte order -1");
    /* The sentence must name the byte_order argument and its value. */
    check_detail("palette_from_bytes", "byte order -1", "byte_order is -1; give");
    check(thermpal_palette_from_file(NULL, 0, &made) == THERMPAL_ERR_NULL && made == NULL,
          "palette_from_file: null name");
    check(thermpal_palette_from_file("x.bin", 0, NULL) == THERMPAL_ERR_NULL,
          "palette_from_file: null result");
    /* A path in a folder the test expects not to exist, so the file error is expected rather than
       a size or argument error. */
    check(thermpal_palette_from_file("no-such-folder/palette.bin", 0, &made) == THERMPAL_ERR_FILE &&
              made == NULL,
          "palette_from_file: missing file");
    /* The path and the system's reason after it. */
    check_detail("palette_from_file", "a missing file", "'no-such-folder/palette.bin': ");
    /* More than 3 characters from the quote onward means some reason follows the path, not just
       the separator. */
    check(strstr(thermpal_last_error(), "': ") != NULL &&
              strlen(strstr(thermpal_last_error(), "': ")) > 3,
          "palette_from_file: the system's reason");
    /* Where x.bin does not exist, this passes only if the byte order is judged before the file is
       opened. */
    check(thermpal_palette_from_file("x.bin", 2, &made) == THERMPAL_ERR_ARGUMENT && made == NULL,
          "palette_from_file: byte order 2");
    check(thermpal_palette_colours(NULL, memory + GUARD_BYTES) == THERMPAL_ERR_NULL,
          "palette_colours: null palette");
    check(thermpal_palette_colours(palette, NULL) == THERMPAL_ERR_NULL,
          "palette_colours: null output");
    check(thermpal_palette_bytes(NULL, memory + GUARD_BYTES) == THERMPAL_ERR_NULL,
          "palette_bytes: null palette");
    check(thermpal_palette_bytes(palette, NULL) == THERMPAL_ERR_NULL, "palette_bytes: null output");

    check(thermpal_parse_range(NULL, &options) == THERMPAL_ERR_NULL, "parse_range: null text");
    check(thermpal_parse_range("minmax", NULL) == THERMPAL_ERR_NULL, "parse_range: null options");
    /* parse_range must check struct_size just as thermpal_colour does. */
    options.struct_size = 8;
    check(thermpal_parse_range("minmax", &options) == THERMPAL_ERR_STRUCT_SIZE,
          "parse_range: struct_size 8");
    options.struct_size = sizeof options;
    /* HISTEQ is set beforehand so that a failed parse can be seen to leave the rule unchanged. */
    options.range = THERMPAL_RANGE_HISTEQ;
    check(thermpal_parse_range("plateau=0", &options) == THERMPAL_ERR_PARSE &&
              options.range == THERMPAL_RANGE_HISTEQ,
          "parse_range: plateau=0 changes the options");
    check_detail("parse_range", "plateau=0", "plateau=0: give plateau=N");
    /* A decimal comma must be refused as a parse error. */
    check(thermpal_parse_range("percentile=2,5", &options) == THERMPAL_ERR_PARSE,
          "parse_range: percentile=2,5");
    check_detail("parse_range", "percentile=2,5", "percentile=2,5: give a percentage");
    check(thermpal_parse_range("gamma", &options) == THERMPAL_ERR_PARSE, "parse_range: gamma");
    check_detail("parse_range", "gamma", "'gamma' is not a range rule (use minmax");

    check(thermpal_export(NULL, THERMPAL_EXPORT_CSV, NULL, NULL, 0, &size) == THERMPAL_ERR_NULL,
          "export: null palette");
    check(thermpal_export(palette, THERMPAL_EXPORT_CSV, NULL, NULL, 0, NULL) == THERMPAL_ERR_NULL,
          "export: null size");
    check(thermpal_export(palette, 0, NULL, NULL, 0, &size) == THERMPAL_ERR_ARGUMENT,
          "export: format 0");
    check(thermpal_export(palette, 12, NULL, NULL, 0, &size) == THERMPAL_ERR_ARGUMENT,
          "export: format 12");
    check_detail("export", "format 12", "format is 12; give");
    /* Capacity 767 is one short of the 768 the export needs, as its sentence states; writing into
       memory + GUARD_BYTES lets the final all_guard check show that nothing was written. */
    check(thermpal_export(palette, THERMPAL_EXPORT_OPENCV_BGR, NULL, memory + GUARD_BYTES, 767,
                          &size) == THERMPAL_ERR_BUFFER_SIZE,
          "export: 767 bytes for the 768 of OpenCV's table");
    check_detail("export", "767 bytes", "capacity is 767 bytes; the export needs 768");

    comparison.struct_size = sizeof comparison;
    check(thermpal_compare(NULL, palette, &comparison) == THERMPAL_ERR_NULL, "compare: null a");
    check(thermpal_compare(palette, NULL, &comparison) == THERMPAL_ERR_NULL, "compare: null b");
    check(thermpal_compare(palette, palette, NULL) == THERMPAL_ERR_NULL,
          "compare: null comparison");
    comparison.struct_size = sizeof comparison - 1;
    /* -5 serves as a sentinel: a refused compare must not write the result, so the field must
       still read -5. */
    comparison.differing_entries = -5;
    check(thermpal_compare(palette, palette, &comparison) == THERMPAL_ERR_STRUCT_SIZE &&
              comparison.differing_entries == -5,
          "compare: struct_size one short");
    check_detail("compare", "struct_size one short", "comparison->struct_size is");
    /* Covers every call since the single fill_guard above, including refused exports and palette
       reads into memory. */
    check(all_guard(), "a refused call wrote into the buffer");
}

/* The valid calls around the invalid ones write where they should: the
 * rows of the output, not the bytes between them. */
static void valid_calls(const thermpal_palette* palette) {
    thermpal_options options;
    thermpal_gray frame;
    thermpal_image image;
    thermpal_range_used used;
    size_t row;
    size_t size = 0;
    struct {
        thermpal_options options;
        unsigned char newer_fields[32];
    } grown;
    valid_call(&options, &frame, &image);
    fill_guard();
    check(thermpal_colour(palette, &options, &frame, &image, &used) == THERMPAL_OK,
          "colour: the valid call");
    /* at is each row's first byte: 64 + row * 23. */
    for (row = 0; row < HEIGHT; ++row) {
        size_t at = GUARD_BYTES + row * image.stride;
        /* Either the first or the last byte of the row must differ from GUARD: one colour byte
           could equal 0xA5 by chance, but both together would point to an unwritten row. */
        check(memory[at + WIDTH * 3 - 1] != GUARD || memory[at] != GUARD, "colour: row written");
        /* The last row has no padding after it inside the buffer, so only the padding bytes of the
           first four rows are checked. */
        if (row + 1 < HEIGHT)
            check(memory[at + WIDTH * 3] == GUARD && memory[at + WIDTH * 3 + 1] == GUARD,
                  "colour: the bytes between rows changed");
    }
    /* These are the byte just before the buffer and the one just past image.size, at 64 + 113 =
       177. */
    check(memory[GUARD_BYTES - 1] == GUARD && memory[GUARD_BYTES + image.size] == GUARD,
          "colour: a byte outside the buffer changed");
    /* gray16 runs from 100 to 3500, so minmax over the whole frame must report exactly those
       bounds. */
    check(used.range == THERMPAL_RANGE_MINMAX && used.low == 100 && used.high == 3500,
          "colour: the range used");

    /* A newer caller's larger options struct: its further fields unread. */
    memset(&grown, 0xEE, sizeof grown);
    grown.options = options;
    grown.options.struct_size = sizeof grown;
    check(thermpal_colour(palette, &grown.options, &frame, &image, NULL) == THERMPAL_OK,
          "colour: a larger struct_size");

    fill_guard();
    /* A capacity of exactly 768 must be accepted, with size set to 768 and no byte written past
       it. */
    check(thermpal_export(palette, THERMPAL_EXPORT_OPENCV_BGR, NULL, memory + GUARD_BYTES, 768,
                          &size) == THERMPAL_OK &&
              size == 768 && guard_outside(0, 768),
          "export: OpenCV's table in 768 bytes");
}

/* Every rule, bit depth and pixel format, from and into buffers allocated
 * to the byte (odd strides, the last row without padding), damped through
 * a colourer too: under AddressSanitizer a read or write past either
 * buffer fails the run; the padding between output rows stays as it was. */
static void buffers_cut_to_size(const thermpal_palette* palette) {
    /* A 13 x 6 frame with 3 bytes of padding per input row and 5 per output row, and none after
       the last row. */
    const uint32_t width = 13;
    const uint32_t height = 6;
    int depth;
    for (depth = 8; depth <= 16; depth += 8) {
        const size_t sample = depth == 8 ? 1 : 2;
        const size_t in_stride = width * sample + 3;
        /* The last row ends the buffer: 8-bit input takes 16 * 5 + 13 = 93 bytes, and 16-bit input
           takes 29 * 5 + 26 = 171. */
        const size_t in_size = in_stride * (height - 1) + width * sample;
        uint8_t* input = (uint8_t*)malloc(in_size);
        int format;
        size_t index;
        /* When malloc fails, the input != NULL test skips the fill and the whole depth, and no
           failure is counted. */
        for (index = 0; input != NULL && index < in_size; ++index)
            input[index] = (uint8_t)(index * 151 + index / 7);
        /* Walks the formats from THERMPAL_RGB24 to THERMPAL_INDEX8 by number, so it covers every
           format whose value lies between them. */
        for (format = THERMPAL_RGB24; input != NULL && format <= THERMPAL_INDEX8; ++format) {
            const size_t pixel = format == THERMPAL_INDEX8                              ? 1
                                 : format == THERMPAL_RGB24 || format == THERMPAL_BGR24 ? 3
                                                                                        : 4;
            /* For example, BGRA takes 13 * 4 + 5 = 57 bytes per row and 57 * 5 + 52 = 337 in all. */
            const size_t out_stride = width * pixel + 5;
            const size_t out_size = out_stride * (height - 1) + width * pixel;
            uint8_t* output = (uint8_t*)malloc(out_size);
            int range;
            /* Covers every rule numbered from THERMPAL_RANGE_AUTO to THERMPAL_RANGE_PLATEAU. */
            for (range = THERMPAL_RANGE_AUTO; output != NULL && range <= THERMPAL_RANGE_PLATEAU;
                 ++range) {
                thermpal_options options;
                thermpal_gray frame;
                thermpal_image image;
                thermpal_colourer* colourer = NULL;
                uint32_t row;
                int call;
                char what[120];
                memset(&options, 0, sizeof options);
                options.struct_size = sizeof options;
                options.range = range;
                /* Every rule's fields are set at once, so whichever rule the loop picks finds
                   valid values. */
                options.percent = 3;
                options.fixed_low = 10;
                options.fixed_high = 200;
                options.plateau = 2;
                options.damping = 0.5;
                options.min_span = 50;
                /* A 9 x 4 region at 2,1 ends at column 11 and row 5, inside the 13 x 6 frame. */
                options.roi_x = 2;
                options.roi_y = 1;
                options.roi_width = 9;
                options.roi_height = 4;
                frame.pixels = input;
                frame.width = width;
                frame.height = height;
                frame.stride = in_stride;
                frame.bit_depth = depth;
                image.pixels = output;
                image.size = out_size;
                image.stride = out_stride;
                image.format = format;
                /* Filled with GUARD so that the padding between rows can be compared with it
                   afterwards. */
                memset(output, GUARD, out_size);
                snprintf(what, sizeof what, "cut to size: %d-bit, format %d, range %d", depth,
                         format, range);
                check(thermpal_colour(palette, &options, &frame, &image, NULL) == THERMPAL_OK,
                      what);
                /* Three frames through a colourer, with damping 0.5 set, run the per-frame path on
                   the same exactly sized buffers. */
                check(thermpal_colourer_new(palette, &options, &colourer) == THERMPAL_OK, what);
                for (call = 0; colourer != NULL && call < 3; ++call)
                    check(thermpal_colourer_next(colourer, &frame, &image, NULL) == THERMPAL_OK,
                          what);
                thermpal_colourer_free(colourer);
                /* Each row but the last is followed by 5 padding bytes, which must still hold
                   GUARD after four colourings. */
                for (row = 0; row + 1 < height; ++row)
                    check(memcmp(output + row * out_stride + width * pixel, "\xa5\xa5\xa5\xa5\xa5",
                                 5) == 0,
                          what);
            }
            free(output);
        }
        free(input);
    }
}

/* A palette file named in UTF-8 is found on every system. */
static void utf8_file_name(void) {
#ifdef _WIN32
    /* On Windows the file is created through the wide-character API, while the library always
       receives the narrow UTF-8 bytes, so the lookup below succeeds only if the library reads the
       name as UTF-8 rather than in the system's code page. */
    const wchar_t* wide = L"paleta-\u00f1-\u71b1.bin";
    FILE* file = _wfopen(wide, L"wb");
#else
    FILE* file = fopen("paleta-\xc3\xb1-\xe7\x86\xb1.bin", "wb");
#endif
    uint8_t bytes[THERMPAL_PALETTE_BYTES];
    uint8_t back[THERMPAL_PALETTE_BYTES];
    thermpal_palette* loaded = NULL;
    int index;
    /* A byte pattern different from main's, so reading back the wrong palette would show. */
    for (index = 0; index < THERMPAL_PALETTE_BYTES; ++index)
        bytes[index] = (uint8_t)(index * 7 + 3);
    check(file != NULL && fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes && fclose(file) == 0,
          "writing the palette file");
    check(thermpal_palette_from_file("paleta-\xc3\xb1-\xe7\x86\xb1.bin", THERMPAL_ORDER_BGRA,
                                     &loaded) == THERMPAL_OK,
          "palette_from_file: a UTF-8 name");
    /* With BGRA order, the bytes read back must equal those written, byte for byte. */
    check(loaded != NULL && thermpal_palette_bytes(loaded, back) == THERMPAL_OK &&
              memcmp(bytes, back, sizeof bytes) == 0,
          "palette_from_file: the bytes read back");
    thermpal_palette_free(loaded);
#ifdef _WIN32
    /* Removed by the same wide name it was created with. */
    _wremove(wide);
#else
    remove("paleta-\xc3\xb1-\xe7\x86\xb1.bin");
#endif
}

static void messages(void) {
    int status;
    /* The statuses from THERMPAL_OK to THERMPAL_ERR_STRUCT_SIZE are walked as consecutive numbers;
       each must have a nonempty message that differs from those of all lower statuses. */
    for (status = THERMPAL_OK; status <= THERMPAL_ERR_STRUCT_SIZE; ++status) {
        int other;
        check(thermpal_strerror(status) != NULL && thermpal_strerror(status)[0] != '\0',
              "strerror: a message for every status");
        for (other = THERMPAL_OK; other < status; ++other)
            check(strcmp(thermpal_strerror(status), thermpal_strerror(other)) != 0,
                  "strerror: two statuses share a message");
    }
    /* Statuses outside that span must still get a string, never null. */
    check(thermpal_strerror(-3) != NULL && thermpal_strerror(1000) != NULL,
          "strerror: unknown statuses");
}

int main(void) {
    uint8_t bytes[THERMPAL_PALETTE_BYTES];
    thermpal_palette* palette = NULL;
    int index;
    /* A fixed byte pattern that serves as the palette for every section. */
    for (index = 0; index < THERMPAL_PALETTE_BYTES; ++index)
        bytes[index] = (uint8_t)(index * 13 + 1);
    /* Row-major fill: index 8 is row 1, column 1, with value 900. */
    for (index = 0; index < WIDTH * HEIGHT; ++index)
        gray16[index / WIDTH][index % WIDTH] = (uint16_t)(100 + 100 * index);
    /* Before any call has failed, thermpal_last_error must return an empty string; a null would
       crash this check. */
    check(thermpal_last_error()[0] == '\0', "last_error: a sentence before any call failed");
    /* Every section needs this palette, so without it the run stops at once. */
    if (thermpal_palette_from_bytes(bytes, sizeof bytes, THERMPAL_ORDER_BGRA, &palette) !=
        THERMPAL_OK) {
        printf("FAILED: palette_from_bytes\n");
        return 1;
    }
    /* Each section refills the guard or allocates its own buffers, so reordering them changes no
       guard check. */
    colour_cases_each(palette);
    null_arguments(palette);
    valid_calls(palette);
    buffers_cut_to_size(palette);
    utf8_file_name();
    messages();
    thermpal_palette_free(palette);
    /* The case count is printed with the failures, so a run shows how many table rows were tried. */
    printf("%d failure(s), %d colour cases\n", failures,
           (int)(sizeof colour_cases / sizeof colour_cases[0]));
    /* The exit status is 1 if any check failed. */
    return failures == 0 ? 0 : 1;
}
