// Coloured pictures to read back to palette entries: PNG of any colour type
// (RGB, RGB with alpha, indexed, gray) and JPEG, baseline or progressive.
// Both are read as untrusted input: the size in the header is checked
// before any memory is taken for the pixels, and damage is refused in one
// sentence naming the file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "byte_source.h"

// The most pixels a picture may have (16 Mi, e.g. 4096 x 4096): reading one
// back takes about 35 bytes a pixel.
const std::uint64_t picturePixelLimit = std::uint64_t{1} << 24;
// The most bytes a picture's file may have; a longer one is refused unread.
const std::uint64_t pictureByteLimit = std::uint64_t{256} << 20;

// Red, green, blue bytes, rows top to bottom, no padding.
struct ColourPicture {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;
};

// Reads the whole picture from source (named as messages name it). False
// with a one-line reason.
bool readColourPicture(ByteSource& source, ColourPicture& picture, std::string& error);

// Each format's part, from the file's bytes (frame_png.cpp, picture_jpeg.cpp).
bool decodePngPicture(const std::vector<std::uint8_t>& bytes, const std::string& name,
                      ColourPicture& picture, std::string& error);
bool decodeJpegPicture(const std::vector<std::uint8_t>& bytes, const std::string& name,
                       ColourPicture& picture, std::string& error);
