#include "frames.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include <libdeflate.h>
#include <spng.h>

#include "files.h"
#include "formats.h"

namespace {

const int largestSide = 65535;
// Metadata a PNG's ancillary chunks may hold in memory (text, profiles).
const std::size_t pngMetadataLimit = std::size_t{16} << 20;
const std::size_t pngHeaderSize = 33;  // signature, IHDR length, tag, body, CRC
const std::uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
const std::size_t pgmHeaderLimit = 4096;

std::string quoted(const std::string& path) {
    return "'" + path + "'";
}

// Frames beyond framePixelLimit are refused from their header: colouring
// one takes about 8 bytes a pixel.
bool withinPixelLimit(const FrameFile& file, std::uint64_t width, std::uint64_t height,
                      std::string& error) {
    if (width * height <= framePixelLimit) return true;
    error = quoted(file.path) + " is " + std::to_string(width) + "x" + std::to_string(height) +
            " pixels (" + std::to_string(width * height) + "), more than the " +
            std::to_string(framePixelLimit) + " a frame may have";
    return false;
}

std::uint32_t bigEndian32(const std::uint8_t* bytes) {
    return (std::uint32_t{bytes[0]} << 24) | (std::uint32_t{bytes[1]} << 16) |
           (std::uint32_t{bytes[2]} << 8) | std::uint32_t{bytes[3]};
}

// Reads up to size bytes from the start of a file; false when it can't be
// opened or read (a directory included).
bool readStart(const std::string& path, std::size_t size, std::vector<std::uint8_t>& bytes,
               std::string& error) {
    std::FILE* file = openForReading(path, error);
    if (file == nullptr) return false;
    bytes.resize(size);
    std::size_t length = std::fread(bytes.data(), 1, size, file);
    bool failed = std::ferror(file) != 0;
    int readError = errno;
    std::fclose(file);
    if (failed) {
        error = "cannot read " + quoted(path) + ": " + systemMessage(readError);
        return false;
    }
    bytes.resize(length);
    return true;
}

bool inspectPng(const std::vector<std::uint8_t>& start, FrameFile& file, std::string& error) {
    if (start.size() < pngHeaderSize || bigEndian32(&start[8]) != 13 ||
        std::memcmp(&start[12], "IHDR", 4) != 0) {
        error = quoted(file.path) + " is not a whole PNG (no image header)";
        return false;
    }
    std::uint32_t width = bigEndian32(&start[16]);
    std::uint32_t height = bigEndian32(&start[20]);
    int depth = start[24];
    int colourType = start[25];
    if (colourType == 2 || colourType == 6) {
        error = quoted(file.path) + " is a colour PNG; only gray frames are read";
        return false;
    }
    if (colourType == 3) {
        error = quoted(file.path) + " is a palette (indexed-colour) PNG; only gray frames are read";
        return false;
    }
    if (colourType == 4) {
        error = quoted(file.path) + " is a gray PNG with alpha; only plain gray frames are read";
        return false;
    }
    if (colourType != 0) {
        error = quoted(file.path) + " is not a valid PNG (colour type " +
                std::to_string(colourType) + ")";
        return false;
    }
    if (depth != 8 && depth != 16) {
        error = quoted(file.path) + " is a " + std::to_string(depth) +
                "-bit gray PNG; only 8- and 16-bit frames are read";
        return false;
    }
    if (width == 0 || height == 0 || width > largestSide || height > largestSide) {
        error = quoted(file.path) + " is " + std::to_string(width) + "x" + std::to_string(height) +
                " pixels; frames of 1 to 65535 a side are read";
        return false;
    }
    if (!withinPixelLimit(file, width, height, error)) return false;
    file.format = FrameFormat::png;
    file.width = static_cast<int>(width);
    file.height = static_cast<int>(height);
    file.bitDepth = depth;
    return true;
}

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
            while (position < bytes.size() && bytes[position] != '\n' && bytes[position] != '\r')
                ++position;
        } else {
            break;
        }
    }
    std::size_t first = position;
    number = 0;
    while (position < bytes.size() && bytes[position] >= '0' && bytes[position] <= '9') {
        number = number * 10 + (bytes[position] - '0');
        if (number > largest) return false;
        ++position;
    }
    return position > first;
}

bool inspectPgm(const std::vector<std::uint8_t>& start, FrameFile& file, std::string& error) {
    if (start[1] != '5') {
        error = quoted(file.path) + " is a P" + static_cast<char>(start[1]) +
                " netpbm file; only binary PGM (P5) is read";
        return false;
    }
    std::size_t position = 2;
    long width = 0;
    long height = 0;
    long largestValue = 0;
    bool valid = position < start.size() && isPgmSpace(start[position]) &&
                 readPgmNumber(start, position, largestSide, width) &&
                 readPgmNumber(start, position, largestSide, height) &&
                 readPgmNumber(start, position, 65535, largestValue) && position < start.size() &&
                 isPgmSpace(start[position]);
    if (!valid || width == 0 || height == 0 || largestValue == 0) {
        error = quoted(file.path) +
                " has no valid PGM header (width and height 1 to 65535, maximum value 1 to 65535)";
        return false;
    }
    if (!withinPixelLimit(file, static_cast<std::uint64_t>(width),
                          static_cast<std::uint64_t>(height), error))
        return false;
    file.format = FrameFormat::pgm;
    file.width = static_cast<int>(width);
    file.height = static_cast<int>(height);
    file.bitDepth = largestValue > 255 ? 16 : 8;
    const std::uint64_t samples =
        std::uint64_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(height);
    const std::uint64_t expected =
        position + 1 + samples * static_cast<unsigned>(file.bitDepth / 8);
    file.dataOffset = position + 1;
    std::uint64_t size = 0;
    if (!fileSize(file.path, size, error)) return false;
    if (size != expected) {
        error = quoted(file.path) + " is " + std::to_string(size) + " bytes; its header (" +
                std::to_string(width) + "x" + std::to_string(height) + ", " +
                std::to_string(file.bitDepth) + "-bit) needs " + std::to_string(expected);
        return false;
    }
    return true;
}

bool inspectRaw(const FrameSize& rawSize, FrameFile& file, std::string& error) {
    if (rawSize.width == 0) {
        error = quoted(file.path) + " is a raw file: give its frame size with --size WxH";
        return false;
    }
    if (!withinPixelLimit(file, static_cast<std::uint64_t>(rawSize.width),
                          static_cast<std::uint64_t>(rawSize.height), error))
        return false;
    std::uint64_t size = 0;
    if (!fileSize(file.path, size, error)) return false;
    std::uint64_t frameBytes = std::uint64_t{static_cast<std::uint32_t>(rawSize.width)} *
                               static_cast<std::uint32_t>(rawSize.height) * 2;
    if (size == 0 || size % frameBytes != 0) {
        error = quoted(file.path) + " is " + std::to_string(size) +
                " bytes, not a whole number of " + std::to_string(rawSize.width) + "x" +
                std::to_string(rawSize.height) + " 16-bit frames (" + std::to_string(frameBytes) +
                " bytes each)";
        return false;
    }
    file.format = FrameFormat::raw;
    file.width = rawSize.width;
    file.height = rawSize.height;
    file.bitDepth = 16;
    file.frameCount = static_cast<long long>(size / frameBytes);
    return true;
}

std::string decoderMessage(int code) {
    const char* reason = spng_strerror(code);
    return reason != nullptr && *reason != '\0' ? reason : "error " + std::to_string(code);
}

// What the PNG decoder reads: the file's bytes, except that its pixel data
// (the run of IDAT chunks) is read ahead whole, its CRCs checked, and
// inflated by libdeflate, which checks its Adler-32 and that nothing
// follows the zlib stream (the decoder would stop at the last row, and
// misses an Adler-32 in a chunk of its own). The decoder is then given the
// inflated rows in one IDAT chunk of stored deflate blocks, so that its
// zlib only copies them: the decoder still checks everything else, and
// unfilters the rows, at a fraction of the cost of inflating twice.
struct PngStream {
    std::FILE* file = nullptr;
    // Or the file's bytes, already read.
    const std::vector<std::uint8_t>* bytes = nullptr;
    std::size_t bytesTaken = 0;
    int readError = 0;
    bool sourceEnded = false;
    // The file, chunk by chunk: bytes of the current chunk still to pass
    // on as they are, and whether the pixel data was read ahead.
    std::uint64_t sourcePosition = 0;
    std::uint64_t chunkLeft = 0;
    bool pixelDataTaken = false;
    // Bytes made or read ahead, given to the decoder before the file's next.
    std::size_t pendingTaken = 0;
    // Followed in what the decoder is given, to know that it saw IEND whole.
    std::uint64_t position = 0;
    std::uint8_t chunkHeader[8] = {};
    std::size_t headerBytes = 0;
    std::uint64_t dataLeft = 0;
    std::uint32_t crcLeft = 0;
    bool inEnd = false;
    bool sawEnd = false;             // the IEND chunk, whole
    std::uint64_t expectedData = 0;  // the filtered rows' bytes
    PngScratch* scratch = nullptr;
    std::string pixelDataFault;  // why the pixel data is refused
};

// No encoder needs more than this for a frame's rows: stored blocks add 5
// bytes in 65,535 and Huffman codes at most an eighth; more is refused
// rather than held in memory.
std::uint64_t pixelDataLimit(std::uint64_t filteredBytes) {
    return 2 * filteredBytes + (std::uint64_t{64} << 10);
}

// Up to length bytes of the file; fewer at its end or on an error.
std::size_t readSource(PngStream& stream, std::uint8_t* destination, std::size_t length) {
    std::size_t read = 0;
    if (stream.bytes != nullptr) {
        read = std::min(length, stream.bytes->size() - stream.bytesTaken);
        std::memcpy(destination, stream.bytes->data() + stream.bytesTaken, read);
        stream.bytesTaken += read;
    } else {
        read = std::fread(destination, 1, length, stream.file);
        if (read != length && std::ferror(stream.file) != 0)
            stream.readError = errno != 0 ? errno : EIO;
    }
    if (read != length) stream.sourceEnded = true;
    stream.sourcePosition += read;
    return read;
}

// The bytes of a chunk after its header: its data and its CRC.
std::uint64_t chunkRest(const std::uint8_t* header) {
    return static_cast<std::uint64_t>(bigEndian32(header)) + 4;
}

// Why the pixel data gathered is not one whole zlib stream of exactly the
// rows' bytes; empty when it is, and the rows are then in scratch.rows.
std::string inflatePixelData(PngStream& stream) {
    if (!stream.scratch->inflater) stream.scratch->inflater.reset(libdeflate_alloc_decompressor());
    libdeflate_decompressor* inflater = stream.scratch->inflater.get();
    if (inflater == nullptr) return "out of memory";
    const std::vector<std::uint8_t>& pixelData = stream.scratch->pixelData;
    std::vector<std::uint8_t>& rows = stream.scratch->rows;
    rows.resize(static_cast<std::size_t>(stream.expectedData));
    std::size_t taken = 0;
    std::size_t made = 0;
    const libdeflate_result result = libdeflate_zlib_decompress_ex(
        inflater, pixelData.data(), pixelData.size(), rows.data(), rows.size(), &taken, &made);
    if (result == LIBDEFLATE_INSUFFICIENT_SPACE)
        return "its pixel data is damaged (more pixel data than its size holds)";
    if (result != LIBDEFLATE_SUCCESS)
        return "its pixel data is damaged (not a whole zlib stream, or its Adler-32 checksum "
               "does not match)";
    if (made != rows.size())
        return "its pixel data holds " + std::to_string(made) + " bytes, not " +
               std::to_string(rows.size());
    if (taken != pixelData.size()) return "its pixel data is damaged (more data after its end)";
    return {};
}

// The rows as one IDAT chunk of a zlib stream of stored blocks, appended to
// chunk.
void appendStoredIdat(const std::vector<std::uint8_t>& rows, std::vector<std::uint8_t>& chunk) {
    const std::size_t blockLimit = 65535;
    const std::size_t blocks =
        std::max<std::size_t>(1, (rows.size() + blockLimit - 1) / blockLimit);
    const std::size_t length = 2 + rows.size() + 5 * blocks + 4;
    const std::size_t at = chunk.size();
    chunk.resize(at + 12 + length);
    std::uint8_t* data = chunk.data() + at + 8;
    *data++ = 0x78;  // deflate, 32 KiB window
    *data++ = 0x01;  // no preset dictionary; the header's check bits
    std::size_t done = 0;
    do {
        const std::size_t size = std::min(blockLimit, rows.size() - done);
        *data++ = done + size == rows.size() ? 1 : 0;  // the last block, or not
        data[0] = static_cast<std::uint8_t>(size);
        data[1] = static_cast<std::uint8_t>(size >> 8);
        data[2] = static_cast<std::uint8_t>(~size);
        data[3] = static_cast<std::uint8_t>(~size >> 8);
        data += 4;
        if (size > 0) std::memcpy(data, rows.data() + done, size);
        data += size;
        done += size;
    } while (done < rows.size());
    putBigEndian32(data, libdeflate_adler32(1, rows.data(), rows.size()));
    putPngChunk(chunk.data() + at, "IDAT", chunk.data() + at + 8, length);
}

// Reads the run of IDAT chunks whose header is in header, and the header of
// the chunk after it; leaves in scratch.pending what the decoder is given
// in their place. False, with pixelDataFault or the stream's read error
// set or the file ended, when it can't.
bool takePixelData(PngStream& stream, const std::uint8_t* header) {
    std::vector<std::uint8_t>& pixelData = stream.scratch->pixelData;
    std::vector<std::uint8_t>& pending = stream.scratch->pending;
    pixelData.clear();
    std::uint8_t next[8];
    std::memcpy(next, header, 8);
    std::size_t nextSize = 8;
    while (nextSize == 8 && std::memcmp(next + 4, "IDAT", 4) == 0) {
        const std::uint32_t length = bigEndian32(next);
        if (length > 0x7fffffff) {
            stream.pixelDataFault = "a chunk of its pixel data is longer than PNG allows";
            return false;
        }
        // The limit holds before any of the chunk is read.
        if (pixelData.size() + length > pixelDataLimit(stream.expectedData)) {
            stream.pixelDataFault = "its pixel data is far longer than its rows can need";
            pixelData = {};
            return false;
        }
        const std::size_t at = pixelData.size();
        pixelData.resize(at + length);
        std::uint8_t checksum[4];
        if ((length > 0 && readSource(stream, pixelData.data() + at, length) != length) ||
            readSource(stream, checksum, 4) != 4)
            return false;
        std::uint32_t crc = libdeflate_crc32(0, next + 4, 4);
        // (libdeflate takes a null buffer, as an empty vector's may be, for
        // a request of the initial value.)
        if (length > 0) crc = libdeflate_crc32(crc, pixelData.data() + at, length);
        if (crc != bigEndian32(checksum)) {
            stream.pixelDataFault = decoderMessage(SPNG_ECHUNK_CRC) + " in its pixel data";
            return false;
        }
        nextSize = readSource(stream, next, 8);
        if (stream.readError != 0) return false;
    }
    stream.pixelDataFault = inflatePixelData(stream);
    if (!stream.pixelDataFault.empty()) return false;
    pending.clear();
    appendStoredIdat(stream.scratch->rows, pending);
    pending.insert(pending.end(), next, next + nextSize);
    stream.chunkLeft = nextSize == 8 ? chunkRest(next) : 0;
    stream.pendingTaken = 0;
    stream.pixelDataTaken = true;
    return true;
}

// Follows the chunks through the bytes given to the decoder, the 8-byte
// signature skipped, to see IEND whole.
void followChunks(PngStream& stream, const std::uint8_t* bytes, std::size_t length) {
    while (length > 0) {
        if (stream.position < 8) {
            std::size_t skipped = std::min<std::size_t>(length, 8 - stream.position);
            stream.position += skipped;
            bytes += skipped;
            length -= skipped;
        } else if (stream.headerBytes < 8) {
            std::size_t taken = std::min<std::size_t>(length, 8 - stream.headerBytes);
            std::memcpy(stream.chunkHeader + stream.headerBytes, bytes, taken);
            stream.headerBytes += taken;
            bytes += taken;
            length -= taken;
            if (stream.headerBytes == 8) {
                stream.dataLeft = bigEndian32(stream.chunkHeader);
                stream.crcLeft = 4;
                stream.inEnd = std::memcmp(stream.chunkHeader + 4, "IEND", 4) == 0;
            }
        } else if (stream.dataLeft > 0) {
            std::size_t taken =
                static_cast<std::size_t>(std::min<std::uint64_t>(length, stream.dataLeft));
            stream.dataLeft -= taken;
            bytes += taken;
            length -= taken;
        } else {
            std::size_t taken = std::min<std::size_t>(length, stream.crcLeft);
            stream.crcLeft -= static_cast<std::uint32_t>(taken);
            bytes += taken;
            length -= taken;
            if (stream.crcLeft == 0) {
                stream.headerBytes = 0;
                stream.sawEnd = stream.sawEnd || stream.inEnd;
            }
        }
    }
}

int readPngBytes(spng_ctx* /*context*/, void* user, void* destination, std::size_t length) {
    auto& stream = *static_cast<PngStream*>(user);
    std::vector<std::uint8_t>& pending = stream.scratch->pending;
    auto* out = static_cast<std::uint8_t*>(destination);
    std::size_t filled = 0;
    while (filled < length) {
        if (stream.pendingTaken < pending.size()) {
            const std::size_t taken =
                std::min(length - filled, pending.size() - stream.pendingTaken);
            std::memcpy(out + filled, pending.data() + stream.pendingTaken, taken);
            stream.pendingTaken += taken;
            filled += taken;
            continue;
        }
        if (stream.sourceEnded) break;
        // The signature, then the rest of the current chunk, pass as they are.
        const bool inSignature = stream.sourcePosition < 8;
        const std::uint64_t passing = inSignature ? 8 - stream.sourcePosition : stream.chunkLeft;
        if (passing > 0) {
            const auto wanted =
                static_cast<std::size_t>(std::min<std::uint64_t>(length - filled, passing));
            const std::size_t read = readSource(stream, out + filled, wanted);
            if (!inSignature) stream.chunkLeft -= read;
            filled += read;
            continue;
        }
        // The next chunk's header: the pixel data's is read ahead with it.
        std::uint8_t header[8];
        const std::size_t read = readSource(stream, header, 8);
        if (read == 8 && !stream.pixelDataTaken && std::memcmp(header + 4, "IDAT", 4) == 0) {
            if (!takePixelData(stream, header)) break;
            continue;
        }
        pending.assign(header, header + read);
        stream.pendingTaken = 0;
        stream.chunkLeft = read == 8 ? chunkRest(header) : 0;
    }
    followChunks(stream, out, filled);
    if (filled == length) return 0;
    return stream.readError != 0 || !stream.pixelDataFault.empty() ? SPNG_IO_ERROR : SPNG_IO_EOF;
}

// The bytes of a gray image's filtered rows, each with its filter byte;
// interlaced, of its seven passes' rows.
std::uint64_t filteredSize(const FrameFile& file, bool interlaced) {
    const std::uint64_t sampleBytes = static_cast<std::uint64_t>(file.bitDepth / 8);
    const auto width = static_cast<std::uint64_t>(file.width);
    const auto height = static_cast<std::uint64_t>(file.height);
    if (!interlaced) return height * (1 + width * sampleBytes);
    const int start[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
    const int step[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
    std::uint64_t size = 0;
    for (int pass = 0; pass < 7; ++pass) {
        const auto columns = width > static_cast<std::uint64_t>(start[pass][0])
                                 ? (width - start[pass][0] + step[pass][0] - 1) / step[pass][0]
                                 : 0;
        const auto rows = height > static_cast<std::uint64_t>(start[pass][1])
                              ? (height - start[pass][1] + step[pass][1] - 1) / step[pass][1]
                              : 0;
        if (columns > 0 && rows > 0) size += rows * (1 + columns * sampleBytes);
    }
    return size;
}

// Decodes a gray PNG row by row into values, checking every chunk's CRC and
// the pixel data's Adler-32: from the file's current position, or from its
// contents when handle is null.
bool decodePngRows(std::FILE* handle, const std::vector<std::uint8_t>& contents,
                   const FrameFile& file, std::uint16_t* values, PngScratch& scratch,
                   std::string& error) {
    PngStream stream;
    stream.scratch = &scratch;
    scratch.pending.clear();
    stream.file = handle;
    if (handle == nullptr) stream.bytes = &contents;
    // The decoder's own Adler-32 is left out: the pixel data's is checked
    // as it is read ahead.
    spng_ctx* decoder = spng_ctx_new(SPNG_CTX_IGNORE_ADLER32);
    int status = decoder == nullptr ? SPNG_EMEM : 0;
    spng_ihdr header = {};
    if (status == 0) status = spng_set_crc_action(decoder, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    if (status == 0)
        status = spng_set_image_limits(decoder, static_cast<std::uint32_t>(largestSide),
                                       static_cast<std::uint32_t>(largestSide));
    if (status == 0) status = spng_set_chunk_limits(decoder, pngMetadataLimit, pngMetadataLimit);
    if (status == 0) status = spng_set_png_stream(decoder, readPngBytes, &stream);
    if (status == 0) status = spng_get_ihdr(decoder, &header);
    bool sameHeader = status != 0 || (header.width == static_cast<std::uint32_t>(file.width) &&
                                      header.height == static_cast<std::uint32_t>(file.height) &&
                                      header.bit_depth == file.bitDepth &&
                                      header.color_type == SPNG_COLOR_TYPE_GRAYSCALE);
    const std::size_t width = static_cast<std::size_t>(file.width);
    const std::size_t rowBytes = width * static_cast<std::size_t>(file.bitDepth / 8);
    stream.expectedData = filteredSize(file, header.interlace_method != SPNG_INTERLACE_NONE);
    if (status == 0 && sameHeader)
        status = spng_decode_image(decoder, nullptr, 0, SPNG_FMT_PNG, SPNG_DECODE_PROGRESSIVE);
    while (status == 0 && sameHeader) {
        // Interlaced rows come pass by pass, each filling its own columns.
        spng_row_info info = {};
        status = spng_get_row_info(decoder, &info);
        if (status != 0) break;
        // SPNG_FMT_PNG gives 16-bit samples in the host's order; 8-bit
        // ones go to the upper half of their row, widened at the end.
        std::uint8_t* target = reinterpret_cast<std::uint8_t*>(values + info.row_num * width);
        if (file.bitDepth == 8) target += width;
        status = spng_decode_row(decoder, target, rowBytes);
    }
    if (status == SPNG_EOI) status = spng_decode_chunks(decoder);
    spng_ctx_free(decoder);
    if (!sameHeader) {
        error = quoted(file.path) + " changed since it was checked";
        return false;
    }
    if (stream.readError != 0) {
        error = "cannot read " + quoted(file.path) + ": " + systemMessage(stream.readError);
        return false;
    }
    if (!stream.pixelDataFault.empty()) {
        error = "cannot decode " + quoted(file.path) + ": " + stream.pixelDataFault;
        return false;
    }
    if (status == SPNG_IO_EOF || (status == 0 && !stream.sawEnd)) {
        error = "cannot decode " + quoted(file.path) + ": it ends early (cut short)";
        return false;
    }
    if (status != 0) {
        error = "cannot decode " + quoted(file.path) + ": " + decoderMessage(status);
        return false;
    }
    if (file.bitDepth == 8) {
        // In place, left to right: each byte is read before its sample's
        // two bytes are written.
        for (std::size_t y = 0; y < static_cast<std::size_t>(file.height); ++y) {
            std::uint16_t* samples = values + y * width;
            const std::uint8_t* bytes = reinterpret_cast<const std::uint8_t*>(samples) + width;
            for (std::size_t x = 0; x < width; ++x)
                samples[x] = bytes[x];
        }
    }
    return true;
}

bool readSamples(FrameReader& reader, Frame& frame, std::string& error) {
    std::size_t count = frame.values.size();
    std::size_t sampleSize = reader.file.bitDepth / 8;
    reader.bytes.resize(count * sampleSize);
    std::size_t length = std::fread(reader.bytes.data(), 1, reader.bytes.size(), reader.handle);
    if (length != reader.bytes.size()) {
        error = std::ferror(reader.handle) != 0
                    ? "cannot read " + quoted(reader.file.path) + ": " + systemMessage(errno)
                    : quoted(reader.file.path) + " ended early: it changed since it was checked";
        return false;
    }
    const std::uint8_t* bytes = reader.bytes.data();
    if (sampleSize == 1) {
        for (std::size_t index = 0; index < count; ++index)
            frame.values[index] = bytes[index];
    } else if (reader.file.format == FrameFormat::raw) {
        for (std::size_t index = 0; index < count; ++index)
            frame.values[index] =
                static_cast<std::uint16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
    } else {
        // PGM samples wider than a byte are big-endian.
        for (std::size_t index = 0; index < count; ++index)
            frame.values[index] =
                static_cast<std::uint16_t>((bytes[2 * index] << 8) | bytes[2 * index + 1]);
    }
    return true;
}

}  // namespace

bool parseFrameSize(const std::string& text, FrameSize& size, std::string& error) {
    std::size_t cross = text.find_first_of("xX");
    long sides[2] = {0, 0};
    bool valid = cross != std::string::npos && cross > 0 && cross + 1 < text.size();
    for (int side = 0; valid && side < 2; ++side) {
        std::string digits = side == 0 ? text.substr(0, cross) : text.substr(cross + 1);
        for (char digit : digits) {
            valid = valid && digit >= '0' && digit <= '9' && sides[side] <= largestSide;
            if (valid) sides[side] = sides[side] * 10 + (digit - '0');
        }
        valid = valid && sides[side] >= 1 && sides[side] <= largestSide;
    }
    if (!valid) {
        error = "--size '" + text + "': give WxH, each from 1 to 65535 (e.g. 640x512)";
        return false;
    }
    size.width = static_cast<int>(sides[0]);
    size.height = static_cast<int>(sides[1]);
    return true;
}

bool isRawFrameName(const std::string& path) {
    if (path.size() < 4) return false;
    std::string suffix = asciiLowerCase(path.substr(path.size() - 4));
    return suffix == ".raw" || suffix == ".bin";
}

bool inspectFrameFile(const std::string& path, const FrameSize& rawSize, FrameFile& file,
                      std::string& error, bool keepSmallPng) {
    file = FrameFile();
    file.path = path;
    bool raw = isRawFrameName(path);
    std::vector<std::uint8_t> start;
    if (!readStart(path, raw ? 0 : pgmHeaderLimit, start, error)) return false;
    if (raw) return inspectRaw(rawSize, file, error);
    bool png = start.size() >= sizeof pngSignature &&
               std::memcmp(start.data(), pngSignature, sizeof pngSignature) == 0;
    bool netpbm = start.size() >= 2 && start[0] == 'P' && start[1] >= '1' && start[1] <= '7';
    if (!png && !netpbm) {
        error = quoted(path) +
                " is neither a PNG nor a PGM (raw frames need a .raw or .bin name and --size)";
        return false;
    }
    if (rawSize.width != 0) {
        error = "--size is for raw frames only, and " + quoted(path) + " is a " +
                (png ? "PNG" : "netpbm file");
        return false;
    }
    if (!png) return inspectPgm(start, file, error);
    if (!inspectPng(start, file, error)) return false;
    // Read to its end: it is whole in start.
    if (keepSmallPng && start.size() < pgmHeaderLimit) file.contents = std::move(start);
    return true;
}

bool openFrameReader(const FrameFile& file, FrameReader& reader, std::string& error) {
    reader.file = file;
    reader.framesRead = 0;
    // A PNG is opened when its frame is decoded.
    if (file.format == FrameFormat::png) return true;
    reader.handle = openForReading(file.path, error);
    if (reader.handle == nullptr) return false;
    reader.bytes.resize(static_cast<std::size_t>(file.dataOffset));
    if (std::fread(reader.bytes.data(), 1, reader.bytes.size(), reader.handle) !=
        reader.bytes.size()) {
        error = quoted(file.path) + " ended early: it changed since it was checked";
        closeFrameReader(reader);
        return false;
    }
    return true;
}

bool readNextFrame(FrameReader& reader, Frame& frame, std::string& error) {
    frame.width = reader.file.width;
    frame.height = reader.file.height;
    frame.bitDepth = reader.file.bitDepth;
    frame.values.resize(static_cast<std::size_t>(frame.width) *
                        static_cast<std::size_t>(frame.height));
    frame.pngToDecode.clear();
    frame.pngBytes.clear();
    bool read = true;
    if (reader.file.format == FrameFormat::png) {
        frame.pngToDecode = reader.file.path;
        frame.pngBytes = reader.file.contents;
    } else {
        read = readSamples(reader, frame, error);
    }
    if (read) ++reader.framesRead;
    return read;
}

void FreeDecompressor::operator()(libdeflate_decompressor* decompressor) const {
    libdeflate_free_decompressor(decompressor);
}

bool decodeFrame(Frame& frame, PngScratch& scratch, std::string& error) {
    if (frame.pngToDecode.empty()) return true;
    FrameFile file;
    file.path = frame.pngToDecode;
    file.width = frame.width;
    file.height = frame.height;
    file.bitDepth = frame.bitDepth;
    std::FILE* handle = nullptr;
    if (frame.pngBytes.empty()) {
        handle = openForReading(file.path, error);
        if (handle == nullptr) return false;
    }
    bool decoded = decodePngRows(handle, frame.pngBytes, file, frame.values.data(), scratch, error);
    if (handle != nullptr) std::fclose(handle);
    if (decoded) {
        frame.pngToDecode.clear();
        frame.pngBytes.clear();
    }
    return decoded;
}

void closeFrameReader(FrameReader& reader) {
    if (reader.handle != nullptr) std::fclose(reader.handle);
    reader.handle = nullptr;
}
