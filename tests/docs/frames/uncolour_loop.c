/* Around docs/library.md's lines reading a picture back: a palette loaded,
 * a 640 x 512 RGB picture of its own colours, the caller's buffers; after
 * them, every pixel's entry and distance checked. */
#include <stdint.h>
#include <stdio.h>
#include <thermpal/thermpal.h>
/* includes */

static uint8_t rgb[640 * 512 * 3];
static uint8_t entry_buffer[640 * 512];
static float distance_buffer[640 * 512];

int main(void) {
    uint8_t bytes[1024];
    uint8_t colours[768];
    thermpal_palette* palette = NULL;
    size_t index;
    for (index = 0; index < sizeof bytes; ++index)
        bytes[index] = (uint8_t)(index % 4 == 3 ? 0 : index / 4);
    for (index = 0; index < 1024; index += 4)
        bytes[index] = (uint8_t)(255 - index / 4);
    if (thermpal_palette_from_bytes(bytes, sizeof bytes, THERMPAL_ORDER_BGRA, &palette) != 0 ||
        thermpal_palette_colours(palette, colours) != 0)
        return 1;
    for (index = 0; index < 640 * 512; ++index) {
        rgb[3 * index] = colours[3 * (index % 256)];
        rgb[3 * index + 1] = colours[3 * (index % 256) + 1];
        rgb[3 * index + 2] = colours[3 * (index % 256) + 2];
    }
    { /* excerpt */ }
    for (index = 0; index < 640 * 512; ++index)
        if (entry_buffer[index] != index % 256 || distance_buffer[index] != 0.0f) {
            fprintf(stderr, "pixel %u: entry %d\n", (unsigned)index, entry_buffer[index]);
            return 1;
        }
    thermpal_palette_free(palette);
    return 0;
}
