#include "tiff.h"

#include <cstring>

namespace {

void putLittleEndian(std::vector<std::uint8_t>& bytes, std::uint32_t value, int size) {
    for (int byte = 0; byte < size; ++byte)
        bytes.push_back(static_cast<std::uint8_t>(value >> (8 * byte)));
}

// One IFD entry: tag, type (3 SHORT, 4 LONG), one value.
void putEntry(std::vector<std::uint8_t>& bytes, std::uint16_t tag, std::uint16_t type,
              std::uint32_t value) {
    putLittleEndian(bytes, tag, 2);
    putLittleEndian(bytes, type, 2);
    putLittleEndian(bytes, 1, 4);
    putLittleEndian(bytes, value, type == 3 ? 2 : 4);
    if (type == 3) putLittleEndian(bytes, 0, 2);
}

}  // namespace

bool encodeFloatTiff(const float* values, int width, int height, std::vector<std::uint8_t>& tiff) {
    if (width <= 0 || height <= 0) return false;
    const std::uint64_t dataBytes =
        std::uint64_t{4} * static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height);
    const int entries = 10;
    const std::uint32_t directoryAt = 8;
    const std::uint32_t dataAt = directoryAt + 2 + 12 * entries + 4;
    if (dataBytes > 0xffffffffu - dataAt) return false;
    tiff.clear();
    tiff.reserve(dataAt + static_cast<std::size_t>(dataBytes));
    tiff.push_back('I');
    tiff.push_back('I');
    putLittleEndian(tiff, 42, 2);
    putLittleEndian(tiff, directoryAt, 4);
    putLittleEndian(tiff, entries, 2);
    // In ascending order of tag, as TIFF requires.
    putEntry(tiff, 256, 4, static_cast<std::uint32_t>(width));      // ImageWidth
    putEntry(tiff, 257, 4, static_cast<std::uint32_t>(height));     // ImageLength
    putEntry(tiff, 258, 3, 32);                                     // BitsPerSample
    putEntry(tiff, 259, 3, 1);                                      // Compression: none
    putEntry(tiff, 262, 3, 1);                                      // Photometric: black is zero
    putEntry(tiff, 273, 4, dataAt);                                 // StripOffsets
    putEntry(tiff, 277, 3, 1);                                      // SamplesPerPixel
    putEntry(tiff, 278, 4, static_cast<std::uint32_t>(height));     // RowsPerStrip
    putEntry(tiff, 279, 4, static_cast<std::uint32_t>(dataBytes));  // StripByteCounts
    putEntry(tiff, 339, 3, 3);                                      // SampleFormat: IEEE float
    putLittleEndian(tiff, 0, 4);                                    // no further directory
    const std::size_t start = tiff.size();
    tiff.resize(start + static_cast<std::size_t>(dataBytes));
    // The machine's floats are IEEE binary32, little-endian on every
    // platform the toolkit builds for.
    std::memcpy(tiff.data() + start, values, static_cast<std::size_t>(dataBytes));
    return true;
}
