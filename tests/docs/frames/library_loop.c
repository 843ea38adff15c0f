/* Around docs/library.md's C lines, which free what they made: the
 * caller's 640 x 512 16-bit frame and BGRA buffer, and the last status. */
#include <stdint.h>
/* includes */

static uint16_t pixels[640 * 512];
static uint8_t bgra[640 * 512 * 4];

int main(void) {
    size_t index;
    for (index = 0; index < sizeof pixels / sizeof pixels[0]; ++index)
        pixels[index] = (uint16_t)(1000 + index % 640 * 5 + index / 640);
    {
/* excerpt */
        if (status != THERMPAL_OK) {
            fprintf(stderr, "%s\n", thermpal_last_error());
            return 1;
        }
        if (bgra[3] != 255 || used.high <= used.low) return 1;
    }
    return 0;
}
