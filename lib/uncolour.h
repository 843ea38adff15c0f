// The way back from a coloured picture to palette entries: per pixel the
// entry, the CIEDE2000 distance to that entry's colour, and whether the
// pixel is off the palette (text, a crosshair, a scale bar drawn over it).
//
// Two methods. nearest: the entry whose colour is nearest in CIELAB
// (Euclidean), exactly. curve: built for JPEG pictures, whose chroma is
// halved in resolution and quantised far more coarsely than their luma: the
// colour is projected onto the palette's curve (the segments between
// neighbouring entries) in JPEG's own Y'CbCr with the chroma weighed down,
// and the sub-entry positions of the neighbouring pixels that lie on the
// same stretch of the palette are averaged.
//
// Both look colours up through a table built once per uncolourer: the
// colour cube cut into cells of 8 x 8 x 8, each with the few entries (or
// segments) that can be nearest to any colour inside it, and a cache of the
// colours already seen.
#pragma once

#include <cstdint>
#include <vector>

#include "colour.h"
#include "palette.h"

enum class UncolourMethod { curve, nearest };

// The CIEDE2000 distance to the chosen entry above which a pixel is off
// the palette, unless the caller gives another.
const double defaultOffPalette = 10.0;

// A colour's answer, kept in the cache: its position on the palette
// (entry * 256 for nearest), whether it is off the palette, and its
// CIEDE2000 distance to the entries around that position.
struct ColourAnswer {
    std::uint32_t key = 0;  // 0x1000000 | the colour, 0 when the slot is empty
    std::uint16_t position = 0;
    std::uint8_t entry = 0;  // the position rounded
    std::uint8_t off = 0;
    float distances[3] = {0, 0, 0};  // to entry - 1, entry, entry + 1
};

struct Uncolourer {
    Palette palette;
    UncolourMethod method = UncolourMethod::curve;
    double offPalette = defaultOffPalette;
    Lab labs[entryCount];
    float points[entryCount][3];  // the entries in the curve method's space
    // Per cell of the colour cube, its candidates: entries (nearest) or
    // segments from entry k to k + 1 (curve), in candidates[cellStart[cell]
    // .. cellStart[cell + 1]).
    std::vector<std::uint32_t> cellStart;
    std::vector<std::uint8_t> candidates;
    std::vector<ColourAnswer> cache;
    // The curve method's rows, kept so that picture after picture allocates
    // nothing: three rows of answers and of positions (each with an
    // off-palette pixel at either end, and an off-palette row besides), and
    // a row's averaged positions, plus a half.
    std::vector<ColourAnswer> answerRows;
    std::vector<float> positions;
    std::vector<float> averagedHalfUp;
};

// Builds the tables for a palette. Throws std::bad_alloc only.
void buildUncolourer(const Palette& palette, UncolourMethod method, double offPalette,
                     Uncolourer& uncolourer);

// The pixels of a picture as red, green, blue bytes at these offsets of a
// pixel of pixelBytes bytes.
struct PictureView {
    const std::uint8_t* pixels = nullptr;
    int width = 0;
    int height = 0;
    std::size_t stride = 0;
    int pixelBytes = 3;
    int redOffset = 0;
    int greenOffset = 1;
    int blueOffset = 2;
};

// Where the answers go; any pointer may be null. Strides in bytes.
struct UncolourOutput {
    std::uint8_t* entries = nullptr;
    std::size_t entriesStride = 0;
    float* distances = nullptr;
    std::size_t distancesStride = 0;
    std::uint8_t* mask = nullptr;
    std::size_t maskStride = 0;
};

// Reads a picture back. Throws std::bad_alloc only, before any output is
// written.
void uncolourPicture(Uncolourer& uncolourer, const PictureView& picture,
                     const UncolourOutput& output);

// How well a palette can be read back.
struct Invertibility {
    double closestDeltaE = 0;  // smallest CIEDE2000 between entries more than 8 apart
    int closestFirst = 0;
    int closestSecond = 0;
    int identicalPairs = 0;  // pairs of entries of the same colour
    int firstIdentical = -1;
    int secondIdentical = -1;
};

// Below this, two entries far apart may be taken for each other in a
// picture saved as JPEG, whose noise is 1 to 4 in CIEDE2000.
const double ambiguousDeltaE = 3.0;

Invertibility paletteInvertibility(const Palette& palette);
