// Binary PGM (P5): a text header, then 8-bit samples, or 16-bit ones
// big-endian when the maximum value is over 255.
#include <cstring>

#include "frames.h"

namespace {

// Largest width or height accepted from a PGM header.
const long largestSide = 65535;

bool isPgmSpace(std::uint8_t byte) {
    return byte == ' ' || byte == '\t' || byte == '\n' || byte == '\r' || byte == '\v' ||
           byte == '\f';
}

// Skips white space and # comments, then reads a decimal number. False when
// there is none, or it is larger than largest.
bool readPgmNumber(const std::vector<std::uint8_t>& bytes, std::size_t& position, long largest,
                   long& number) {
    while (position < bytes.size()) {
        if (isPgmSpace(bytes[position])) {
            ++position;
        } else if (bytes[position] == '#') {
            // Skips a comment to its line end. The outer loop then consumes the newline as white
            // space.
            while (position < bytes.size() && bytes[position] != '\n' && bytes[position] != '\r')
                ++position;
        } else {
            break;
        }
    }
    std::size_t first = position;
    number = 0;
    while (position < bytes.size() && bytes[position] >= '0' && bytes[position] <= '9') {
        // Checked after every digit, so the value never goes past about ten times largest before
        // it is rejected, and long cannot overflow.
        number = number * 10 + (bytes[position] - '0');
        if (number > largest) return false;
        ++position;
    }
    // True only if at least one digit was read. A non-digit such as "-" or "x" stops the number.
    return position > first;
}

}  // namespace

bool inspectPgm(const std::vector<std::uint8_t>& start, const ByteSource& source, FrameFile& file,
                std::string& error) {
    const std::string name = fileSourceName(file.path);
    if (start[1] != '5') {
        error = name + " is a P" + static_cast<char>(start[1]) +
                " netpbm file; only binary PGM (P5) is read";
        return false;
    }
    std::size_t position = 2;
    long width = 0;
    long height = 0;
    long largestValue = 0;
    // Checks the magic "P5", one white-space byte, then width, height and the maximum value.
    // Exactly one white-space byte must follow the maximum value, and the samples start right
    // after it.
    bool valid = position < start.size() && isPgmSpace(start[position]) &&
                 readPgmNumber(start, position, largestSide, width) &&
                 readPgmNumber(start, position, largestSide, height) &&
                 readPgmNumber(start, position, 65535, largestValue) && position < start.size() &&
                 isPgmSpace(start[position]);
    // A zero in any of the three numbers parses as a number but is rejected here.
    if (!valid || width == 0 || height == 0 || largestValue == 0) {
        error = name +
                " has no valid PGM header (width and height 1 to 65535, maximum value 1 to 65535)";
        return false;
    }
    if (!withinPixelLimit(file.path, static_cast<std::uint64_t>(width),
                          static_cast<std::uint64_t>(height), error))
        return false;
    file.format = FrameFormat::pgm;
    file.width = static_cast<int>(width);
    file.height = static_cast<int>(height);
    // A maximum value of 256 or more means two bytes per sample.
    file.bitDepth = largestValue > 255 ? 16 : 8;
    const std::uint64_t samples =
        std::uint64_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(height);
    // The header "P5\n640 480\n255\n" leaves position at 14, so the data starts at 15. A 640x480
    // 8-bit image therefore needs 15 + 307200 = 307215 bytes.
    const std::uint64_t expected =
        position + 1 + samples * static_cast<unsigned>(file.bitDepth / 8);
    file.dataOffset = position + 1;
    std::uint64_t size = 0;
    if (!sourceSize(source, size, error)) return false;
    // The size must match exactly, so both truncated files and files with trailing bytes are
    // refused.
    if (size != expected) {
        error = name + " is " + std::to_string(size) + " bytes; its header (" +
                std::to_string(width) + "x" + std::to_string(height) + ", " +
                std::to_string(file.bitDepth) + "-bit) needs " + std::to_string(expected);
        return false;
    }
    return true;
}

bool decodePgm(const EncodedFrame& encoded, Frame& frame, std::string& error) {
    if (!holdsAllSamples(encoded, error)) return false;
    const std::uint8_t* bytes = encoded.bytes.data();
    if (encoded.bitDepth == 8) {
        // 8-bit samples are already in their final form and are copied as they are.
        std::memcpy(frame.samples.data(), bytes, encoded.bytes.size());
        return true;
    }
    const std::size_t count = encoded.bytes.size() / 2;
    for (std::size_t index = 0; index < count; ++index) {
        const auto value =
            static_cast<std::uint16_t>((bytes[2 * index] << 8) | bytes[2 * index + 1]);
        std::memcpy(frame.samples.data() + 2 * index, &value, 2);
    }
    return true;
}
