/*
 * Encodes a palette into the byte layouts of other programs: text palettes, raw colour tables,
 * JSON and gradient files, and PNG swatches. Every encoder walks palette.colours in entry order
 * and builds its result in memory. The text formats share exactDecimal and unitLevel, so a level k
 * is written as the decimal closest to k/255.
 */
#include "formats.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

const int swatchHeight = 32;
const int gimpColumns = 16;
// Three bytes per entry, the size of the raw tables (ImageJ, OpenCV, Adobe).
const std::size_t colourTableSize = 3 * static_cast<std::size_t>(entryCount);

void appendText(std::vector<std::uint8_t>& bytes, const std::string& text) {
    bytes.insert(bytes.end(), text.begin(), text.end());
}

// The shortest decimal that reads back as exactly this double, never in
// exponent form: k/255 written here is k/255 again in any reader that
// parses doubles.
std::string exactDecimal(double value) {
    // 64 characters are ample in fixed form for values from 0 to 1.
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

// Three bytes an entry, red and blue in either order: the tables that
// OpenCV (blue first) and Adobe (red first) read.
std::vector<std::uint8_t> colourTriples(const Palette& palette, bool blueFirst) {
    std::vector<std::uint8_t> bytes;
    // Reserved once, since the loop appends three bytes for each entry.
    bytes.reserve(colourTableSize);
    for (const Colour& colour : palette.colours) {
        bytes.push_back(static_cast<std::uint8_t>(blueFirst ? colour.blue : colour.red));
        bytes.push_back(static_cast<std::uint8_t>(colour.green));
        bytes.push_back(static_cast<std::uint8_t>(blueFirst ? colour.red : colour.blue));
    }
    return bytes;
}

}  // namespace

std::string hexColour(const Colour& colour) {
    // "#rrggbb" plus the terminating NUL fills the 8 bytes exactly when each channel fits in two
    // hex digits.
    char text[8];
    std::snprintf(text, sizeof text, "#%02x%02x%02x", static_cast<unsigned>(colour.red),
                  static_cast<unsigned>(colour.green), static_cast<unsigned>(colour.blue));
    return text;
}

std::vector<std::uint8_t> swatchPixels(const Palette& palette, int height) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(entryCount) * 3 *
                                     static_cast<std::size_t>(height));
    // Row-major RGB: entry e on row r starts at byte (r * entryCount + e) * 3, and every row is
    // the same.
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
        // The four bytes as stored for the entry, before they were read as colours.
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
        // %3d right-aligns each channel in a column of three, as GIMP palette files are usually
        // laid out.
        std::snprintf(line, sizeof line, "%3d %3d %3d\tIndex %d\n", colour.red, colour.green,
                      colour.blue, entry);
        appendText(bytes, line);
    }
    return bytes;
}

std::vector<std::uint8_t> makeImageJLut(const Palette& palette) {
    // Planar layout: entry e's red is at e, its green at entryCount + e, and its blue at 2 *
    // entryCount + e.
    std::vector<std::uint8_t> bytes(colourTableSize);
    for (int entry = 0; entry < entryCount; ++entry) {
        bytes[entry] = static_cast<std::uint8_t>(palette.colours[entry].red);
        bytes[entryCount + entry] = static_cast<std::uint8_t>(palette.colours[entry].green);
        bytes[2 * entryCount + entry] = static_cast<std::uint8_t>(palette.colours[entry].blue);
    }
    return bytes;
}

std::vector<std::uint8_t> makeOpenCvTable(const Palette& palette) {
    return colourTriples(palette, true);
}

std::vector<std::uint8_t> makeAdobeColourTable(const Palette& palette) {
    return colourTriples(palette, false);
}

std::vector<std::uint8_t> makeJascPalette(const Palette& palette) {
    std::vector<std::uint8_t> bytes;
    // Lines end in CR LF here and below, as the JASC format is written.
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
        // Each point is x then r, g, b, with x = entry/255. The last point has no trailing comma,
        // which keeps the JSON valid.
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
    // Quotes become apostrophes rather than escapes, since the .cube title has no escape syntax.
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
    // The third header line is the segment count, one fewer than the entries.
    appendText(bytes,
               "GIMP Gradient\nName: " + name + "\n" + std::to_string(entryCount - 1) + "\n");
    // Left, middle, right, the two colours with their opacity, then linear
    // blending (0) in RGB (0). The right end of a segment is written as the
    // left end of the next, so they meet exactly.
    for (int entry = 0; entry + 1 < entryCount; ++entry) {
        // The midpoint of segment k lies at (2k+1)/510, halfway between k/255 and (k+1)/255. For k
        // = 0 it is 1/510.
        std::string middle = exactDecimal((2 * entry + 1) / (2 * 255.0));
        appendText(bytes, unitLevel(entry) + " " + middle + " " + unitLevel(entry + 1) + " " +
                              unitColour(palette.colours[entry]) + " 1 " +
                              unitColour(palette.colours[entry + 1]) + " 1 0 0\n");
    }
    return bytes;
}
