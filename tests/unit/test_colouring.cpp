// The colouring engine's stages, each property against a computation of
// its own written here from the rule's definition, in plain integers where
// the rule is exact: the linear rule's rounding, equalisation with its
// plateau, the narrowest span at the edges of the value range, a region's
// statistics, the damped rules' first frame, a curve's thresholds, and
// detail enhancement where its windows are flat or larger than the frame.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "colouring.h"
#include "colouring_stages.h"

namespace {

int failures = 0;

void check(bool condition, const std::string& what) {
    if (condition) return;
    std::printf("FAILED: %s\n", what.c_str());
    ++failures;
}

// A frame of its own samples, rows packed.
struct TestFrame {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    int bitDepth = 16;
    std::vector<std::uint16_t> wide;
    std::vector<std::uint8_t> narrow;

    unsigned at(std::uint32_t x, std::uint32_t y) const {
        const std::size_t index = static_cast<std::size_t>(y) * width + x;
        return bitDepth == 8 ? narrow[index] : wide[index];
    }
    thermpal_gray gray() const {
        thermpal_gray frame{};
        frame.pixels = bitDepth == 8 ? static_cast<const void*>(narrow.data()) : wide.data();
        frame.width = width;
        frame.height = height;
        frame.stride = static_cast<std::size_t>(width) * (bitDepth == 8 ? 1 : 2);
        frame.bit_depth = bitDepth;
        return frame;
    }
};

// Values from a small linear congruential generator, low to low + spread.
TestFrame noiseFrame(std::uint32_t width, std::uint32_t height, unsigned low, unsigned spread,
                     std::uint32_t seed) {
    TestFrame frame;
    frame.width = width;
    frame.height = height;
    for (std::uint32_t index = 0; index < width * height; ++index) {
        seed = seed * 1664525u + 1013904223u;
        frame.wide.push_back(static_cast<std::uint16_t>(low + (seed >> 8) % (spread + 1)));
    }
    return frame;
}

// A palette whose entry k is red k, so that an INDEX8 or RGB24 picture
// reads back as entries.
Palette rampPalette() {
    std::uint8_t bytes[THERMPAL_PALETTE_BYTES];
    for (int entry = 0; entry < THERMPAL_ENTRY_COUNT; ++entry) {
        const std::size_t at = 4 * static_cast<std::size_t>(entry);
        bytes[at] = static_cast<std::uint8_t>(255 - entry);
        bytes[at + 1] = static_cast<std::uint8_t>(entry / 2);
        bytes[at + 2] = static_cast<std::uint8_t>(entry);
        bytes[at + 3] = 0;
    }
    Palette palette;
    paletteFromBytes(bytes, ByteOrder::bgra, palette);
    return palette;
}

// The frame coloured as palette entries, one byte a pixel.
std::vector<std::uint8_t> entriesOf(const TestFrame& frame, const thermpal_options& options,
                                    AgcState* state, thermpal_range_used& used) {
    std::vector<std::uint8_t> entries(static_cast<std::size_t>(frame.width) * frame.height);
    thermpal_image image{};
    image.pixels = entries.data();
    image.size = entries.size();
    image.stride = frame.width;
    image.format = THERMPAL_INDEX8;
    colourView(frame.gray(), options, rampPalette(), state, image, used);
    return entries;
}

thermpal_options optionsOf(int range) {
    thermpal_options options;
    defaultOptions(options);
    options.range = range;
    return options;
}

// round-half-up(255 * (v - lo) / (hi - lo)) between lo and hi, 0 at and
// below lo, 255 at and above hi.
unsigned linearEntry(unsigned value, unsigned low, unsigned high) {
    if (value <= low) return 0;
    if (value >= high) return 255;
    const std::uint64_t above = value - low;
    const std::uint64_t span = high - low;
    return static_cast<unsigned>((510 * above + span) / (2 * span));
}

void linearTableRoundsHalfUp() {
    const unsigned limits[][2] = {{0, 1},     {7, 9},       {100, 355},     {100, 610},
                                  {0, 65535}, {1000, 1257}, {40000, 40003}, {5, 5}};
    for (const auto& pair : limits) {
        ValueMapping mapping;
        mapping.range = THERMPAL_RANGE_FIXED;
        mapping.low = static_cast<int>(pair[0]);
        mapping.high = static_cast<int>(pair[1]);
        mapping.first = mapping.low > 3 ? mapping.low - 3 : 0;
        mapping.last = mapping.high < 65535 ? mapping.high + 1 : 65535;
        std::vector<std::uint32_t> table(static_cast<std::size_t>(mapping.last - mapping.first) +
                                         1);
        colourTable(mapping, rampPalette(), THERMPAL_INDEX8, table.data());
        int wrong = 0;
        for (int value = mapping.first; value <= mapping.last; ++value) {
            std::uint8_t entry = 0;
            std::memcpy(&entry, &table[static_cast<std::size_t>(value - mapping.first)], 1);
            if (entry != linearEntry(static_cast<unsigned>(value), pair[0], pair[1])) ++wrong;
        }
        check(wrong == 0, "linear table " + std::to_string(pair[0]) + ".." +
                              std::to_string(pair[1]) + ": " + std::to_string(wrong) +
                              " values take another entry");
    }
}

// Equalisation as defined: counts clipped at the plateau, c(v) the clipped
// count at or below v, v takes round-half-up(255 * (c(v) - c(lowest)) /
// (total - c(lowest))); a flat histogram maps every value to entry 0.
void equalisationMatchesItsDefinition() {
    const TestFrame frames[] = {noiseFrame(37, 21, 3000, 40, 7), noiseFrame(16, 16, 0, 3, 11),
                                noiseFrame(9, 5, 500, 0, 3)};
    const std::uint32_t plateaus[] = {0, 1, 3, 12, 100000};  // 0: histeq
    for (const TestFrame& frame : frames)
        for (std::uint32_t plateau : plateaus) {
            thermpal_options options =
                optionsOf(plateau == 0 ? THERMPAL_RANGE_HISTEQ : THERMPAL_RANGE_PLATEAU);
            options.plateau = plateau;
            thermpal_range_used used{};
            const std::vector<std::uint8_t> entries = entriesOf(frame, options, nullptr, used);

            std::vector<std::uint64_t> counts(65536, 0);
            unsigned lowest = 65535;
            unsigned highest = 0;
            for (std::uint16_t value : frame.wide) {
                ++counts[value];
                lowest = std::min<unsigned>(lowest, value);
                highest = std::max<unsigned>(highest, value);
            }
            std::uint64_t total = 0;
            for (std::uint64_t& count : counts) {
                if (plateau != 0 && count > plateau) count = plateau;
                total += count;
            }
            std::vector<std::uint64_t> atOrBelow(65536, 0);
            std::uint64_t running = 0;
            for (std::size_t value = 0; value < counts.size(); ++value)
                atOrBelow[value] = running += counts[value];
            const std::uint64_t base = atOrBelow[lowest];
            const std::uint64_t span = total - base;
            int wrong = 0;
            for (std::size_t index = 0; index < frame.wide.size(); ++index) {
                const std::uint64_t above = atOrBelow[frame.wide[index]] - base;
                const std::uint64_t expected = span == 0 ? 0 : (510 * above + span) / (2 * span);
                if (entries[index] != expected) ++wrong;
            }
            const std::string name = std::to_string(frame.width) + "x" +
                                     std::to_string(frame.height) + ", plateau " +
                                     std::to_string(plateau);
            check(wrong == 0, "equalisation " + name + ": " + std::to_string(wrong) +
                                  " pixels take another entry");
            check(used.low == lowest && used.high == highest,
                  "equalisation " + name + ": the range used is not the frame's limits");
        }
}

// The narrowest span widens a range about its middle, then moves it back
// inside 0 to 65535 at either edge.
void minimumSpanWidensInsideTheValues() {
    struct Case {
        unsigned low, high, span;
        std::uint32_t expectedLow, expectedHigh;
    };
    const Case cases[] = {
        {1000, 1010, 100, 955, 1055},       // 90 more, 45 each side
        {1000, 1011, 100, 956, 1056},       // 89 more: the odd one above
        {10, 20, 100, 0, 100},              // past 0: moved up
        {65530, 65535, 100, 65435, 65535},  // past 65535: moved down
        {0, 65535, 65535, 0, 65535},        // already as wide
        {2000, 2500, 100, 2000, 2500},      // wider than the span: unchanged
    };
    for (const Case& test : cases) {
        TestFrame frame = noiseFrame(8, 4, test.low, test.high - test.low, 5);
        frame.wide[0] = static_cast<std::uint16_t>(test.low);
        frame.wide[1] = static_cast<std::uint16_t>(test.high);
        thermpal_options options = optionsOf(THERMPAL_RANGE_MINMAX);
        options.min_span = test.span;
        thermpal_range_used used{};
        entriesOf(frame, options, nullptr, used);
        check(used.low == test.expectedLow && used.high == test.expectedHigh,
              "min_span " + std::to_string(test.span) + " on " + std::to_string(test.low) + ".." +
                  std::to_string(test.high) + " gives " + std::to_string(used.low) + ".." +
                  std::to_string(used.high));
    }
}

// The rules look at the region alone: its limits and its histogram, with
// the frame around it holding the extremes.
void regionStatisticsSeeOnlyTheRegion() {
    TestFrame frame = noiseFrame(20, 12, 30000, 5000, 9);
    frame.wide[0] = 0;  // outside the region, both ends
    frame.wide.back() = 65535;
    thermpal_options options = optionsOf(THERMPAL_RANGE_PERCENTILE);
    options.percent = 10;
    options.roi_x = 4;
    options.roi_y = 3;
    options.roi_width = 11;
    options.roi_height = 7;
    std::vector<std::uint64_t> counts(65536, 0);
    unsigned lowest = 65535;
    unsigned highest = 0;
    for (std::uint32_t y = 3; y < 10; ++y)
        for (std::uint32_t x = 4; x < 15; ++x) {
            const unsigned value = frame.at(x, y);
            ++counts[value];
            lowest = std::min(lowest, value);
            highest = std::max(highest, value);
        }
    const thermpal_gray region = regionOf(frame.gray(), options);
    check(region.width == 11 && region.height == 7 && region.stride == frame.gray().stride,
          "region: its size and stride");

    RegionStatistics histogram;
    regionStatistics(region, optionsOf(THERMPAL_RANGE_HISTEQ), histogram);
    bool same = histogram.lowest == static_cast<int>(lowest) &&
                histogram.highest == static_cast<int>(highest) &&
                histogram.narrowCounts.size() == highest - lowest + 1;
    for (std::size_t offset = 0; same && offset < histogram.narrowCounts.size(); ++offset)
        same = histogram.narrowCounts[offset] == counts[lowest + offset];
    check(same, "region: the histogram of its pixels alone");

    RegionStatistics limits;
    regionStatistics(region, optionsOf(THERMPAL_RANGE_MINMAX), limits);
    check(limits.low == static_cast<int>(lowest) && limits.high == static_cast<int>(highest),
          "region: minmax's limits are its own");

    // percentile: of N pixels, floor(N * P / 200) clipped at each end; the
    // limits are the values at those ranks of the sorted pixels.
    std::vector<unsigned> sorted;
    for (std::uint32_t value = 0; value < 65536; ++value)
        sorted.insert(sorted.end(), counts[value], value);
    const std::size_t clipped = sorted.size() * 10 / 200;
    RegionStatistics percentile;
    regionStatistics(region, options, percentile);
    check(percentile.low == static_cast<int>(sorted[clipped]) &&
              percentile.high == static_cast<int>(sorted[sorted.size() - 1 - clipped]),
          "region: percentile's limits are its own sorted pixels'");
}

// With damping, a sequence's first frame is coloured exactly as the rule
// alone colours it, for every rule the AGC smooths; a later, different
// frame is not (the range moves only part of the way).
void dampingFirstFrameIsTheUndampedRule() {
    const int ranges[] = {THERMPAL_RANGE_MINMAX, THERMPAL_RANGE_PERCENTILE, THERMPAL_RANGE_HISTEQ,
                          THERMPAL_RANGE_PLATEAU};
    const TestFrame first = noiseFrame(31, 17, 20000, 3000, 21);
    const TestFrame second = noiseFrame(31, 17, 26000, 9000, 22);
    for (int range : ranges) {
        thermpal_options options = optionsOf(range);
        options.percent = 2;
        options.plateau = 2;
        options.damping = 0.8;
        options.min_span = 50;
        const std::string name = "damping, rule " + std::to_string(range);
        AgcState state;
        thermpal_range_used alone{};
        thermpal_range_used damped{};
        check(entriesOf(first, options, &state, damped) ==
                      entriesOf(first, options, nullptr, alone) &&
                  damped.low == alone.low && damped.high == alone.high &&
                  damped.range == alone.range,
              name + ": the first frame differs from the rule alone");
        check(entriesOf(second, options, &state, damped) !=
                  entriesOf(second, options, nullptr, alone),
              name + ": a later frame is coloured as if undamped");
        state.limitsStarted = false;
        state.mappingStarted = false;
        check(entriesOf(second, options, &state, damped) ==
                  entriesOf(second, options, nullptr, alone),
              name + ": a restarted sequence's first frame differs from the rule alone");
    }
}

// A ramp of five values under minmax takes the entries 0, 64, 128, 191
// and 255 (round-half-up(255 v / 4)), so the curve's thresholds are 1 for
// entries 1 to 64, 2 up to 128, 3 up to 191 and 4 up to 255; a flat frame
// reaches no entry above 0, and each threshold says "never" (65536).
void thresholdsOfSmallCurves() {
    TestFrame ramp;
    ramp.width = 5;
    ramp.height = 1;
    ramp.wide = {3, 0, 4, 1, 2};
    ValueMapping kept;
    std::vector<std::uint8_t> entries(5);
    thermpal_image image{entries.data(), entries.size(), 5, THERMPAL_INDEX8};
    thermpal_range_used used{};
    colourView(ramp.gray(), optionsOf(THERMPAL_RANGE_MINMAX), rampPalette(), nullptr, image, used,
               &kept);
    std::uint32_t thresholds[THERMPAL_CURVE_THRESHOLDS];
    curveThresholds(kept, thresholds);
    bool expected = true;
    for (int entry = 1; entry <= 255; ++entry) {
        const std::uint32_t value = entry <= 64 ? 1 : entry <= 128 ? 2 : entry <= 191 ? 3 : 4;
        expected = expected && thresholds[entry - 1] == value;
    }
    check(expected, "the thresholds of a five-value ramp under minmax");
    check(entries == std::vector<std::uint8_t>({191, 0, 255, 64, 128}),
          "the entries of a five-value ramp under minmax");

    TestFrame flat;
    flat.width = 2;
    flat.height = 2;
    flat.wide = {700, 700, 700, 700};
    entries.assign(4, 9);
    image = {entries.data(), entries.size(), 2, THERMPAL_INDEX8};
    colourView(flat.gray(), optionsOf(THERMPAL_RANGE_HISTEQ), rampPalette(), nullptr, image, used,
               &kept);
    curveThresholds(kept, thresholds);
    bool never = true;
    for (std::uint32_t threshold : thresholds)
        never = never && threshold == 65536;
    check(never && entries == std::vector<std::uint8_t>(4, 0),
          "a flat frame's curve reaches no entry above 0");
}

// Detail enhancement on frames whose every window is flat: no detail, so
// each pixel takes its base's entry pressed into the headroom,
// floor(h + e (255 - 2h) / 255 + 0.5); and on frames narrower and shorter
// than the window, every pixel in range whatever the radius.
void detailEnhancementOfFlatAndTinyFrames() {
    TestFrame flat;
    flat.width = 3;
    flat.height = 2;
    flat.wide.assign(6, 4000);
    thermpal_options options = optionsOf(THERMPAL_RANGE_FIXED);
    options.fixed_low = 3000;
    options.fixed_high = 5000;  // 4000 takes entry 128 (127.5 rounded up)
    options.dde_gain = 16;
    options.dde_radius = 32;
    options.dde_headroom = 10;
    thermpal_range_used used{};
    // 10 + 128 * 235 / 255 = 127.96...: entry 128.
    check(entriesOf(flat, options, nullptr, used) == std::vector<std::uint8_t>(6, 128),
          "a flat frame's detail is none, its base pressed into the headroom");
    options.range = THERMPAL_RANGE_MINMAX;  // flat: entry 0, pressed to h = 10
    check(entriesOf(flat, options, nullptr, used) == std::vector<std::uint8_t>(6, 10),
          "a flat frame under minmax takes the headroom's lowest entry");

    // A window larger than the frame is the whole frame for every pixel:
    // one mean and one weight, so the base rises with the value, and the
    // detail too; the entries rise with the values.
    options.dde_radius = 32;
    options.dde_edge = 5000;
    options.dde_headroom = 0;
    options.dde_gain = 0.01;
    for (const TestFrame& tiny :
         {noiseFrame(1, 7, 100, 60000, 5), noiseFrame(9, 1, 100, 60000, 9)}) {
        const std::vector<std::uint8_t> entries = entriesOf(tiny, options, nullptr, used);
        bool rising = true;
        for (std::size_t one = 0; one < entries.size(); ++one)
            for (std::size_t other = 0; other < entries.size(); ++other)
                if (tiny.wide[one] < tiny.wide[other])
                    rising = rising && entries[one] <= entries[other];
        check(rising && entries.front() != entries.back(),
              "detail enhancement of a " + std::to_string(tiny.width) + " x " +
                  std::to_string(tiny.height) + " frame under a larger window");
    }
}

}  // namespace

int main() {
    linearTableRoundsHalfUp();
    equalisationMatchesItsDefinition();
    minimumSpanWidensInsideTheValues();
    regionStatisticsSeeOnlyTheRegion();
    dampingFirstFrameIsTheUndampedRule();
    thresholdsOfSmallCurves();
    detailEnhancementOfFlatAndTinyFrames();
    std::printf("%d failure(s)\n", failures);
    return failures == 0 ? 0 : 1;
}
