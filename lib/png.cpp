#include "png.h"

#include <algorithm>
#include <cstring>

#include <libdeflate.h>

namespace {

// PNGs are deflated whole by libdeflate at its level 1: on noisy thermal
// frames it takes less time than zlib's level 1 with Huffman coding alone,
// for smaller files, and its output is the same bytes on every processor
// (docs/palette-apply.md).
//
// Rows are left unfiltered: a coloured frame holds at most the palette's
// 256 colours, so a pixel's three bytes repeat whole across the frame and
// the deflater finds them, where any filter's differences scatter them.
// On a noisy frame that halves the deflate time and takes a third off the
// file, as libpng advises for palette images.
const int pngDeflateLevel = 1;

}  // namespace

const std::uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

std::uint32_t bigEndian32(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

void putBigEndian32(std::uint8_t* bytes, std::uint32_t value) {
    bytes[0] = static_cast<std::uint8_t>(value >> 24);
    bytes[1] = static_cast<std::uint8_t>(value >> 16);
    bytes[2] = static_cast<std::uint8_t>(value >> 8);
    bytes[3] = static_cast<std::uint8_t>(value);
}

std::uint32_t pngChunkCrc(const std::uint8_t* type, const std::uint8_t* data, std::size_t length) {
    const std::uint32_t crc = libdeflate_crc32(0, type, 4);
    // (libdeflate takes a null buffer, as an empty vector's may be, for a
    // request of the initial value.)
    return length > 0 ? libdeflate_crc32(crc, data, length) : crc;
}

std::size_t putPngChunk(std::uint8_t* chunk, const char* type, const std::uint8_t* data,
                        std::size_t length) {
    putBigEndian32(chunk, static_cast<std::uint32_t>(length));
    std::memcpy(chunk + 4, type, 4);
    if (length > 0 && data != chunk + 8) std::memmove(chunk + 8, data, length);
    putBigEndian32(chunk + 8 + length, libdeflate_crc32(0, chunk + 4, 4 + length));
    return 12 + length;
}

bool pngChunkAt(const std::uint8_t* bytes, std::size_t size, std::size_t position,
                PngChunk& chunk) {
    chunk = PngChunk();
    if (position > size || size - position < 8) return false;
    chunk.length = bigEndian32(bytes + position);
    chunk.type = bytes + position + 4;
    chunk.data = bytes + position + 8;
    chunk.whole = size - position - 8 >= static_cast<std::uint64_t>(chunk.length) + 4;
    if (chunk.whole) chunk.end = position + 12 + chunk.length;
    return true;
}

bool isPngChunk(const PngChunk& chunk, const char* type) {
    return std::memcmp(chunk.type, type, 4) == 0;
}

bool pngChunkCrcMatches(const PngChunk& chunk) {
    return chunk.whole && pngChunkCrc(chunk.type, chunk.data, chunk.length) ==
                              bigEndian32(chunk.data + chunk.length);
}

std::uint64_t pngFilteredSize(std::uint64_t width, std::uint64_t height,
                              std::uint64_t bytesPerPixel, bool interlaced) {
    if (!interlaced) return height * (1 + width * bytesPerPixel);
    const std::uint64_t start[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
    const std::uint64_t step[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
    std::uint64_t size = 0;
    for (int pass = 0; pass < 7; ++pass) {
        const std::uint64_t columns =
            width > start[pass][0] ? (width - start[pass][0] + step[pass][0] - 1) / step[pass][0]
                                   : 0;
        const std::uint64_t rows =
            height > start[pass][1] ? (height - start[pass][1] + step[pass][1] - 1) / step[pass][1]
                                    : 0;
        if (columns > 0 && rows > 0) size += rows * (1 + columns * bytesPerPixel);
    }
    return size;
}

void appendStoredIdat(const std::uint8_t* rows, std::size_t size, std::vector<std::uint8_t>& png) {
    const std::size_t blockLimit = 65535;
    const std::size_t blocks = std::max<std::size_t>(1, (size + blockLimit - 1) / blockLimit);
    const std::size_t length = 2 + size + 5 * blocks + 4;
    const std::size_t at = png.size();
    png.resize(at + 12 + length);
    std::uint8_t* data = png.data() + at + 8;
    *data++ = 0x78;  // deflate, 32 KiB window
    *data++ = 0x01;  // no preset dictionary; the header's check bits
    std::size_t done = 0;
    do {
        const std::size_t block = std::min(blockLimit, size - done);
        *data++ = done + block == size ? 1 : 0;  // the last block, or not
        data[0] = static_cast<std::uint8_t>(block);
        data[1] = static_cast<std::uint8_t>(block >> 8);
        data[2] = static_cast<std::uint8_t>(~block);
        data[3] = static_cast<std::uint8_t>(~block >> 8);
        data += 4;
        if (block > 0) std::memcpy(data, rows + done, block);
        data += block;
        done += block;
    } while (done < size);
    putBigEndian32(data, libdeflate_adler32(1, rows, size));
    putPngChunk(png.data() + at, "IDAT", png.data() + at + 8, length);
}

void FreeCompressor::operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
}

namespace {

// An 8-bit PNG of one sample a pixel (gray) or three (RGB).
bool encodeSamples(const std::uint8_t* rgb, int width, int height, int samples,
                   std::vector<std::uint8_t>& png, PngWorkspace& workspace) {
    if (width <= 0 || height <= 0) {
        png.clear();
        return false;
    }
    const std::size_t rowBytes =
        static_cast<std::size_t>(samples) * static_cast<std::size_t>(width);
    const auto rows = static_cast<std::size_t>(height);
    const std::size_t filteredSize = rows * (rowBytes + 1);
    if (!workspace.compressor)
        workspace.compressor.reset(libdeflate_alloc_compressor(pngDeflateLevel));
    libdeflate_compressor* compressor = workspace.compressor.get();
    if (compressor == nullptr) {
        png.clear();
        return false;
    }
    const std::size_t bound = libdeflate_zlib_compress_bound(compressor, filteredSize);

    // Signature, header, then one IDAT chunk whose data is deflated in
    // place, and IEND.
    const std::size_t headerAt = 8;
    const std::size_t dataChunkAt = headerAt + 12 + 13;
    const std::size_t dataAt = dataChunkAt + 8;
    const std::size_t trailerSize = 4 + 12;  // the IDAT's CRC, the IEND chunk
    png.resize(dataAt + bound + trailerSize);
    workspace.filteredRows.resize(filteredSize);
    std::uint8_t* filtered = workspace.filteredRows.data();
    for (std::size_t row = 0; row < rows; ++row) {
        std::uint8_t* line = filtered + row * (rowBytes + 1);
        line[0] = 0;  // filter type None
        std::memcpy(line + 1, rgb + row * rowBytes, rowBytes);
    }
    const std::size_t deflatedSize =
        libdeflate_zlib_compress(compressor, filtered, filteredSize, png.data() + dataAt, bound);
    // A chunk holds less than 2 GiB.
    if (deflatedSize == 0 || deflatedSize > 0x7fffffff) {
        png.clear();
        return false;
    }

    std::memcpy(png.data(), pngSignature, sizeof pngSignature);
    std::uint8_t header[13] = {};
    putBigEndian32(header, static_cast<std::uint32_t>(width));
    putBigEndian32(header + 4, static_cast<std::uint32_t>(height));
    header[8] = 8;                     // bits a sample
    header[9] = samples == 1 ? 0 : 2;  // gray or RGB; compression, filter, interlace 0
    putPngChunk(png.data() + headerAt, "IHDR", header, sizeof header);
    const std::size_t endAt = dataChunkAt + putPngChunk(png.data() + dataChunkAt, "IDAT",
                                                        png.data() + dataAt, deflatedSize);
    png.resize(endAt + putPngChunk(png.data() + endAt, "IEND", nullptr, 0));
    return true;
}

}  // namespace

bool encodePng(const std::uint8_t* rgb, int width, int height, std::vector<std::uint8_t>& png,
               PngWorkspace& workspace) {
    return encodeSamples(rgb, width, height, 3, png, workspace);
}

bool encodePng(const std::uint8_t* rgb, int width, int height, std::vector<std::uint8_t>& png) {
    PngWorkspace workspace;
    return encodePng(rgb, width, height, png, workspace);
}

bool encodeGrayPng(const std::uint8_t* gray, int width, int height,
                   std::vector<std::uint8_t>& png) {
    PngWorkspace workspace;
    return encodeSamples(gray, width, height, 1, png, workspace);
}
