// The option parsers: the first byte picks one (range rule, frame size,
// byte order, export formats), the bytes up to a newline are its text. A
// range rule that parses then colours a small frame made of the rest.
#include <algorithm>
#include <cstdlib>

#include "colouring.h"
#include "exports.h"
#include "frames.h"
#include "palette.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const std::uint8_t* end = data + size;
    const std::uint8_t* newline = std::find(data + 1, end, '\n');
    const std::string text(data + 1, newline);
    std::string error;
    switch (data[0] % 4) {
        case 0: {
            RangeRule rule;
            if (!parseRangeRule(text, rule, error)) break;
            // The rest: width (1 to 16), then 16-bit samples.
            const std::uint8_t* rest = newline == end ? end : newline + 1;
            if (rest == end) return 0;
            Frame frame;
            frame.width = (*rest++ % 16) + 1;
            const std::size_t samples = static_cast<std::size_t>(end - rest) / 2;
            frame.height = static_cast<int>(samples / static_cast<std::size_t>(frame.width));
            if (frame.height == 0) return 0;
            frame.bitDepth = 16;
            frame.values.resize(static_cast<std::size_t>(frame.width * frame.height));
            for (std::size_t index = 0; index < frame.values.size(); ++index)
                frame.values[index] =
                    static_cast<std::uint16_t>(rest[2 * index] | (rest[2 * index + 1] << 8));
            Palette palette = {};
            std::vector<std::uint8_t> rgb;
            RangeUsed used;
            colourFrame(frame, rule, palette, rgb, used);
            if (used.low > used.high) std::abort();
            return 0;
        }
        case 1: {
            FrameSize frameSize;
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
