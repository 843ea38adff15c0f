// The palette in the formats other programs read, each made in memory; the
// commands save them through files.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "palette.h"

struct libdeflate_compressor;
struct FreeCompressor {
    void operator()(libdeflate_compressor* compressor) const;
};

void putBigEndian32(std::uint8_t* bytes, std::uint32_t value);

// A PNG chunk at chunk: length, type, data (already in place when data is
// chunk + 8), and the CRC-32 of type and data. Returns its size.
std::size_t putPngChunk(std::uint8_t* chunk, const char* type, const std::uint8_t* data,
                        std::size_t length);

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

// RGB pixels of a strip, entry k filling column k, the given rows high.
std::vector<std::uint8_t> swatchPixels(const Palette& palette, int height);

// 256 x 32 PNG swatch. The fourth byte is left out: in the bitmap layout it
// is reserved, not an opacity.
bool makeSwatch(const Palette& palette, std::vector<std::uint8_t>& png);
// index, the four raw bytes, red, green, blue, #rrggbb.
std::vector<std::uint8_t> makeCsv(const Palette& palette);
// GIMP palette named name.
std::vector<std::uint8_t> makeGimpPalette(const Palette& palette, const std::string& name);
// ImageJ's raw LUT: all reds, then all greens, then all blues.
std::vector<std::uint8_t> makeImageJLut(const Palette& palette);
// OpenCV's applyColorMap table: blue, green, red per entry (256 x 1 CV_8UC3).
std::vector<std::uint8_t> makeOpenCvTable(const Palette& palette);

// Adobe Color Table in its plain 768-byte form: red, green, blue per entry,
// with no trailer, which every reader accepts.
std::vector<std::uint8_t> makeAdobeColourTable(const Palette& palette);
// JASC-PAL: "JASC-PAL", "0100", "256", then "R G B" per entry, CR LF line ends.
std::vector<std::uint8_t> makeJascPalette(const Palette& palette);
// ParaView colour-map preset file named name: a JSON array of one preset,
// entry k at x = k/255, colours 0 to 1.
std::vector<std::uint8_t> makeParaViewPreset(const Palette& palette, const std::string& name);
// 1D .cube LUT of 256 entries titled name, colours 0 to 1.
std::vector<std::uint8_t> makeCubeLut(const Palette& palette, const std::string& name);
// GIMP gradient named name: 255 linear RGB segments, segment k from entry k
// at k/255 to entry k+1 at (k+1)/255, so that sampling it at k/255, as the
// Gradient Map does for gray level k, gives entry k exactly.
std::vector<std::uint8_t> makeGimpGradient(const Palette& palette, const std::string& name);
// PNG plot of the red, green, blue and L* curves over the entries, with the
// palette as a strip beneath (curves.cpp). False when the encoder fails.
bool makeCurvesPlot(const Palette& palette, std::vector<std::uint8_t>& png);

// "#rrggbb".
std::string hexColour(const Colour& colour);
