/*
 * Checks the picture's size before reading it whole into memory, then chooses the decoder from the
 * opening bytes. Those are the PNG signature, or the JPEG start-of-image marker followed by the
 * next marker's 0xff.
 */
#include "pictures.h"

#include <cstring>

#include "png.h"

bool readColourPicture(ByteSource& source, ColourPicture& picture, std::string& error) {
    std::uint64_t size = 0;
    if (!sourceSize(source, size, error)) return false;
    if (size > pictureByteLimit) {
        error = source.name + " is " + std::to_string(size) + " bytes, more than the " +
                std::to_string(pictureByteLimit) + " a picture may have";
        return false;
    }
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(size));
    std::size_t got = 0;
    if (!readBytes(source, bytes.data(), bytes.size(), got, error)) return false;
    // Shrinking to the bytes actually read keeps the format checks below from looking at unread
    // zeros.
    bytes.resize(got);
    if (bytes.size() >= sizeof pngSignature &&
        std::memcmp(bytes.data(), pngSignature, sizeof pngSignature) == 0)
        return decodePngPicture(bytes, source.name, picture, error);
    if (bytes.size() >= 3 && bytes[0] == 0xff && bytes[1] == 0xd8 && bytes[2] == 0xff)
        return decodeJpegPicture(bytes, source.name, picture, error);
    error = source.name + " is neither a PNG nor a JPEG picture";
    return false;
}
