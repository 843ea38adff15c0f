/*
 * Reads a palette file and decodes each four-byte entry into a Colour, with red and blue swapped
 * between the two byte orders. readPalette reads into a buffer one byte larger than a palette and
 * closes the file. Only an exact-size read reaches paletteFromBytes, which keeps the raw bytes
 * before decodeColours fills the colours from them.
 */
#include "palette.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "files.h"

const char* orderName(ByteOrder order) {
    return order == ByteOrder::bgra ? "bgra" : "rgba";
}

const char* orderDescription(ByteOrder order) {
    return order == ByteOrder::bgra ? "blue, green, red, reserved"
                                    : "red, green, blue, fourth byte";
}

bool parseByteOrder(const std::string& text, ByteOrder& order) {
    if (text == "bgra") {
        order = ByteOrder::bgra;
    } else if (text == "rgba") {
        order = ByteOrder::rgba;
    } else {
        return false;
    }
    return true;
}

const std::uint8_t* entryBytes(const Palette& palette, int entry) {
    return palette.raw + static_cast<std::size_t>(entry) * entrySize;
}

namespace {

void decodeColours(Palette& palette, ByteOrder order) {
    for (int entry = 0; entry < entryCount; ++entry) {
        const std::uint8_t* bytes = entryBytes(palette, entry);
        Colour& colour = palette.colours[entry];
        colour.green = bytes[1];
        // Green is byte 1 in both orders; bgra takes red from byte 2 and blue from byte 0, and
        // rgba the reverse.
        colour.red = order == ByteOrder::bgra ? bytes[2] : bytes[0];
        colour.blue = order == ByteOrder::bgra ? bytes[0] : bytes[2];
    }
}

}  // namespace

void paletteFromBytes(const std::uint8_t* bytes, ByteOrder order, Palette& palette) {
    std::memcpy(palette.raw, bytes, paletteSize);
    decodeColours(palette, order);
}

bool readPalette(const std::string& path, ByteOrder order, Palette& palette, std::string& error) {
    bool wrongSize = false;
    return readPalette(path, order, palette, error, wrongSize);
}

bool readPalette(const std::string& path, ByteOrder order, Palette& palette, std::string& error,
                 bool& wrongSize) {
    // Clearing wrongSize first leaves it false on every failure that is not a length mismatch.
    wrongSize = false;
    std::FILE* file = openForReading(path, error);
    if (file == nullptr) return false;
    // One byte more than a palette tells a longer file from an exact one.
    std::uint8_t buffer[paletteSize + 1];
    std::size_t length = std::fread(buffer, 1, sizeof buffer, file);
    bool readFailed = std::ferror(file) != 0;
    // errno is saved before fclose, which may change it.
    int readError = errno;
    std::fclose(file);
    // A read of nothing from a directory is reported as a directory rather than as an empty file.
    if (readFailed || (length == 0 && isDirectory(path))) {
        error = "cannot read '" + path +
                "': " + (readFailed ? systemMessage(readError) : std::string("it is a directory"));
        return false;
    }
    // Only a shorter read gives its exact length; a longer file is only known to exceed
    // paletteSize, since just one extra byte was read.
    if (length != paletteSize) {
        wrongSize = true;
        error = "'" + path + "' is " +
                (length > paletteSize ? std::string("longer than")
                                      : std::to_string(length) + " bytes, not") +
                " " + std::to_string(paletteSize) + " bytes";
        return false;
    }
    paletteFromBytes(buffer, order, palette);
    return true;
}
