// Gray PNG frames, 8- or 16-bit, decoded in memory. The pixel data (the
// run of IDAT chunks) is gathered first, its CRCs checked, and inflated by
// libdeflate, which checks its Adler-32, its exact size and that nothing
// follows the zlib stream (libspng would stop at the last row, and misses
// an Adler-32 in a chunk of its own). libspng is then given the file with
// the inflated rows in one IDAT chunk of stored deflate blocks, so that its
// zlib only copies them: it still checks everything else (the header,
// every other chunk's CRC, their order, the filter types), and unfilters
// and deinterlaces the rows, at a fraction of the cost of inflating twice.
#include <algorithm>
#include <cstring>
#include <memory>

#include <libdeflate.h>
#include <spng.h>

#include "frames.h"
#include "pictures.h"
#include "png.h"

namespace {

const int largestSide = 65535;
// Metadata a PNG's ancillary chunks may hold in memory (text, profiles).
const std::size_t pngMetadataLimit = std::size_t{16} << 20;
const std::size_t pngHeaderSize = 33;  // signature, IHDR length, tag, body, CRC
const std::size_t interlaceAt = 28;    // in the IHDR chunk's body

// No encoder needs more than this for a frame's rows: stored blocks add 5
// bytes in 65,535 and Huffman codes at most an eighth; more is refused
// rather than held in memory.
std::uint64_t pixelDataLimit(std::uint64_t filteredBytes) {
    return 2 * filteredBytes + (std::uint64_t{64} << 10);
}

std::uint64_t filteredSize(int width, int height, int bitDepth, bool interlaced) {
    return pngFilteredSize(static_cast<std::uint64_t>(width), static_cast<std::uint64_t>(height),
                           static_cast<std::uint64_t>(bitDepth / 8), interlaced);
}

// The most of a PNG file that is read: its pixel data at the most it may
// be, and room for the metadata the decoder holds and the chunks it skips.
std::uint64_t pngByteLimit(int width, int height, int bitDepth) {
    return pixelDataLimit(filteredSize(width, height, bitDepth, true)) +
           4 * std::uint64_t{pngMetadataLimit};
}

std::string decoderMessage(int code) {
    const char* reason = spng_strerror(code);
    return reason != nullptr && *reason != '\0' ? reason : "error " + std::to_string(code);
}

// Why the pixel data gathered is not one whole zlib stream of exactly the
// rows' bytes; empty when it is, and the rows are then in scratch.rows.
std::string inflatePixelData(DecodeScratch& scratch, std::uint64_t expected) {
    if (!scratch.inflater) scratch.inflater.reset(libdeflate_alloc_decompressor());
    libdeflate_decompressor* inflater = scratch.inflater.get();
    if (inflater == nullptr) return "out of memory";
    const std::vector<std::uint8_t>& pixelData = scratch.pixelData;
    std::vector<std::uint8_t>& rows = scratch.rows;
    rows.resize(static_cast<std::size_t>(expected));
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

// What libspng is given for a PNG's bytes.
struct PngForDecoder {
    const std::uint8_t* bytes = nullptr;
    std::size_t size = 0;
    // Why its pixel data is refused.
    std::string pixelDataFault;
};

// Gathers the pixel data, from the first IDAT chunk to the chunk after the
// run; false, with fault set, when it is refused. end is where the run
// stops, or 0 when the file ends inside it.
bool gatherPixelData(const std::uint8_t* bytes, std::size_t size, std::size_t position,
                     std::uint64_t expected, DecodeScratch& scratch, std::size_t& end,
                     std::string& fault) {
    std::vector<std::uint8_t>& pixelData = scratch.pixelData;
    pixelData.clear();
    end = 0;
    PngChunk chunk;
    while (pngChunkAt(bytes, size, position, chunk) && isPngChunk(chunk, "IDAT")) {
        if (chunk.length > 0x7fffffff) {
            fault = "a chunk of its pixel data is longer than PNG allows";
            return false;
        }
        // The limit holds before any of the chunk is taken.
        if (pixelData.size() + chunk.length > pixelDataLimit(expected)) {
            fault = "its pixel data is far longer than its rows can need";
            pixelData = {};
            return false;
        }
        if (!chunk.whole) return true;
        if (!pngChunkCrcMatches(chunk)) {
            fault = decoderMessage(SPNG_ECHUNK_CRC) + " in its pixel data";
            return false;
        }
        pixelData.insert(pixelData.end(), chunk.data, chunk.data + chunk.length);
        position = chunk.end;
    }
    end = position;
    return true;
}

// The end of the chunks from position on: just after the IEND chunk, or the
// end of the bytes. What follows IEND is not the decoder's.
std::size_t endOfChunks(const std::uint8_t* bytes, std::size_t size, std::size_t position) {
    PngChunk chunk;
    while (pngChunkAt(bytes, size, position, chunk) && chunk.whole) {
        if (isPngChunk(chunk, "IEND")) return chunk.end;
        position = chunk.end;
    }
    return size;
}

// The PNG as its decoder takes it: the pixel data of its first run of IDAT
// chunks inflated and checked, then given as stored blocks; the file as it
// is when it has none, or ends inside it.
PngForDecoder prepareForDecoder(const EncodedFrame& encoded, DecodeScratch& scratch) {
    PngForDecoder prepared;
    const std::uint8_t* bytes = encoded.bytes.data();
    const std::size_t size = encoded.bytes.size();
    prepared.bytes = bytes;
    prepared.size = size;
    std::size_t position = sizeof pngSignature;
    PngChunk chunk;
    while (pngChunkAt(bytes, size, position, chunk) && !isPngChunk(chunk, "IDAT")) {
        if (!chunk.whole) return prepared;
        position = chunk.end;
    }
    if (chunk.type == nullptr) return prepared;
    const bool interlaced = size >= pngHeaderSize && bytes[interlaceAt] != 0;
    const std::uint64_t expected =
        filteredSize(encoded.width, encoded.height, encoded.bitDepth, interlaced);
    std::size_t end = 0;
    if (gatherPixelData(bytes, size, position, expected, scratch, end, prepared.pixelDataFault) &&
        end != 0)
        prepared.pixelDataFault = inflatePixelData(scratch, expected);
    // Refused, or cut short: the decoder is given the file up to its pixel
    // data, to report a fault before it, or its end.
    if (!prepared.pixelDataFault.empty() || end == 0) {
        prepared.size = position;
        return prepared;
    }
    std::vector<std::uint8_t>& png = scratch.png;
    png.assign(bytes, bytes + position);
    appendStoredIdat(scratch.rows.data(), scratch.rows.size(), png);
    png.insert(png.end(), bytes + end, bytes + endOfChunks(bytes, size, end));
    prepared.bytes = png.data();
    prepared.size = png.size();
    return prepared;
}

// The IEND chunk is there whole, its CRC included: the decoder may stop at
// its header.
bool endsWhole(const PngForDecoder& png) {
    std::size_t position = sizeof pngSignature;
    PngChunk chunk;
    while (pngChunkAt(png.bytes, png.size, position, chunk) && chunk.whole) {
        if (isPngChunk(chunk, "IEND")) return true;
        position = chunk.end;
    }
    return false;
}

}  // namespace

bool inspectPng(const std::vector<std::uint8_t>& start, FrameFile& file, std::string& error) {
    const std::string name = fileSourceName(file.path);
    if (start.size() < pngHeaderSize || bigEndian32(&start[8]) != 13 ||
        std::memcmp(&start[12], "IHDR", 4) != 0) {
        error = name + " is not a whole PNG (no image header)";
        return false;
    }
    std::uint32_t width = bigEndian32(&start[16]);
    std::uint32_t height = bigEndian32(&start[20]);
    int depth = start[24];
    int colourType = start[25];
    if (colourType == 2 || colourType == 6) {
        error = name + " is a colour PNG; only gray frames are read";
        return false;
    }
    if (colourType == 3) {
        error = name + " is a palette (indexed-colour) PNG; only gray frames are read";
        return false;
    }
    if (colourType == 4) {
        error = name + " is a gray PNG with alpha; only plain gray frames are read";
        return false;
    }
    if (colourType != 0) {
        error = name + " is not a valid PNG (colour type " + std::to_string(colourType) + ")";
        return false;
    }
    if (depth != 8 && depth != 16) {
        error = name + " is a " + std::to_string(depth) +
                "-bit gray PNG; only 8- and 16-bit frames are read";
        return false;
    }
    if (width == 0 || height == 0 || width > largestSide || height > largestSide) {
        error = name + " is " + std::to_string(width) + "x" + std::to_string(height) +
                " pixels; frames of 1 to 65535 a side are read";
        return false;
    }
    if (!withinPixelLimit(file.path, width, height, error)) return false;
    file.format = FrameFormat::png;
    file.width = static_cast<int>(width);
    file.height = static_cast<int>(height);
    file.bitDepth = depth;
    return true;
}

bool readPngFrame(ByteSource& source, const FrameFile& file, std::vector<std::uint8_t>& bytes,
                  std::string& error) {
    std::uint64_t size = 0;
    if (!sourceSize(source, size, error)) return false;
    // Whatever follows the most a frame can need is never read: bytes after
    // the end are ignored, and a file longer before it is refused.
    bytes.resize(static_cast<std::size_t>(
        std::min(size, pngByteLimit(file.width, file.height, file.bitDepth))));
    std::size_t got = 0;
    if (!readBytes(source, bytes.data(), bytes.size(), got, error)) return false;
    // Cut short since it was inspected: the decoder says so.
    bytes.resize(got);
    return true;
}

bool decodePng(const EncodedFrame& encoded, Frame& frame, DecodeScratch& scratch,
               std::string& error) {
    const PngForDecoder png = prepareForDecoder(encoded, scratch);
    // The decoder's own Adler-32 is left out: the pixel data's was checked
    // as it was inflated.
    spng_ctx* decoder = spng_ctx_new(SPNG_CTX_IGNORE_ADLER32);
    int status = decoder == nullptr ? SPNG_EMEM : 0;
    spng_ihdr header = {};
    if (status == 0) status = spng_set_crc_action(decoder, SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    if (status == 0)
        status = spng_set_image_limits(decoder, static_cast<std::uint32_t>(largestSide),
                                       static_cast<std::uint32_t>(largestSide));
    if (status == 0) status = spng_set_chunk_limits(decoder, pngMetadataLimit, pngMetadataLimit);
    if (status == 0) status = spng_set_png_buffer(decoder, png.bytes, png.size);
    if (status == 0) status = spng_get_ihdr(decoder, &header);
    const bool sameHeader =
        status != 0 ||
        (header.width == static_cast<std::uint32_t>(encoded.width) &&
         header.height == static_cast<std::uint32_t>(encoded.height) &&
         header.bit_depth == encoded.bitDepth && header.color_type == SPNG_COLOR_TYPE_GRAYSCALE);
    // SPNG_FMT_PNG gives 16-bit samples in the machine's order.
    if (status == 0 && sameHeader)
        status =
            spng_decode_image(decoder, frame.samples.data(), frame.samples.size(), SPNG_FMT_PNG, 0);
    if (status == 0 && sameHeader) status = spng_decode_chunks(decoder);
    spng_ctx_free(decoder);
    if (!sameHeader) {
        error = encoded.name + " changed since it was checked";
        return false;
    }
    // A fault the decoder finds before the pixel data comes first.
    if (!png.pixelDataFault.empty() && (status == 0 || status == SPNG_IO_EOF)) {
        error = "cannot decode " + encoded.name + ": " + png.pixelDataFault;
        return false;
    }
    if (status == SPNG_IO_EOF || (status == 0 && !endsWhole(png))) {
        error =
            "cannot decode " + encoded.name +
            (encoded.bytes.size() < pngByteLimit(encoded.width, encoded.height, encoded.bitDepth)
                 ? ": it ends early (cut short)"
                 : ": its chunks run on far past what its frame can need");
        return false;
    }
    if (status != 0) {
        error = "cannot decode " + encoded.name + ": " + decoderMessage(status);
        return false;
    }
    return true;
}

// Coloured pictures, for reading them back to entries: any colour type and
// depth, given as red, green, blue (alpha, where there is one, left out).
// libspng checks every chunk's CRC; the pixels are refused from the header
// when there are more than a picture may have.
bool decodePngPicture(const std::vector<std::uint8_t>& bytes, const std::string& name,
                      ColourPicture& picture, std::string& error) {
    std::unique_ptr<spng_ctx, void (*)(spng_ctx*)> decoder(spng_ctx_new(0), spng_ctx_free);
    int status = decoder == nullptr ? SPNG_EMEM : 0;
    spng_ihdr header = {};
    if (status == 0) status = spng_set_crc_action(decoder.get(), SPNG_CRC_ERROR, SPNG_CRC_ERROR);
    if (status == 0)
        status = spng_set_image_limits(decoder.get(), static_cast<std::uint32_t>(largestSide),
                                       static_cast<std::uint32_t>(largestSide));
    if (status == 0)
        status = spng_set_chunk_limits(decoder.get(), pngMetadataLimit, pngMetadataLimit);
    if (status == 0) status = spng_set_png_buffer(decoder.get(), bytes.data(), bytes.size());
    if (status == 0) status = spng_get_ihdr(decoder.get(), &header);
    if (status != 0) {
        error = "cannot decode " + name + ": " + decoderMessage(status);
        return false;
    }
    const std::uint64_t pixels = std::uint64_t{header.width} * header.height;
    if (pixels > picturePixelLimit) {
        error = name + " is " + std::to_string(header.width) + "x" + std::to_string(header.height) +
                " pixels, more than the " + std::to_string(picturePixelLimit) +
                " a picture may have";
        return false;
    }
    std::vector<std::uint8_t> rgba(static_cast<std::size_t>(pixels) * 4);
    status = spng_decode_image(decoder.get(), rgba.data(), rgba.size(), SPNG_FMT_RGBA8,
                               SPNG_DECODE_TRNS);
    if (status == 0) status = spng_decode_chunks(decoder.get());
    if (status != 0) {
        error = "cannot decode " + name + ": " +
                (status == SPNG_IO_EOF ? "it ends early (cut short)" : decoderMessage(status));
        return false;
    }
    picture.width = static_cast<int>(header.width);
    picture.height = static_cast<int>(header.height);
    picture.rgb.resize(static_cast<std::size_t>(pixels) * 3);
    for (std::size_t pixel = 0; pixel < pixels; ++pixel)
        std::memcpy(&picture.rgb[3 * pixel], &rgba[4 * pixel], 3);
    return true;
}
