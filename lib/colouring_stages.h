// The stages of colourView, in their order, each callable on its own (the
// unit tests do): the region's statistics, the AGC's mapping of values to
// palette entries, the table of packed colours, the pixels written.
#pragma once

#include <cstdint>
#include <vector>

#include "colouring.h"

// What a rule needs of the region: its limits, or its histogram.
struct RegionStatistics {
    int range = THERMPAL_RANGE_DIRECT;  // the rule, AUTO resolved by the bit depth
    int low = 0;                        // the rule's own limits (fixed, minmax, percentile)
    int high = 0;
    int lowest = 0;   // the region's lowest and highest value, where the rule took
    int highest = 0;  // them (minmax, histeq, plateau, any tail); else 0 and the largest sample
    // The counts of the values lowest to highest (percentile, histeq,
    // plateau): 32 bits wide unless the region has more pixels than that
    // holds, so that a histogram of many values stays in the cache.
    bool narrow = true;
    std::vector<std::uint32_t> narrowCounts;
    std::vector<std::uint64_t> wideCounts;
    // Information-based equalisation: the counts, lowest to highest, of the
    // pixels whose local detail reaches the threshold.
    std::vector<std::uint64_t> detailCounts;
};

// Which value takes which palette entry.
struct ValueMapping {
    int range = THERMPAL_RANGE_DIRECT;
    int low = 0;  // the values reported as mapping to entries 0 and 255
    int high = 0;
    bool linear = true;  // round-half-up(255 * (v - low) / (high - low)) between low and high
    // The values the table covers; every pixel's value is held inside them.
    int first = 0;
    int last = 0;
    // The equalising rules: the entry of every value from entriesFrom on.
    int entriesFrom = 0;
    std::vector<std::uint8_t> entries;
};

// The frame's region as a frame of its own (all four roi_ fields 0: the
// whole frame); the options' region must fit.
thermpal_gray regionOf(const thermpal_gray& frame, const thermpal_options& options);

// Stage one: the statistics of region (regionOf) that the options' rule needs.
void regionStatistics(const thermpal_gray& region, const thermpal_options& options,
                      RegionStatistics& statistics);

// Stage two: the values' entries, the histogram equalised (its counts are
// clipped at the plateau in place), the limits damped and widened to the
// narrowest span. Every allocation, table's included (sized first to last),
// comes before the state moves on.
void agcMapping(RegionStatistics& statistics, const thermpal_options& options, int bitDepth,
                AgcState* state, ValueMapping& mapping, std::vector<std::uint32_t>& table);

// The mapping's tone curve as THERMPAL_CURVE_THRESHOLDS thresholds: the
// smallest value taking entry k or above, 65536 when none does.
void curveThresholds(const ValueMapping& mapping, std::uint32_t* thresholds);

// Stage three: table[v - first] for v from first to last, each the colour
// of v's entry packed as the format's bytes (INDEX8: the entry itself).
void colourTable(const ValueMapping& mapping, const Palette& palette, int format,
                 std::uint32_t* table);

// Stage four: every pixel of the frame looked up in the table. coversFrame:
// first and last hold every value of the frame, so none need be held inside.
void writePixels(const thermpal_gray& frame, const std::uint32_t* table, int first, int last,
                 bool coversFrame, const thermpal_image& image);
