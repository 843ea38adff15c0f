#include "formats.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <functional>
#include <queue>
#include <utility>

#include <zlib.h>

#include <cstring>

namespace {

const int swatchHeight = 32;
const int gimpColumns = 16;
const std::size_t colourTableSize = 3 * static_cast<std::size_t>(entryCount);

void appendText(std::vector<std::uint8_t>& bytes, const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
}

const std::uint8_t pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};

void putBigEndian32(std::uint8_t* bytes, std::uint32_t value) {
    bytes[0] = static_cast<std::uint8_t>(value >> 24);
    bytes[1] = static_cast<std::uint8_t>(value >> 16);
    bytes[2] = static_cast<std::uint8_t>(value >> 8);
    bytes[3] = static_cast<std::uint8_t>(value);
}

void appendBigEndian32(std::vector<std::uint8_t>& bytes, std::uint32_t value) {
    std::uint8_t encoded[4];
    putBigEndian32(encoded, value);
    bytes.insert(bytes.end(), encoded, encoded + 4);
}

// zlib's CRC-32 of a chunk's type and data, as PNG defines it.
std::uint32_t chunkCrc(const std::uint8_t* typeAndData, std::size_t size) {
    return static_cast<std::uint32_t>(
        crc32_z(crc32(0, nullptr, 0), typeAndData, static_cast<z_size_t>(size)));
}

// Deflate with Huffman coding alone, in one block with a code made for the
// data: on noisy frames, Sub-filtered, repeated strings are too rare to pay
// for finding them, and zlib's own Huffman-only mode spends most of its time
// on bookkeeping for them (measured with the apply benchmark). The stream
// is zlib's format: header, one dynamic block, Adler-32.
struct BitWriter {
    std::uint8_t* out;
    std::uint64_t bits = 0;
    int count = 0;

    void put(std::uint32_t value, int length) {
        bits |= static_cast<std::uint64_t>(value) << count;
        count += length;
        if (count >= 32) {
            for (int byte = 0; byte < 4; ++byte)
                *out++ = static_cast<std::uint8_t>(bits >> (8 * byte));
            bits >>= 32;
            count -= 32;
        }
    }

    void finish() {
        while (count > 0) {
            *out++ = static_cast<std::uint8_t>(bits);
            bits >>= 8;
            count -= 8;
        }
        count = 0;
    }
};

// Huffman code lengths for the counts, none longer than limit: counts are
// halved (a used symbol keeps at least 1) until the tree fits.
std::vector<int> codeLengths(std::vector<std::uint64_t> counts, int limit) {
    const std::size_t symbols = counts.size();
    std::vector<int> lengths(symbols, 0);
    for (;;) {
        // Nodes: leaves first, then inner nodes; a min-heap of (count, node).
        std::vector<std::size_t> parent(2 * symbols, 0);
        using Entry = std::pair<std::uint64_t, std::size_t>;
        std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> heap;
        for (std::size_t symbol = 0; symbol < symbols; ++symbol)
            if (counts[symbol] > 0) heap.push({counts[symbol], symbol});
        std::size_t next = symbols;
        while (heap.size() > 1) {
            const Entry first = heap.top();
            heap.pop();
            const Entry second = heap.top();
            heap.pop();
            parent[first.second] = next;
            parent[second.second] = next;
            heap.push({first.first + second.first, next++});
        }
        const std::size_t root = next - 1;
        int longest = 0;
        for (std::size_t symbol = 0; symbol < symbols; ++symbol) {
            if (counts[symbol] == 0) continue;
            int depth = 0;
            for (std::size_t node = symbol; node != root; node = parent[node])
                ++depth;
            lengths[symbol] = std::max(depth, 1);
            longest = std::max(longest, lengths[symbol]);
        }
        if (longest <= limit) return lengths;
        for (std::uint64_t& count : counts)
            if (count > 0) count = (count + 1) / 2;
    }
}

// Canonical codes for the lengths, bit-reversed as deflate sends them.
std::vector<std::uint32_t> canonicalCodes(const std::vector<int>& lengths) {
    int countOfLength[16] = {};
    for (int length : lengths)
        ++countOfLength[length];
    countOfLength[0] = 0;
    std::uint32_t nextCode[16] = {};
    std::uint32_t code = 0;
    for (int length = 1; length < 16; ++length) {
        code = (code + static_cast<std::uint32_t>(countOfLength[length - 1])) << 1;
        nextCode[length] = code;
    }
    std::vector<std::uint32_t> codes(lengths.size(), 0);
    for (std::size_t symbol = 0; symbol < lengths.size(); ++symbol) {
        const int length = lengths[symbol];
        if (length == 0) continue;
        std::uint32_t value = nextCode[length]++;
        std::uint32_t reversed = 0;
        for (int bit = 0; bit < length; ++bit)
            reversed |= ((value >> bit) & 1U) << (length - 1 - bit);
        codes[symbol] = reversed;
    }
    return codes;
}

// The zlib stream of the data, appended to out.
void huffmanDeflate(const std::vector<std::uint8_t>& data, std::vector<std::uint8_t>& out) {
    const int endOfBlock = 256;
    std::vector<std::uint64_t> counts(257, 0);
    for (std::uint8_t byte : data)
        ++counts[byte];
    counts[endOfBlock] = 1;
    const std::vector<int> literalLengths = codeLengths(counts, 15);
    const std::vector<std::uint32_t> literalCodes = canonicalCodes(literalLengths);
    // Two distance codes of one bit, never used: a complete code, as zlib
    // itself sends when a block has no matches.
    std::vector<int> allLengths(literalLengths);
    allLengths.push_back(1);
    allLengths.push_back(1);
    // The code lengths are sent as code-length symbols 0 to 15, themselves
    // Huffman-coded with lengths of at most 7 bits.
    std::vector<std::uint64_t> lengthCounts(19, 0);
    for (int length : allLengths)
        ++lengthCounts[static_cast<std::size_t>(length)];
    const std::vector<int> lengthLengths = codeLengths(lengthCounts, 7);
    const std::vector<std::uint32_t> lengthCodes = canonicalCodes(lengthLengths);
    static const int lengthOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                        11, 4,  12, 3, 13, 2, 14, 1, 15};
    int sentLengths = 19;
    while (sentLengths > 4 &&
           lengthLengths[static_cast<std::size_t>(lengthOrder[sentLengths - 1])] == 0)
        --sentLengths;

    const std::size_t start = out.size();
    out.resize(start + 2 + 64 + data.size() * 2 + 16);
    out[start] = 0x78;  // deflate, 32 KiB window
    out[start + 1] = 0x01;
    BitWriter writer{&out[start + 2]};
    writer.put(1, 1);  // the final block
    writer.put(2, 2);  // dynamic Huffman codes
    writer.put(static_cast<std::uint32_t>(literalLengths.size() - 257), 5);
    writer.put(2 - 1, 5);
    writer.put(static_cast<std::uint32_t>(sentLengths - 4), 4);
    for (int index = 0; index < sentLengths; ++index)
        writer.put(
            static_cast<std::uint32_t>(lengthLengths[static_cast<std::size_t>(lengthOrder[index])]),
            3);
    for (int length : allLengths) {
        const auto symbol = static_cast<std::size_t>(length);
        writer.put(lengthCodes[symbol], lengthLengths[symbol]);
    }
    for (std::uint8_t byte : data)
        writer.put(literalCodes[byte], literalLengths[byte]);
    writer.put(literalCodes[endOfBlock], literalLengths[endOfBlock]);
    writer.finish();
    const auto checksum = static_cast<std::uint32_t>(
        adler32_z(adler32(0, nullptr, 0), data.data(), static_cast<z_size_t>(data.size())));
    out.resize(static_cast<std::size_t>(writer.out - out.data()));
    appendBigEndian32(out, checksum);
}

void appendChunk(std::vector<std::uint8_t>& png, const char* type, const std::uint8_t* data,
                 std::size_t size) {
    appendBigEndian32(png, static_cast<std::uint32_t>(size));
    const std::size_t start = png.size();
    png.insert(png.end(), type, type + 4);
    if (size > 0) png.insert(png.end(), data, data + size);
    appendBigEndian32(png, chunkCrc(&png[start], 4 + size));
}

// The shortest decimal that reads back as exactly this double, never in
// exponent form: k/255 written here is k/255 again in any reader that
// parses doubles.
std::string exactDecimal(double value) {
    char text[64];
    std::to_chars_result result =
        std::to_chars(text, text + sizeof text, value, std::chars_format::fixed);
    return std::string(text, result.ptr);
}

// A level 0 to 255 as a fraction 0 to 1.
std::string unitLevel(int level) {
    return exactDecimal(level / 255.0);
}

std::string unitColour(const Colour& colour) {
    return unitLevel(colour.red) + " " + unitLevel(colour.green) + " " + unitLevel(colour.blue);
}

std::string jsonString(const std::string& text) {
    std::string quoted = "\"";
    for (char character : text) {
        if (character == '"' || character == '\\') {
            quoted += '\\';
            quoted += character;
        } else if (static_cast<unsigned char>(character) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x",
                          static_cast<unsigned>(static_cast<unsigned char>(character)));
            quoted += escape;
        } else {
            quoted += character;
        }
    }
    return quoted + "\"";
}

}  // namespace

bool encodePng(const std::uint8_t* rgb, int width, int height, std::vector<std::uint8_t>& png) {
    const std::size_t rowBytes = 3 * static_cast<std::size_t>(width);
    const std::size_t rows = static_cast<std::size_t>(height);
    // The Sub filter on every row (each byte less the one a pixel before):
    // a per-row trial of the five filters took half the time and, on
    // palette-coloured frames, gave larger files. Kept per thread, as jobs
    // encode in parallel.
    static thread_local std::vector<std::uint8_t> filtered;
    filtered.resize(rows * (rowBytes + 1));
    for (std::size_t row = 0; row < rows; ++row) {
        const std::uint8_t* in = rgb + row * rowBytes;
        std::uint8_t* out = &filtered[row * (rowBytes + 1)];
        out[0] = 1;
        for (std::size_t index = 0; index < rowBytes && index < 3; ++index)
            out[1 + index] = in[index];
        for (std::size_t index = 3; index < rowBytes; ++index)
            out[1 + index] = static_cast<std::uint8_t>(in[index] - in[index - 3]);
    }
    png.clear();
    png.insert(png.end(), pngSignature, pngSignature + sizeof pngSignature);
    std::uint8_t header[13] = {0, 0, 0, 0, 0, 0, 0, 0, 8, 2, 0, 0, 0};  // 8-bit RGB
    putBigEndian32(header, static_cast<std::uint32_t>(width));
    putBigEndian32(header + 4, static_cast<std::uint32_t>(height));
    appendChunk(png, "IHDR", header, sizeof header);
    const std::size_t dataStart = png.size();
    png.insert(png.end(), {0, 0, 0, 0, 'I', 'D', 'A', 'T'});
    huffmanDeflate(filtered, png);
    const std::size_t compressed = png.size() - dataStart - 8;
    if (compressed > 0x7fffffffU) return false;
    putBigEndian32(&png[dataStart], static_cast<std::uint32_t>(compressed));
    appendBigEndian32(png, chunkCrc(&png[dataStart + 4], 4 + compressed));
    appendChunk(png, "IEND", nullptr, 0);
    return true;
}

std::string hexColour(const Colour& colour) {
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<unsigned>(colour.red),
                  static_cast<unsigned>(colour.green), static_cast<unsigned>(colour.blue));
    return text;
}

std::vector<std::uint8_t> swatchPixels(const Palette& palette, int height) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(entryCount) * 3 *
                                     static_cast<std::size_t>(height));
    for (int row = 0; row < height; ++row) {
        for (int entry = 0; entry < entryCount; ++entry) {
            std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(row) * entryCount + entry) * 3];
            pixel[0] = static_cast<std::uint8_t>(palette.colours[entry].red);
            pixel[1] = static_cast<std::uint8_t>(palette.colours[entry].green);
            pixel[2] = static_cast<std::uint8_t>(palette.colours[entry].blue);
        }
    }
    return pixels;
}

bool makeSwatch(const Palette& palette, std::vector<std::uint8_t>& png) {
    std::vector<std::uint8_t> pixels = swatchPixels(palette, swatchHeight);
    return encodePng(pixels.data(), entryCount, swatchHeight, png);
}

std::vector<std::uint8_t> makeCsv(const Palette& palette) {
    std::vector<std::uint8_t> bytes;
    appendText(bytes, "index,byte0,byte1,byte2,byte3,red,green,blue,hex\n");
    for (int entry = 0; entry < entryCount; ++entry) {
        const std::uint8_t* raw = entryBytes(palette, entry);
        const Colour& colour = palette.colours[entry];
        char line[80];
        std::snprintf(line, sizeof line, "%d,%u,%u,%u,%u,%d,%d,%d,%s\n", entry, unsigned{raw[0]},
                      unsigned{raw[1]}, unsigned{raw[2]}, unsigned{raw[3]}, colour.red,
                      colour.green, colour.blue, hexColour(colour).c_str());
        appendText(bytes, line);
    }
    return bytes;
}

std::vector<std::uint8_t> makeGimpPalette(const Palette& palette, const std::string& name) {
    std::vector<std::uint8_t> bytes;
    appendText(bytes, "GIMP Palette\nName: " + name + "\nColumns: " + std::to_string(gimpColumns) +
                          "\n#\n");
    for (int entry = 0; entry < entryCount; ++entry) {
        const Colour& colour = palette.colours[entry];
        char line[48];
        std::snprintf(line, sizeof line, "%3d %3d %3d\tIndex %d\n", colour.red, colour.green,
                      colour.blue, entry);
        appendText(bytes, line);
    }
    return bytes;
}

std::vector<std::uint8_t> makeImageJLut(const Palette& palette) {
    std::vector<std::uint8_t> bytes(colourTableSize);
    for (int entry = 0; entry < entryCount; ++entry) {
        bytes[entry] = static_cast<std::uint8_t>(palette.colours[entry].red);
        bytes[entryCount + entry] = static_cast<std::uint8_t>(palette.colours[entry].green);
        bytes[2 * entryCount + entry] = static_cast<std::uint8_t>(palette.colours[entry].blue);
    }
    return bytes;
}

std::vector<std::uint8_t> makeOpenCvTable(const Palette& palette) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(colourTableSize);
    for (const Colour& colour : palette.colours) {
        bytes.push_back(static_cast<std::uint8_t>(colour.blue));
        bytes.push_back(static_cast<std::uint8_t>(colour.green));
        bytes.push_back(static_cast<std::uint8_t>(colour.red));
    }
    return bytes;
}

std::vector<std::uint8_t> makeAdobeColourTable(const Palette& palette) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(colourTableSize);
    for (const Colour& colour : palette.colours) {
        bytes.push_back(static_cast<std::uint8_t>(colour.red));
        bytes.push_back(static_cast<std::uint8_t>(colour.green));
        bytes.push_back(static_cast<std::uint8_t>(colour.blue));
    }
    return bytes;
}

std::vector<std::uint8_t> makeJascPalette(const Palette& palette) {
    std::vector<std::uint8_t> bytes;
    appendText(bytes, "JASC-PAL\r\n0100\r\n" + std::to_string(entryCount) + "\r\n");
    for (const Colour& colour : palette.colours) {
        char line[24];
        std::snprintf(line, sizeof line, "%d %d %d\r\n", colour.red, colour.green, colour.blue);
        appendText(bytes, line);
    }
    return bytes;
}

std::vector<std::uint8_t> makeParaViewPreset(const Palette& palette, const std::string& name) {
    std::vector<std::uint8_t> bytes;
    appendText(bytes, "[\n  {\n    \"Name\": " + jsonString(name) +
                          ",\n    \"ColorSpace\": \"RGB\",\n    \"RGBPoints\": [\n");
    for (int entry = 0; entry < entryCount; ++entry) {
        const Colour& colour = palette.colours[entry];
        appendText(bytes, "      " + unitLevel(entry) + ", " + unitLevel(colour.red) + ", " +
                              unitLevel(colour.green) + ", " + unitLevel(colour.blue) +
                              (entry + 1 < entryCount ? ",\n" : "\n"));
    }
    appendText(bytes, "    ]\n  }\n]\n");
    return bytes;
}

std::vector<std::uint8_t> makeCubeLut(const Palette& palette, const std::string& name) {
    // The title is quoted: a quote in it would end it early.
    std::string title = name;
    for (char& character : title)
        if (character == '"') character = '\'';
    std::vector<std::uint8_t> bytes;
    appendText(bytes, "TITLE \"" + title + "\"\nLUT_1D_SIZE " + std::to_string(entryCount) + "\n");
    for (const Colour& colour : palette.colours)
        appendText(bytes, unitColour(colour) + "\n");
    return bytes;
}

std::vector<std::uint8_t> makeGimpGradient(const Palette& palette, const std::string& name) {
    std::vector<std::uint8_t> bytes;
    appendText(bytes,
               "GIMP Gradient\nName: " + name + "\n" + std::to_string(entryCount - 1) + "\n");
    // Left, middle, right, the two colours with their opacity, then linear
    // blending (0) in RGB (0). The right end of a segment is written as the
    // left end of the next, so they meet exactly.
    for (int entry = 0; entry + 1 < entryCount; ++entry) {
        std::string middle = exactDecimal((2 * entry + 1) / (2 * 255.0));
        appendText(bytes, unitLevel(entry) + " " + middle + " " + unitLevel(entry + 1) + " " +
                              unitColour(palette.colours[entry]) + " 1 " +
                              unitColour(palette.colours[entry + 1]) + " 1 0 0\n");
    }
    return bytes;
}
