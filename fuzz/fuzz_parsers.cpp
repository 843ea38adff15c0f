// The option parsers: the first byte picks one (range rule, frame size,
// byte order, export formats), the bytes up to a newline are its text. A
// range rule that parses then colours a small frame made of the rest.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "colouring.h"
#include "exports.h"
#include "frames.h"
#include "palette.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t* end = data + size;
    // The text stops at the first newline after the selector byte; with none, it runs to the end
    // and nothing is left for the frame.
    const std::uint8_t* newline = std::find(data + 1, end, '\n');
    const std::string text(data + 1, newline);
    std::string error;
    switch (data[0] % 4) {
        case 0: {
            thermpal_options options;
            defaultOptions(options);
            // A refused rule must come with a reason; an accepted one must also pass checkOptions.
            if (!parseRangeRule(text, options, error)) {
                if (error.empty()) std::abort();
                break;
            }
            std::string detail;
            if (checkOptions(options, detail) != THERMPAL_OK) std::abort();
            // The rest: the AGC's parameter set (eight bytes, kept only when
            // in its bounds), width (1 to 16), then 16-bit samples.
            const std::uint8_t* rest = newline == end ? end : newline + 1;
            if (end - rest >= 8) {
                thermpal_options shaped = options;
                // Each byte is scaled near its field's bounds, some past them: rest[3] = 255 gives
                // linear_percent 102, over 100, so checkOptions refuses the set and the parsed
                // options are kept unshaped.
                shaped.tail_low = rest[0] / 8.0;
                shaped.tail_high = rest[1] / 8.0;
                shaped.max_gain = rest[2] / 32.0;
                shaped.linear_percent = rest[3] / 2.5;
                shaped.plateau_mode = rest[4] % 3;
                shaped.detail_threshold = rest[5] % 32;
                shaped.dde_gain = rest[6] / 16.0;
                shaped.dde_radius = rest[7] % 33;
                if (checkOptions(shaped, detail) == THERMPAL_OK) options = shaped;
                rest += 8;
            }
            if (rest == end) return 0;
            // Width is 1 to 16; height is the whole rows the remaining little-endian 16-bit
            // samples fill, so 7 bytes left with width 3 give 3 samples and height 1, the odd byte
            // unused.
            const std::uint32_t width = (*rest++ % 16) + 1;
            const std::size_t samples = static_cast<std::size_t>(end - rest) / 2;
            const auto height = static_cast<std::uint32_t>(samples / width);
            if (height == 0) return 0;
            std::vector<std::uint16_t> values(static_cast<std::size_t>(width) * height);
            for (std::size_t index = 0; index < values.size(); ++index)
                values[index] =
                    static_cast<std::uint16_t>(rest[2 * index] | (rest[2 * index + 1] << 8));
            // Rows are packed: the gray stride is width times two bytes, the RGB24 stride width
            // times three.
            const thermpal_gray frame = {values.data(), width, height,
                                         width * sizeof(std::uint16_t), 16};
            std::vector<std::uint8_t> rgb(values.size() * 3);
            const thermpal_image image = {rgb.data(), rgb.size(), width * std::size_t{3},
                                          THERMPAL_RGB24};
            // The palette is value-initialised; only the range in used is checked, low never above
            // high.
            Palette palette = {};
            thermpal_range_used used;
            colourView(frame, options, palette, nullptr, image, used);
            if (used.low > used.high) std::abort();
            return 0;
        }
        case 1: {
            FrameSize frameSize;
            // An accepted size must have each side from 1 to 65535; a refused one needs no reason
            // here.
            if (parseFrameSize(text, frameSize, error) &&
                (frameSize.width < 1 || frameSize.height < 1 || frameSize.width > 65535 ||
                 frameSize.height > 65535))
                std::abort();
            break;
        }
        case 2: {
            ByteOrder order;
            parseByteOrder(text, order);
            break;
        }
        default: {
            std::vector<ExportFormat> formats;
            if (parseExportFormats(text, formats, error) && formats.empty()) std::abort();
            break;
        }
    }
    return 0;
}
