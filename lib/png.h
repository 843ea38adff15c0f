// PNG as this toolkit reads and writes it: chunks and their CRCs, zlib
// streams of stored blocks, and the writer of RGB images.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

extern const std::uint8_t pngSignature[8];

std::uint32_t bigEndian32(const std::uint8_t* bytes);
void putBigEndian32(std::uint8_t* bytes, std::uint32_t value);

// The CRC-32 a chunk ends with, of its type and data.
std::uint32_t pngChunkCrc(const std::uint8_t* type, const std::uint8_t* data, std::size_t length);

// A PNG chunk at chunk: length, type, data (already in place when data is
// chunk + 8), and the CRC-32 of type and data. Returns its size.
std::size_t putPngChunk(std::uint8_t* chunk, const char* type, const std::uint8_t* data,
                        std::size_t length);

// The chunk whose header starts at position of a PNG's bytes.
struct PngChunk {
    std::uint32_t length = 0;
    const std::uint8_t* type = nullptr;
    const std::uint8_t* data = nullptr;
    bool whole = false;   // its data and CRC are all there
    std::size_t end = 0;  // where the next chunk starts, when whole
};

// False when fewer than 8 bytes (a chunk's header) are left at position.
bool pngChunkAt(const std::uint8_t* bytes, std::size_t size, std::size_t position, PngChunk& chunk);
bool isPngChunk(const PngChunk& chunk, const char* type);
// The CRC a whole chunk holds matches its type and data.
bool pngChunkCrcMatches(const PngChunk& chunk);

// The bytes of a gray or RGB image's filtered rows, each with its filter
// byte; interlaced, of its seven passes' rows.
std::uint64_t pngFilteredSize(std::uint64_t width, std::uint64_t height,
                              std::uint64_t bytesPerPixel, bool interlaced);

// rows as one IDAT chunk of a zlib stream of stored blocks, appended to
// png: a decoder inflating it only copies.
void appendStoredIdat(const std::uint8_t* rows, std::size_t size, std::vector<std::uint8_t>& png);

struct libdeflate_compressor;
struct FreeCompressor {
    void operator()(libdeflate_compressor* compressor) const;
};

// What encodePng works in: kept by a caller that encodes image after image
// (each job of palette-apply), so that after the first it allocates nothing.
struct PngWorkspace {
    std::vector<std::uint8_t> filteredRows;
    std::unique_ptr<libdeflate_compressor, FreeCompressor> compressor;
};

// An 8-bit RGB image (rows top to bottom, three bytes a pixel) as PNG: rows
// unfiltered, deflated by libdeflate at level 1, for speed on noisy frames,
// in one IDAT chunk. False when the encoder fails (png is then left empty).
// A caller that passes the same png and workspace image after image makes
// no allocation.
bool encodePng(const std::uint8_t* rgb, int width, int height, std::vector<std::uint8_t>& png,
               PngWorkspace& workspace);
bool encodePng(const std::uint8_t* rgb, int width, int height, std::vector<std::uint8_t>& png);
// The same of an 8-bit gray image, one byte a pixel.
bool encodeGrayPng(const std::uint8_t* gray, int width, int height, std::vector<std::uint8_t>& png);
