#include "colouring.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>

namespace {

const int valueCount = 65536;
const int lastValue = valueCount - 1;
const int lastEntry = entryCount - 1;

}  // namespace

bool parseWholeNumber(const std::string& text, std::uint64_t largest, std::uint64_t& number) {
    if (text.empty() || text.size() > 10) return false;
    number = 0;
    for (char digit : text) {
        if (digit < '0' || digit > '9') return false;
        number = number * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    return number <= largest;
}

bool parseDecimal(const std::string& text, double& number) {
    std::size_t points = std::count(text.begin(), text.end(), '.');
    bool digitsOnly = std::all_of(text.begin(), text.end(), [](char letter) {
        return letter == '.' || (letter >= '0' && letter <= '9');
    });
    if (text.empty() || points > 1 || !digitsOnly || text == ".") return false;
    number = std::strtod(text.c_str(), nullptr);
    return true;
}

bool parseRangeRule(const std::string& text, RangeRule& rule, std::string& error) {
    rule = RangeRule();
    std::size_t equals = text.find('=');
    std::string name = text.substr(0, equals);
    std::string value = equals == std::string::npos ? std::string() : text.substr(equals + 1);
    bool hasValue = equals != std::string::npos;
    if (name == "minmax" && !hasValue) {
        rule.kind = RangeKind::minmax;
        return true;
    }
    if (name == "histeq" && !hasValue) {
        rule.kind = RangeKind::histeq;
        return true;
    }
    if (name == "percentile") {
        rule.kind = RangeKind::percentile;
        rule.percentText = hasValue ? value : "0.35";
        if (parseDecimal(rule.percentText, rule.percent) && rule.percent < 100) return true;
        error = "--range percentile=" + value + ": give a percentage from 0 to below 100";
        return false;
    }
    if (name == "fixed") {
        std::size_t colon = value.find(':');
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        if (colon != std::string::npos && parseWholeNumber(value.substr(0, colon), 65535, low) &&
            parseWholeNumber(value.substr(colon + 1), 65535, high) && low < high) {
            rule.kind = RangeKind::fixed;
            rule.low = static_cast<int>(low);
            rule.high = static_cast<int>(high);
            return true;
        }
        error = "--range " + text + ": give fixed=LO:HI, whole numbers 0 to 65535 with LO below HI";
        return false;
    }
    if (name == "plateau") {
        std::uint64_t ceiling = 0;
        if (parseWholeNumber(value, UINT32_MAX, ceiling) && ceiling >= 1) {
            rule.kind = RangeKind::plateau;
            rule.plateau = static_cast<std::uint32_t>(ceiling);
            return true;
        }
        error = "--range " + text + ": give plateau=N, a whole number of pixels from 1";
        return false;
    }
    error = "unknown --range '" + text +
            "' (use minmax, percentile[=P], fixed=LO:HI, histeq or plateau=N)";
    return false;
}

namespace {

// The rule's statistics are taken from the region's rows alone.
template <typename Sample>
const std::uint8_t* regionRow(const GrayView& frame, const Region& region, std::uint32_t row) {
    return frame.pixels + (static_cast<std::size_t>(region.y) + row) * frame.stride +
           static_cast<std::size_t>(region.x) * sizeof(Sample);
}

template <typename Sample>
Sample sampleAt(const std::uint8_t* row, std::uint32_t column) {
    Sample sample;
    std::memcpy(&sample, row + static_cast<std::size_t>(column) * sizeof(Sample), sizeof sample);
    return sample;
}

template <typename Sample>
void regionLimits(const GrayView& frame, const Region& region, int& low, int& high) {
    Sample lowest = std::numeric_limits<Sample>::max();
    Sample highest = 0;
    for (std::uint32_t row = 0; row < region.height; ++row) {
        const std::uint8_t* samples = regionRow<Sample>(frame, region, row);
        for (std::uint32_t column = 0; column < region.width; ++column) {
            const Sample sample = sampleAt<Sample>(samples, column);
            lowest = std::min(lowest, sample);
            highest = std::max(highest, sample);
        }
    }
    low = lowest;
    high = highest;
}

// counts[v - low] is the number of the region's pixels of value v, for v
// from low to high, the region's own limits.
template <typename Sample, typename Count>
void regionHistogram(const GrayView& frame, const Region& region, int low,
                     std::vector<Count>& counts) {
    // In locals: a count's store could otherwise be the region's width.
    const std::uint32_t width = region.width;
    const std::uint32_t height = region.height;
    Count* const bins = counts.data();
    for (std::uint32_t row = 0; row < height; ++row) {
        const std::uint8_t* samples = regionRow<Sample>(frame, region, row);
        for (std::uint32_t column = 0; column < width; ++column)
            ++bins[sampleAt<Sample>(samples, column) - low];
    }
}

void limitsOf(const GrayView& frame, const Region& region, int& low, int& high) {
    if (frame.sampleBytes == 1)
        regionLimits<std::uint8_t>(frame, region, low, high);
    else
        regionLimits<std::uint16_t>(frame, region, low, high);
}

// counts[v - lowest] for v from the region's lowest value to its highest,
// which it finds: the counts of every value the samples can hold, trimmed.
// Counts are 32 bits wide unless the region has more pixels than that holds
// (half the memory, so a histogram of many values stays in the cache).
template <typename Count>
void histogramOf(const GrayView& frame, const Region& region, std::vector<Count>& counts,
                 int& lowest, int& highest) {
    counts.assign(frame.sampleBytes == 1 ? 256 : valueCount, 0);
    if (frame.sampleBytes == 1)
        regionHistogram<std::uint8_t>(frame, region, 0, counts);
    else
        regionHistogram<std::uint16_t>(frame, region, 0, counts);
    highest = static_cast<int>(counts.size()) - 1;
    while (highest > 0 && counts[static_cast<std::size_t>(highest)] == 0)
        --highest;
    lowest = 0;
    while (lowest < highest && counts[static_cast<std::size_t>(lowest)] == 0)
        ++lowest;
    counts.resize(static_cast<std::size_t>(highest) + 1);
    counts.erase(counts.begin(), counts.begin() + lowest);
}

// The value at a position of the region's values in ascending order.
template <typename Count>
int valueAtRank(const std::vector<Count>& counts, int low, std::uint64_t rank) {
    std::uint64_t seen = 0;
    for (std::size_t offset = 0; offset < counts.size(); ++offset) {
        seen += counts[offset];
        if (seen > rank) return low + static_cast<int>(offset);
    }
    return low + static_cast<int>(counts.size()) - 1;
}

// percentile's limits: of the region's N pixels, floor(N * P / 200) are
// clipped at each end.
template <typename Count>
void percentileLimits(const GrayView& frame, const Region& region, double percent, int& low,
                      int& high, std::vector<Count>& counts) {
    int lowest = 0;
    int highest = 0;
    histogramOf(frame, region, counts, lowest, highest);
    const std::uint64_t pixels = static_cast<std::uint64_t>(region.width) * region.height;
    const auto clipped =
        static_cast<std::uint64_t>(std::floor(static_cast<double>(pixels) * percent / 200));
    low = valueAtRank(counts, lowest, clipped);
    high = valueAtRank(counts, lowest, pixels - 1 - clipped);
}

// The smallest share a of span that takes entry k or above under
// round-half-up(255 * a / span), for k from 1 to 255: a >= (2k - 1) * span
// / 510. With these the entries of a rising share are found by walking,
// without a division per value.
void entryThresholds(std::uint64_t span, std::uint64_t thresholds[entryCount]) {
    thresholds[0] = 0;
    for (int entry = 1; entry < entryCount; ++entry) {
        const std::uint64_t scaled = (2 * static_cast<std::uint64_t>(entry) - 1) * span;
        const std::uint64_t twiceLastEntry = 2ULL * lastEntry;
        thresholds[entry] = (scaled + twiceLastEntry - 1) / twiceLastEntry;
    }
}

// What a value maps to: a palette entry, packed as the output's bytes.
using PackedColours = std::uint32_t[entryCount];

// table[v - first] for every v from first to last: the colour of the entry
// the linear rule gives v, round-half-up(255 * (v - lo) / (hi - lo)) between
// lo and hi, 0 at and below lo, 255 above hi.
void linearTable(int low, int high, int first, int last, const PackedColours colours,
                 std::uint32_t* table) {
    std::uint64_t thresholds[entryCount];
    const std::uint64_t span = static_cast<std::uint64_t>(high - low);
    if (span > 0) entryThresholds(span, thresholds);
    int entry = 0;
    for (int value = first; value <= last; ++value) {
        if (value <= low) {
            entry = 0;
        } else if (value >= high) {
            entry = lastEntry;
        } else {
            const std::uint64_t above = static_cast<std::uint64_t>(value - low);
            while (entry < lastEntry && above >= thresholds[entry + 1])
                ++entry;
        }
        table[value - first] = colours[entry];
    }
}

// Equalisation over the region's histogram (counts from low to high, each
// clipped at ceiling): with c(v) the clipped count of pixels at or below v,
// v takes round-half-up(255 * (c(v) - c(low)) / (total - c(low))); a flat
// histogram (total == c(low)) maps every value to entry 0. Values below low
// take entry 0 and above high entry 255, as at low and at high.
template <typename Count>
void equalisedEntries(std::vector<Count>& counts, std::uint64_t ceiling,
                      std::vector<std::uint8_t>& entries) {
    std::uint64_t total = 0;
    for (Count& count : counts) {
        count = static_cast<Count>(std::min<std::uint64_t>(count, ceiling));
        total += count;
    }
    const std::uint64_t atLowest = counts[0];
    const std::uint64_t span = total - atLowest;
    entries.assign(counts.size(), 0);
    if (span == 0) return;
    std::uint64_t thresholds[entryCount];
    entryThresholds(span, thresholds);
    std::uint64_t atOrBelow = 0;
    int entry = 0;
    for (std::size_t offset = 0; offset < counts.size(); ++offset) {
        atOrBelow += counts[offset];
        const std::uint64_t above = atOrBelow - atLowest;
        while (entry < lastEntry && above >= thresholds[entry + 1])
            ++entry;
        entries[offset] = static_cast<std::uint8_t>(entry);
    }
}

// The damped equalisation. The mapping of frame n is the share
// m_n(v) = (c(v) - c(low)) / (total - c(low)) in binary64 for every v from
// 0 to 65535 (0 below low, 1 above high, 0 everywhere for a flat histogram).
// The first frame of a sequence keeps M_1 = m_1 and takes the entries of
// the undamped rule; frame n after it keeps M_n = F * M_{n-1} + (1 - F) *
// m_n and gives v the entry floor(255 * M_n(v) + 0.5), each operation
// rounded to binary64 in that order. entries gets the entry of every value
// 0 to 65535 for a frame after the first.
template <typename Count>
void dampMapping(const std::vector<Count>& clippedCounts, int low, double damping, AgcState& state,
                 std::vector<std::uint8_t>& entries) {
    std::uint64_t total = 0;
    for (Count count : clippedCounts)
        total += count;
    const double span = static_cast<double>(total - clippedCounts[0]);
    const int high = low + static_cast<int>(clippedCounts.size()) - 1;
    const bool first = !state.mappingStarted;
    const double take = 1 - damping;
    std::uint64_t atOrBelow = 0;
    for (int value = 0; value < valueCount; ++value) {
        double share = 0;
        if (span > 0 && value > high) {
            share = 1;
        } else if (span > 0 && value >= low) {
            atOrBelow += clippedCounts[static_cast<std::size_t>(value - low)];
            share = static_cast<double>(atOrBelow - clippedCounts[0]) / span;
        }
        double& kept = state.mapping[static_cast<std::size_t>(value)];
        kept = first ? share : damping * kept + take * share;
        if (!first)
            entries[static_cast<std::size_t>(value)] =
                static_cast<std::uint8_t>(std::floor(lastEntry * kept + 0.5));
    }
    state.mappingStarted = true;
}

// The rule's limits smoothed across the sequence: L_1 = l_1 and L_n =
// F * L_{n-1} + (1 - F) * l_n in binary64, the frame coloured with
// round-half-up(L_n); the same for the high limit. The state is left as it
// is: commitLimits moves it on.
void dampLimits(double damping, const AgcState& state, int& low, int& high, double& keptLow,
                double& keptHigh) {
    keptLow = low;
    keptHigh = high;
    if (!state.limitsStarted) return;
    const double take = 1 - damping;
    keptLow = damping * state.low + take * low;
    keptHigh = damping * state.high + take * high;
    low = static_cast<int>(std::floor(keptLow + 0.5));
    high = static_cast<int>(std::floor(keptHigh + 0.5));
}

// A range narrower than span is widened about its middle to span, then
// moved, keeping its width, back inside 0 to 65535.
void widenToSpan(std::uint32_t span, int& low, int& high) {
    const int wanted = static_cast<int>(span);
    if (high - low >= wanted) return;
    low -= (wanted - (high - low)) / 2;
    high = low + wanted;
    if (low < 0) {
        low = 0;
        high = wanted;
    } else if (high > lastValue) {
        high = lastValue;
        low = lastValue - wanted;
    }
}

void packColours(const Palette& palette, PixelFormat format, PackedColours colours) {
    for (int entry = 0; entry < entryCount; ++entry) {
        const Colour& colour = palette.colours[entry];
        const auto red = static_cast<std::uint8_t>(colour.red);
        const auto green = static_cast<std::uint8_t>(colour.green);
        const auto blue = static_cast<std::uint8_t>(colour.blue);
        std::uint8_t bytes[4] = {static_cast<std::uint8_t>(entry), 0, 0, 0};
        switch (format) {
            case PixelFormat::rgb24:
            case PixelFormat::rgba32:
                bytes[0] = red;
                bytes[1] = green;
                bytes[2] = blue;
                break;
            case PixelFormat::bgr24:
            case PixelFormat::bgra32:
                bytes[0] = blue;
                bytes[1] = green;
                bytes[2] = red;
                break;
            case PixelFormat::index8:
                break;
        }
        // Opaque in the four-byte formats; nothing in the three-byte ones,
        // whose packed colours are merged four pixels into three words.
        if (bytesPerPixel(format) == 4) bytes[3] = 255;
        std::memcpy(&colours[entry], bytes, sizeof bytes);
    }
}

bool littleEndian() {
    const std::uint32_t one = 1;
    std::uint8_t first = 0;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

// Every pixel is one look-up: its value, held inside first to last (the
// table maps the values beyond as it maps the ends) unless they are known
// to hold every value of the frame, picks a packed colour. Three-byte
// pixels go four at a time into three words on little-endian machines.
template <typename Sample, int pixelBytes, bool held>
void writePixels(const GrayView& frame, const std::uint32_t* table, int first, int last,
                 const ImageView& image) {
    const auto low = static_cast<unsigned>(first);
    const auto high = static_cast<unsigned>(last);
    // Locals, so that stores through the byte pointers can't make the
    // compiler read them again.
    const std::uint32_t width = frame.width;
    const std::uint32_t height = frame.height;
    const std::uint8_t* const input = frame.pixels;
    const std::size_t inputStride = frame.stride;
    std::uint8_t* const output = image.pixels;
    const std::size_t outputStride = image.stride;
    const bool merged = pixelBytes == 3 && littleEndian();
    auto colourAt = [low, high, table](const std::uint8_t* samples, std::uint32_t column) {
        unsigned value = sampleAt<Sample>(samples, column);
        if (held) value = value < low ? low : (value > high ? high : value);
        return table[value - low];
    };
    for (std::uint32_t row = 0; row < height; ++row) {
        const std::uint8_t* samples = input + static_cast<std::size_t>(row) * inputStride;
        std::uint8_t* out = output + static_cast<std::size_t>(row) * outputStride;
        std::uint32_t column = 0;
        if (merged) {
            for (; column + 4 <= width; column += 4) {
                const std::uint32_t one = colourAt(samples, column);
                const std::uint32_t two = colourAt(samples, column + 1);
                const std::uint32_t three = colourAt(samples, column + 2);
                const std::uint32_t four = colourAt(samples, column + 3);
                const std::uint32_t words[3] = {one | two << 24, two >> 8 | three << 16,
                                                three >> 16 | four << 8};
                // One word at a time: a single copy of all three would go
                // through the stack and stall.
                std::uint8_t* pixel = out + static_cast<std::size_t>(column) * 3;
                std::memcpy(pixel, &words[0], 4);
                std::memcpy(pixel + 4, &words[1], 4);
                std::memcpy(pixel + 8, &words[2], 4);
            }
        }
        for (; column < width; ++column) {
            const std::uint32_t colour = colourAt(samples, column);
            std::uint8_t* pixel = out + static_cast<std::size_t>(column) * pixelBytes;
            if (pixelBytes == 1)
                *pixel = static_cast<std::uint8_t>(colour);
            else
                std::memcpy(pixel, &colour, pixelBytes);
        }
    }
}

template <typename Sample, bool held>
void writePixelsAs(const GrayView& frame, const std::uint32_t* table, int first, int last,
                   const ImageView& image) {
    switch (bytesPerPixel(image.format)) {
        case 1:
            writePixels<Sample, 1, held>(frame, table, first, last, image);
            break;
        case 3:
            writePixels<Sample, 3, held>(frame, table, first, last, image);
            break;
        default:
            writePixels<Sample, 4, held>(frame, table, first, last, image);
            break;
    }
}

template <typename Sample>
void writeFrame(const GrayView& frame, const std::uint32_t* table, int first, int last,
                bool coversFrame, const ImageView& image) {
    if (coversFrame)
        writePixelsAs<Sample, false>(frame, table, first, last, image);
    else
        writePixelsAs<Sample, true>(frame, table, first, last, image);
}

RangeKind resolvedKind(const RangeRule& rule, const GrayView& frame) {
    if (rule.kind != RangeKind::byFrame) return rule.kind;
    return frame.bitDepth == 8 ? RangeKind::direct : RangeKind::minmax;
}

}  // namespace

int bytesPerPixel(PixelFormat format) {
    switch (format) {
        case PixelFormat::rgb24:
        case PixelFormat::bgr24:
            return 3;
        case PixelFormat::bgra32:
        case PixelFormat::rgba32:
            return 4;
        case PixelFormat::index8:
            break;
    }
    return 1;
}

bool regionFits(const Region& region, std::uint32_t width, std::uint32_t height) {
    if (region.x == 0 && region.y == 0 && region.width == 0 && region.height == 0) return true;
    return region.width > 0 && region.height > 0 &&
           static_cast<std::uint64_t>(region.x) + region.width <= width &&
           static_cast<std::uint64_t>(region.y) + region.height <= height;
}

void colourView(const GrayView& frame, const ColourSettings& settings, const Palette& palette,
                AgcState* state, const ImageView& image, RangeUsed& used) {
    Region region = settings.region;
    if (region.width == 0) region = {0, 0, frame.width, frame.height};
    const RangeKind kind = resolvedKind(settings.rule, frame);
    const int largestSample = frame.sampleBytes == 1 ? 255 : lastValue;
    const bool damped = state != nullptr && settings.damping > 0;
    int low = 0;
    int high = 0;
    // The lowest and highest value of the region, where the rule needs them.
    int lowest = 0;
    int highest = largestSample;
    if (kind == RangeKind::minmax) limitsOf(frame, region, lowest, highest);
    // The equalising rules' entry of every value from first to last.
    std::vector<std::uint8_t> entries;
    std::vector<std::uint32_t> narrowCounts;
    std::vector<std::uint64_t> wideCounts;
    const std::uint64_t pixels = static_cast<std::uint64_t>(region.width) * region.height;
    const bool narrow = pixels <= UINT32_MAX;
    bool linear = true;
    switch (kind) {
        case RangeKind::byFrame:
        case RangeKind::direct:
            high = lastEntry;
            break;
        case RangeKind::fixed:
            low = settings.rule.low;
            high = settings.rule.high;
            break;
        case RangeKind::minmax:
            low = lowest;
            high = highest;
            break;
        case RangeKind::percentile:
            if (narrow)
                percentileLimits(frame, region, settings.rule.percent, low, high, narrowCounts);
            else
                percentileLimits(frame, region, settings.rule.percent, low, high, wideCounts);
            break;
        case RangeKind::histeq:
        case RangeKind::plateau: {
            linear = false;
            const std::uint64_t ceiling =
                kind == RangeKind::plateau ? settings.rule.plateau : UINT64_MAX;
            if (narrow) {
                histogramOf(frame, region, narrowCounts, lowest, highest);
                equalisedEntries(narrowCounts, ceiling, entries);
            } else {
                histogramOf(frame, region, wideCounts, lowest, highest);
                equalisedEntries(wideCounts, ceiling, entries);
            }
            low = lowest;
            high = highest;
            break;
        }
    }
    const bool wholeFrame = region.width == frame.width && region.height == frame.height;

    // Every allocation comes before the state moves on.
    double keptLow = 0;
    double keptHigh = 0;
    const bool agcLimits = linear && (kind == RangeKind::minmax || kind == RangeKind::percentile);
    if (agcLimits && damped) dampLimits(settings.damping, *state, low, high, keptLow, keptHigh);
    if (agcLimits && settings.minSpan > 0) widenToSpan(settings.minSpan, low, high);
    // The values the table covers, every pixel held inside them: for the
    // linear rules, those below lo map as lo does and those above hi as
    // hi + 1 does (which differs from hi only for a flat range); for the
    // equalising ones, as the region's lowest and highest value do, unless
    // damping gives every value its own entry.
    int first = std::min(low, largestSample);
    int last = std::min(linear ? high + 1 : high, largestSample);
    if (!linear && damped) {
        first = 0;
        last = largestSample;
        if (state->mapping.empty()) state->mapping.resize(valueCount);
        std::vector<std::uint8_t> full(valueCount);
        if (!state->mappingStarted) {
            // The first frame is the undamped rule, exactly.
            std::fill(full.begin(), full.begin() + low, entries.front());
            std::copy(entries.begin(), entries.end(), full.begin() + low);
            std::fill(full.begin() + high + 1, full.end(), entries.back());
        }
        entries.swap(full);
    }
    std::vector<std::uint32_t> table(static_cast<std::size_t>(last - first) + 1);
    if (agcLimits && damped) {
        state->low = keptLow;
        state->high = keptHigh;
        state->limitsStarted = true;
    }
    if (!linear && damped) {
        if (narrow)
            dampMapping(narrowCounts, low, settings.damping, *state, entries);
        else
            dampMapping(wideCounts, low, settings.damping, *state, entries);
    }

    PackedColours colours;
    packColours(palette, image.format, colours);
    if (linear) {
        linearTable(low, high, first, last, colours, table.data());
    } else {
        for (int value = first; value <= last; ++value)
            table[static_cast<std::size_t>(value - first)] =
                colours[entries[static_cast<std::size_t>(value - (damped ? 0 : low))]];
    }
    // The frame's own limits, when the rule looked at all of it: a table
    // that holds them needs no pixel held inside it.
    const bool coversFrame =
        (wholeFrame || highest - lowest == largestSample) && first <= lowest && last >= highest;
    if (frame.sampleBytes == 1)
        writeFrame<std::uint8_t>(frame, table.data(), first, last, coversFrame, image);
    else
        writeFrame<std::uint16_t>(frame, table.data(), first, last, coversFrame, image);
    used.kind = kind;
    used.low = low;
    used.high = high;
}

std::string rangeName(const RangeRule& rule, RangeKind kind) {
    switch (kind) {
        case RangeKind::byFrame:
        case RangeKind::direct:
            return "direct";
        case RangeKind::minmax:
            return "minmax";
        case RangeKind::percentile:
            return "percentile=" + rule.percentText;
        case RangeKind::fixed:
            return "fixed";
        case RangeKind::histeq:
            return "histeq";
        case RangeKind::plateau:
            return "plateau=" + std::to_string(rule.plateau);
    }
    return "direct";
}

void colourFrame(const Frame& frame, const RangeRule& rule, const Palette& palette,
                 std::vector<std::uint8_t>& rgb, RangeUsed& used) {
    GrayView view;
    view.pixels = reinterpret_cast<const std::uint8_t*>(frame.values.data());
    view.width = static_cast<std::uint32_t>(frame.width);
    view.height = static_cast<std::uint32_t>(frame.height);
    view.stride = static_cast<std::size_t>(frame.width) * sizeof(std::uint16_t);
    view.sampleBytes = 2;
    view.bitDepth = frame.bitDepth;
    ColourSettings settings;
    settings.rule = rule;
    rgb.resize(frame.values.size() * 3);
    ImageView image;
    image.pixels = rgb.data();
    image.stride = static_cast<std::size_t>(frame.width) * 3;
    image.format = PixelFormat::rgb24;
    colourView(view, settings, palette, nullptr, image, used);
}
