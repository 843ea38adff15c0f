#include "uncolour.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

const int cellBits = 3;  // cells of 8 x 8 x 8 colours
const int cellsPerSide = 256 >> cellBits;
const int cellCount = cellsPerSide * cellsPerSide * cellsPerSide;
const int cacheBits = 20;
const std::size_t cacheSlots = std::size_t{1} << cacheBits;
// Pixels ahead whose cache slot is fetched while this one is looked up: the
// slots lie far apart in memory, and waiting for each in turn costs more
// than the rest of the work.
const int prefetchDistance = 16;

// The weight of the chroma against the luma in the curve method's space.
// JPEG keeps a quarter of the chroma samples and quantises them about twice
// as coarsely as the luma; of 0.1, 0.2, 0.25, 0.35 and 0.5, a weight of
// 0.2 gave the smallest entry errors over the accuracy script's pictures.
const double chromaWeight = 0.2;
// Neighbours whose positions lie within this many entries of a pixel's own
// are averaged with it; further ones are across an edge.
const double neighbourBand = 2.5;
// A colour this close (in the curve space) to an entry's is that entry:
// lossless pictures are not averaged.
const double exactDistance = 0.5;

int cellOf(int red, int green, int blue) {
    return ((red >> cellBits) * cellsPerSide + (green >> cellBits)) * cellsPerSide +
           (blue >> cellBits);
}

// JPEG's own Y'CbCr (JFIF, full range), chroma weighed down.
void curvePoint(double red, double green, double blue, double point[3]) {
    point[0] = 0.299 * red + 0.587 * green + 0.114 * blue;
    point[1] = chromaWeight * (-0.168736 * red - 0.331264 * green + 0.5 * blue);
    point[2] = chromaWeight * (0.5 * red - 0.418688 * green - 0.081312 * blue);
}

double squared(double value) {
    return value * value;
}

// The point of segment k (entry k to k + 1) nearest to p: its fraction
// along the segment, and the squared distance.
double segmentDistance(const Uncolourer& uncolourer, int segment, const double point[3],
                       double& fraction) {
    const float* start = uncolourer.points[segment];
    const float* end = uncolourer.points[segment + 1];
    double along = 0;
    double length = 0;
    for (int axis = 0; axis < 3; ++axis) {
        const double step = static_cast<double>(end[axis]) - start[axis];
        along += (point[axis] - start[axis]) * step;
        length += step * step;
    }
    fraction = length > 0 ? std::clamp(along / length, 0.0, 1.0) : 0.0;
    double distance = 0;
    for (int axis = 0; axis < 3; ++axis)
        distance += squared(point[axis] - (start[axis] + fraction * (end[axis] - start[axis])));
    return distance;
}

// The segments that can be nearest to a colour of each cell: those whose
// distance from the cell's centre is within the cell's reach of the
// nearest one's (the space is linear in RGB, so every colour of a cell lies
// within reach of its centre).
void buildCurveCells(Uncolourer& uncolourer) {
    const double half = ((1 << cellBits) - 1) / 2.0;
    double reach = 0;
    for (int corner = 0; corner < 8; ++corner) {
        double offset[3];
        curvePoint(corner & 1 ? half : -half, corner & 2 ? half : -half, corner & 4 ? half : -half,
                   offset);
        reach = std::max(reach,
                         std::sqrt(squared(offset[0]) + squared(offset[1]) + squared(offset[2])));
    }
    std::vector<double> distances(entryCount - 1);
    for (int cell = 0; cell < cellCount; ++cell) {
        const int red = (cell / (cellsPerSide * cellsPerSide)) << cellBits;
        const int green = (cell / cellsPerSide % cellsPerSide) << cellBits;
        const int blue = (cell % cellsPerSide) << cellBits;
        double centre[3];
        curvePoint(red + half, green + half, blue + half, centre);
        double nearest = std::numeric_limits<double>::infinity();
        for (int segment = 0; segment < entryCount - 1; ++segment) {
            double fraction = 0;
            distances[segment] = std::sqrt(segmentDistance(uncolourer, segment, centre, fraction));
            nearest = std::min(nearest, distances[segment]);
        }
        uncolourer.cellStart[cell] = static_cast<std::uint32_t>(uncolourer.candidates.size());
        for (int segment = 0; segment < entryCount - 1; ++segment)
            if (distances[segment] <= nearest + 2 * reach + 1e-6)
                uncolourer.candidates.push_back(static_cast<std::uint8_t>(segment));
    }
    uncolourer.cellStart[cellCount] = static_cast<std::uint32_t>(uncolourer.candidates.size());
}

// The cube roots CIELAB takes of X, Y and Z (each over its white), from a
// colour's L*, a* and b*.
void labRoots(const Lab& lab, double roots[3]) {
    roots[1] = (lab.lightness + 16) / 116;
    roots[0] = roots[1] + lab.a / 500;
    roots[2] = roots[1] - lab.b / 200;
}

// The entries that can be nearest in CIELAB to a colour of each cell. X, Y
// and Z grow with each of red, green and blue, and so do their cube roots:
// a cell's colours have roots between those of its darkest and its
// brightest corner, and L*, a*, b* within the box those bounds give. An
// entry is a candidate when its nearest distance to that box is no more
// than the farthest distance of the entry nearest to the box.
void buildLabCells(Uncolourer& uncolourer) {
    const int last = (1 << cellBits) - 1;
    std::vector<double> nearestDistance(entryCount);
    for (int cell = 0; cell < cellCount; ++cell) {
        const int red = (cell / (cellsPerSide * cellsPerSide)) << cellBits;
        const int green = (cell / cellsPerSide % cellsPerSide) << cellBits;
        const int blue = (cell % cellsPerSide) << cellBits;
        double low[3];
        double high[3];
        labRoots(labFromSrgb(Colour{red, green, blue}), low);
        labRoots(labFromSrgb(Colour{red + last, green + last, blue + last}), high);
        const double boxLow[3] = {116 * low[1] - 16, 500 * (low[0] - high[1]),
                                  200 * (low[1] - high[2])};
        const double boxHigh[3] = {116 * high[1] - 16, 500 * (high[0] - low[1]),
                                   200 * (high[1] - low[2])};
        double bestFarthest = std::numeric_limits<double>::infinity();
        for (int entry = 0; entry < entryCount; ++entry) {
            const Lab& lab = uncolourer.labs[entry];
            const double value[3] = {lab.lightness, lab.a, lab.b};
            double nearest = 0;
            double farthest = 0;
            for (int axis = 0; axis < 3; ++axis) {
                const double below = boxLow[axis] - value[axis];
                const double above = value[axis] - boxHigh[axis];
                nearest += squared(std::max({below, above, 0.0}));
                farthest += squared(std::max(std::abs(below), std::abs(above)));
            }
            nearestDistance[entry] = nearest;
            bestFarthest = std::min(bestFarthest, farthest);
        }
        uncolourer.cellStart[cell] = static_cast<std::uint32_t>(uncolourer.candidates.size());
        for (int entry = 0; entry < entryCount; ++entry)
            if (nearestDistance[entry] <= bestFarthest * (1 + 1e-9) + 1e-9)
                uncolourer.candidates.push_back(static_cast<std::uint8_t>(entry));
    }
    uncolourer.cellStart[cellCount] = static_cast<std::uint32_t>(uncolourer.candidates.size());
}

float distanceToEntry(const Uncolourer& uncolourer, const Lab& lab, int entry) {
    if (entry < 0 || entry >= entryCount) return std::numeric_limits<float>::infinity();
    return static_cast<float>(ciede2000(lab, uncolourer.labs[entry]));
}

// A colour's answer, worked out in full.
void answerColour(const Uncolourer& uncolourer, int red, int green, int blue,
                  ColourAnswer& answer) {
    const int cell = cellOf(red, green, blue);
    const std::uint8_t* first = uncolourer.candidates.data() + uncolourer.cellStart[cell];
    const std::uint8_t* end = uncolourer.candidates.data() + uncolourer.cellStart[cell + 1];
    const Lab lab = labFromSrgb(Colour{red, green, blue});
    int entry = 0;
    double position = 0;
    bool exact = false;
    if (uncolourer.method == UncolourMethod::nearest) {
        double best = std::numeric_limits<double>::infinity();
        for (const std::uint8_t* candidate = first; candidate != end; ++candidate) {
            const Lab& other = uncolourer.labs[*candidate];
            const double distance = squared(lab.lightness - other.lightness) +
                                    squared(lab.a - other.a) + squared(lab.b - other.b);
            if (distance < best || (distance == best && *candidate < entry)) {
                best = distance;
                entry = *candidate;
            }
        }
        position = entry;
    } else {
        double point[3];
        curvePoint(red, green, blue, point);
        double best = std::numeric_limits<double>::infinity();
        for (const std::uint8_t* candidate = first; candidate != end; ++candidate) {
            double fraction = 0;
            const double distance = segmentDistance(uncolourer, *candidate, point, fraction);
            if (distance < best) {
                best = distance;
                position = *candidate + fraction;
            }
        }
        entry = static_cast<int>(std::lround(position));
        double atEntry = 0;
        for (int axis = 0; axis < 3; ++axis)
            atEntry += squared(point[axis] - uncolourer.points[entry][axis]);
        exact = atEntry <= exactDistance * exactDistance;
    }
    answer.key = 0x1000000u | static_cast<std::uint32_t>(red << 16 | green << 8 | blue);
    answer.position = static_cast<std::uint16_t>(std::lround(position * 256));
    answer.entry = static_cast<std::uint8_t>(entry);
    for (int offset = -1; offset <= 1; ++offset)
        answer.distances[offset + 1] = distanceToEntry(uncolourer, lab, entry + offset);
    answer.off = answer.distances[1] > uncolourer.offPalette ? 1 : exact ? 2 : 0;
}

std::uint32_t colourKey(int red, int green, int blue) {
    return 0x1000000u | static_cast<std::uint32_t>(red << 16 | green << 8 | blue);
}

std::size_t cacheSlot(std::uint32_t key) {
    return (key * 2654435761u) >> (32 - cacheBits);
}

const ColourAnswer& lookUp(Uncolourer& uncolourer, int red, int green, int blue) {
    const std::uint32_t key = colourKey(red, green, blue);
    ColourAnswer& slot = uncolourer.cache[cacheSlot(key)];
    if (slot.key != key) answerColour(uncolourer, red, green, blue, slot);
    return slot;
}

template <typename Row>
Row* rowAt(Row* first, std::size_t stride, int row) {
    return reinterpret_cast<Row*>(reinterpret_cast<std::uint8_t*>(first) +
                                  stride * static_cast<std::size_t>(row));
}

// Marks, in the positions, a pixel off the palette: far from any position.
const float offPosition = -1000.0f;

// The curve method's second look: each pixel takes the mean position of
// its 3 x 3 neighbours on the same stretch of the palette. Rows of positions
// have a border of one off-palette pixel at each end, and the rows above the
// first and below the last are off-palette rows, so that every pixel has
// eight neighbours; a row is averaged in one loop the compiler vectorises.
// Adds a neighbour's position when it lies within the band of the centre's.
void addNear(float position, float centre, float& sum, float& count) {
    const float near =
        std::abs(position - centre) <= static_cast<float>(neighbourBand) ? 1.0f : 0.0f;
    sum += near * position;
    count += near;
}

void averageRow(const float* above, const float* middle, const float* below, std::size_t width,
                float* halfUp) {
    for (std::size_t x = 0; x < width; ++x) {
        const float centre = middle[x + 1];
        float sum = 0;
        float count = 0;
        addNear(above[x], centre, sum, count);
        addNear(above[x + 1], centre, sum, count);
        addNear(above[x + 2], centre, sum, count);
        addNear(middle[x], centre, sum, count);
        addNear(centre, centre, sum, count);
        addNear(middle[x + 2], centre, sum, count);
        addNear(below[x], centre, sum, count);
        addNear(below[x + 1], centre, sum, count);
        addNear(below[x + 2], centre, sum, count);
        // The mean and a half: positions are 0 to 255, so the whole part of
        // this is the mean rounded (a call to round would keep the loop from
        // being vectorised).
        halfUp[x] = sum / count + 0.5f;
    }
}

}  // namespace

void buildUncolourer(const Palette& palette, UncolourMethod method, double offPalette,
                     Uncolourer& uncolourer) {
    uncolourer.palette = palette;
    uncolourer.method = method;
    uncolourer.offPalette = offPalette;
    for (int entry = 0; entry < entryCount; ++entry) {
        const Colour& colour = palette.colours[entry];
        uncolourer.labs[entry] = labFromSrgb(colour);
        double point[3];
        curvePoint(colour.red, colour.green, colour.blue, point);
        for (int axis = 0; axis < 3; ++axis)
            uncolourer.points[entry][axis] = static_cast<float>(point[axis]);
    }
    uncolourer.cellStart.assign(cellCount + 1, 0);
    uncolourer.candidates.clear();
    if (method == UncolourMethod::nearest)
        buildLabCells(uncolourer);
    else
        buildCurveCells(uncolourer);
    uncolourer.cache.assign(cacheSlots, ColourAnswer{});
}

namespace {

// A row of the outputs; null where the output is not asked for.
struct OutputRow {
    std::uint8_t* entries = nullptr;
    float* distances = nullptr;
    std::uint8_t* mask = nullptr;
};

OutputRow outputRow(const UncolourOutput& output, int y) {
    OutputRow row;
    if (output.entries) row.entries = rowAt(output.entries, output.entriesStride, y);
    if (output.distances) row.distances = rowAt(output.distances, output.distancesStride, y);
    if (output.mask) row.mask = rowAt(output.mask, output.maskStride, y);
    return row;
}

// Writes a pixel's entry, its distance to that entry, which may be a
// neighbour of the colour's own once the neighbours are averaged, and
// whether that is off the palette.
void writePixel(const Uncolourer& uncolourer, const ColourAnswer& answer, int entry,
                const OutputRow& row, int x) {
    if (row.entries) row.entries[x] = static_cast<std::uint8_t>(entry);
    if (!row.distances && !row.mask) return;
    const int offset = entry - answer.entry;
    float distance = 0;
    if (offset >= -1 && offset <= 1) {
        distance = answer.distances[offset + 1];
    } else {
        const std::uint32_t colour = answer.key;
        const Lab lab = labFromSrgb(Colour{static_cast<int>(colour >> 16 & 0xff),
                                           static_cast<int>(colour >> 8 & 0xff),
                                           static_cast<int>(colour & 0xff)});
        distance = distanceToEntry(uncolourer, lab, entry);
    }
    if (row.distances) row.distances[x] = distance;
    if (row.mask) row.mask[x] = distance > uncolourer.offPalette ? 1 : 0;
}

}  // namespace

void uncolourPicture(Uncolourer& uncolourer, const PictureView& picture,
                     const UncolourOutput& output) {
    const auto width = static_cast<std::size_t>(picture.width);
    const bool averaged = uncolourer.method == UncolourMethod::curve;
    const std::size_t paddedWidth = width + 2;
    // The curve method finishes a row once the row below it is looked up:
    // three rows of answers and positions are kept, and an off-palette row
    // stands above the first and below the last.
    if (averaged) {
        uncolourer.answerRows.resize(3 * width);
        uncolourer.averagedHalfUp.resize(width);
        uncolourer.positions.assign(4 * paddedWidth, offPosition);
    }
    const float* offRow = uncolourer.positions.data() + 3 * paddedWidth;
    auto positionsOf = [&](int y) {
        return uncolourer.positions.data() + static_cast<std::size_t>(y % 3) * paddedWidth;
    };
    auto answersOf = [&](int y) {
        return uncolourer.answerRows.data() + static_cast<std::size_t>(y % 3) * width;
    };
    auto finishRow = [&](int y) {
        averageRow(y > 0 ? positionsOf(y - 1) : offRow, positionsOf(y),
                   y + 1 < picture.height ? positionsOf(y + 1) : offRow, width,
                   uncolourer.averagedHalfUp.data());
        const ColourAnswer* answers = answersOf(y);
        const OutputRow row = outputRow(output, y);
        for (int x = 0; x < picture.width; ++x) {
            const ColourAnswer& answer = answers[x];
            // A colour off the palette, or an entry's own, keeps its entry.
            const int entry =
                answer.off == 0
                    ? std::min(
                          static_cast<int>(uncolourer.averagedHalfUp[static_cast<std::size_t>(x)]),
                          entryCount - 1)
                    : answer.entry;
            writePixel(uncolourer, answer, entry, row, x);
        }
    };
    for (int y = 0; y < picture.height; ++y) {
        const std::uint8_t* pixels = picture.pixels + picture.stride * static_cast<std::size_t>(y);
        ColourAnswer* answers = averaged ? answersOf(y) : nullptr;
        float* positions = averaged ? positionsOf(y) + 1 : nullptr;
        const OutputRow row = averaged ? OutputRow{} : outputRow(output, y);
        for (int x = 0; x < picture.width; ++x) {
            const std::uint8_t* pixel = pixels + static_cast<std::size_t>(x) * picture.pixelBytes;
            if (x + prefetchDistance < picture.width) {
                const std::uint8_t* ahead =
                    pixel + static_cast<std::size_t>(prefetchDistance) *
                                static_cast<std::size_t>(picture.pixelBytes);
                __builtin_prefetch(&uncolourer.cache[cacheSlot(
                    colourKey(ahead[picture.redOffset], ahead[picture.greenOffset],
                              ahead[picture.blueOffset]))]);
            }
            const ColourAnswer& answer =
                lookUp(uncolourer, pixel[picture.redOffset], pixel[picture.greenOffset],
                       pixel[picture.blueOffset]);
            if (!averaged) {
                writePixel(uncolourer, answer, answer.entry, row, x);
                continue;
            }
            answers[x] = answer;
            positions[x] =
                answer.off == 1 ? offPosition : static_cast<float>(answer.position) / 256.0f;
        }
        if (averaged && y > 0) finishRow(y - 1);
    }
    if (averaged) finishRow(picture.height - 1);
}

Invertibility paletteInvertibility(const Palette& palette) {
    Invertibility found;
    Lab labs[entryCount];
    for (int entry = 0; entry < entryCount; ++entry)
        labs[entry] = labFromSrgb(palette.colours[entry]);
    found.closestDeltaE = std::numeric_limits<double>::infinity();
    for (int first = 0; first < entryCount; ++first)
        for (int second = first + 1; second < entryCount; ++second) {
            const Colour& a = palette.colours[first];
            const Colour& b = palette.colours[second];
            if (a.red == b.red && a.green == b.green && a.blue == b.blue) {
                if (found.identicalPairs++ == 0) {
                    found.firstIdentical = first;
                    found.secondIdentical = second;
                }
            }
            if (second - first <= 8) continue;
            const double distance = ciede2000(labs[first], labs[second]);
            if (distance < found.closestDeltaE) {
                found.closestDeltaE = distance;
                found.closestFirst = first;
                found.closestSecond = second;
            }
        }
    return found;
}
