/* Built the way Visual Studio builds (clang for the MSVC target, lld-link,
 * no C runtime) against thermpal.lib alone: exit status 0 when the calls
 * through the DLL's imports work, else the step that failed (11 to 14). */
#include <thermpal/thermpal.h>

int start(void)
{
    static const unsigned char bytes[THERMPAL_PALETTE_BYTES];
    static const uint16_t gray[4] = {0, 100, 200, 300};
    unsigned char entries[4] = {9, 9, 9, 9};
    thermpal_palette* palette = 0;
    thermpal_options options = {0};
    thermpal_gray frame = {gray, 4, 1, sizeof gray, 16};
    thermpal_image image = {entries, sizeof entries, sizeof entries, THERMPAL_INDEX8};
    int status;

    if (thermpal_version() / 10000 != THERMPAL_VERSION_MAJOR)
        return 11;
    if (thermpal_palette_from_bytes(bytes, sizeof bytes, THERMPAL_ORDER_BGRA, &palette) !=
        THERMPAL_OK)
        return 12;
    options.struct_size = sizeof options;
    options.range = THERMPAL_RANGE_MINMAX;
    status = thermpal_colour(palette, &options, &frame, &image, 0);
    thermpal_palette_free(palette);
    if (status != THERMPAL_OK)
        return 13;
    /* minmax over 0..300: round-half-up(255 * v / 300) */
    return entries[0] == 0 && entries[1] == 85 && entries[2] == 170 && entries[3] == 255 ? 0 : 14;
}
