// 32-bit floating-point TIFF, one sample a pixel: what numpy (tifffile,
// Pillow), ImageJ and GIS programs read as a picture of values.
#pragma once

#include <cstdint>
#include <vector>

// Little-endian, uncompressed, one strip; rows top to bottom, width values
// each. False when the picture would not fit a TIFF (4 GiB).
bool encodeFloatTiff(const float* values, int width, int height, std::vector<std::uint8_t>& tiff);
