#include "colouring.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "colouring_stages.h"
#include "numbers.h"

namespace {

const int valueCount = 65536;
const int lastValue = valueCount - 1;
const int lastEntry = entryCount - 1;

bool wholeFrame(const thermpal_options& options) {
    return options.roi_x == 0 && options.roi_y == 0 && options.roi_width == 0 &&
           options.roi_height == 0;
}

// A number in its shortest form that reads back the same, whatever the
// program's locale: a detail quotes the value it was given.
std::string numberText(double number) {
    char text[32];
    const std::to_chars_result written = std::to_chars(text, text + sizeof text, number);
    return std::string(text, written.ptr);
}

std::string fieldIs(const char* field, double value) {
    return std::string(field) + " is " + numberText(value) + "; give ";
}

}  // namespace

void defaultOptions(thermpal_options& options) {
    std::memset(&options, 0, sizeof options);
    options.struct_size = sizeof options;
    options.range = THERMPAL_RANGE_AUTO;
    options.percent = 0.35;
}

int checkOptions(const thermpal_options& options, std::string& detail) {
    switch (options.range) {
        case THERMPAL_RANGE_AUTO:
        case THERMPAL_RANGE_DIRECT:
        case THERMPAL_RANGE_MINMAX:
        case THERMPAL_RANGE_HISTEQ:
            break;
        case THERMPAL_RANGE_PERCENTILE:
            // Written so that NaN fails too.
            if (!(options.percent >= 0 && options.percent < 100)) {
                detail = fieldIs("percent", options.percent) + "0 <= percent < 100";
                return THERMPAL_ERR_ARGUMENT;
            }
            break;
        case THERMPAL_RANGE_FIXED:
            if (options.fixed_low >= options.fixed_high || options.fixed_high > 65535) {
                detail = "fixed_low is " + std::to_string(options.fixed_low) + " and fixed_high " +
                         std::to_string(options.fixed_high) +
                         "; give 0 <= fixed_low < fixed_high <= 65535";
                return THERMPAL_ERR_ARGUMENT;
            }
            break;
        case THERMPAL_RANGE_PLATEAU:
            if (options.plateau == 0) {
                detail = "plateau is 0; give a count of pixels from 1";
                return THERMPAL_ERR_ARGUMENT;
            }
            break;
        default:
            detail = fieldIs("range", options.range) + "THERMPAL_RANGE_AUTO (0) to " +
                     "THERMPAL_RANGE_PLATEAU (6)";
            return THERMPAL_ERR_ARGUMENT;
    }
    if (!(options.damping >= 0 && options.damping < 1)) {
        detail = fieldIs("damping", options.damping) + "0 <= damping < 1";
        return THERMPAL_ERR_ARGUMENT;
    }
    if (!(options.time_constant >= 0 && options.time_constant <= 1e9)) {
        detail = fieldIs("time_constant", options.time_constant) +
                 "0 (none) or a number of seconds above 0";
        return THERMPAL_ERR_ARGUMENT;
    }
    if (options.time_constant > 0 &&
        !(options.frame_interval > 0 && options.frame_interval <= 1e9)) {
        detail = fieldIs("frame_interval", options.frame_interval) +
                 "the seconds between frames, above 0, with time_constant";
        return THERMPAL_ERR_ARGUMENT;
    }
    if (options.time_constant > 0 && options.damping > 0) {
        detail = "damping is " + numberText(options.damping) + " and time_constant " +
                 numberText(options.time_constant) + "; give one of them, the other 0";
        return THERMPAL_ERR_ARGUMENT;
    }
    if (!(options.tail_low >= 0 && options.tail_high >= 0 &&
          options.tail_low + options.tail_high < 100)) {
        detail = "tail_low is " + numberText(options.tail_low) + " and tail_high " +
                 numberText(options.tail_high) + "; give percentages from 0 whose sum is below 100";
        return THERMPAL_ERR_ARGUMENT;
    }
    if (!(options.max_gain >= 0 && options.max_gain <= 255)) {
        detail = fieldIs("max_gain", options.max_gain) +
                 "0 (none) or entries per count above 0 up to 255";
        return THERMPAL_ERR_ARGUMENT;
    }
    if (!(options.linear_percent >= 0 && options.linear_percent <= 100)) {
        detail = fieldIs("linear_percent", options.linear_percent) + "0 to 100";
        return THERMPAL_ERR_ARGUMENT;
    }
    if (options.plateau_mode < THERMPAL_PLATEAU_DROP ||
        options.plateau_mode > THERMPAL_PLATEAU_OCCUPIED) {
        detail = fieldIs("plateau_mode", options.plateau_mode) +
                 "THERMPAL_PLATEAU_DROP (0) to THERMPAL_PLATEAU_OCCUPIED (2)";
        return THERMPAL_ERR_ARGUMENT;
    }
    if (options.detail_threshold > 65535) {
        detail = fieldIs("detail_threshold", options.detail_threshold) + "0 (none) to 65535";
        return THERMPAL_ERR_ARGUMENT;
    }
    if (!(options.dde_gain >= 0 && options.dde_gain <= 16)) {
        detail = fieldIs("dde_gain", options.dde_gain) + "0 (off) or above 0 up to 16";
        return THERMPAL_ERR_ARGUMENT;
    }
    if (options.dde_radius > 32) {
        detail = fieldIs("dde_radius", options.dde_radius) + "0 (2) to 32";
        return THERMPAL_ERR_ARGUMENT;
    }
    if (options.dde_edge > 65535) {
        detail = fieldIs("dde_edge", options.dde_edge) + "0 (32) to 65535";
        return THERMPAL_ERR_ARGUMENT;
    }
    if (options.dde_headroom > 64) {
        detail = fieldIs("dde_headroom", options.dde_headroom) + "0 to 64";
        return THERMPAL_ERR_ARGUMENT;
    }
    if (options.min_span > 65535) {
        detail = fieldIs("min_span", options.min_span) + "0 (none) to 65535";
        return THERMPAL_ERR_ARGUMENT;
    }
    // A region is the whole frame (all four zero) or a rectangle of at
    // least one pixel; whether it fits is known with each frame.
    if (!wholeFrame(options) && (options.roi_width == 0 || options.roi_height == 0)) {
        detail = "the region is " + std::to_string(options.roi_width) + " x " +
                 std::to_string(options.roi_height) +
                 " pixels; give roi_width and roi_height from 1, or all four roi_ fields 0 "
                 "for the whole frame";
        return THERMPAL_ERR_ARGUMENT;
    }
    return THERMPAL_OK;
}

double effectiveDamping(const thermpal_options& options) {
    if (options.time_constant > 0) return std::exp(-options.frame_interval / options.time_constant);
    return options.damping;
}

bool regionFits(const thermpal_options& options, std::uint32_t width, std::uint32_t height) {
    if (wholeFrame(options)) return true;
    return options.roi_width > 0 && options.roi_height > 0 &&
           static_cast<std::uint64_t>(options.roi_x) + options.roi_width <= width &&
           static_cast<std::uint64_t>(options.roi_y) + options.roi_height <= height;
}

bool parseRangeRule(const std::string& text, thermpal_options& options, std::string& error) {
    std::size_t equals = text.find('=');
    std::string name = text.substr(0, equals);
    std::string value = equals == std::string::npos ? std::string() : text.substr(equals + 1);
    bool hasValue = equals != std::string::npos;
    if (name == "minmax" && !hasValue) {
        options.range = THERMPAL_RANGE_MINMAX;
        return true;
    }
    if (name == "histeq" && !hasValue) {
        options.range = THERMPAL_RANGE_HISTEQ;
        return true;
    }
    if (name == "percentile") {
        double percent = 0;
        if (parseDecimal(hasValue ? value : "0.35", percent) && percent < 100) {
            options.range = THERMPAL_RANGE_PERCENTILE;
            options.percent = percent;
            return true;
        }
        error = "percentile=" + value + ": give a percentage from 0 to below 100";
        return false;
    }
    if (name == "fixed") {
        std::size_t colon = value.find(':');
        std::uint64_t low = 0;
        std::uint64_t high = 0;
        if (colon != std::string::npos && parseWholeNumber(value.substr(0, colon), 65535, low) &&
            parseWholeNumber(value.substr(colon + 1), 65535, high) && low < high) {
            options.range = THERMPAL_RANGE_FIXED;
            options.fixed_low = static_cast<std::uint32_t>(low);
            options.fixed_high = static_cast<std::uint32_t>(high);
            return true;
        }
        error = text + ": give fixed=LO:HI, whole numbers 0 to 65535 with LO below HI";
        return false;
    }
    if (name == "plateau") {
        std::uint64_t ceiling = 0;
        if (parseWholeNumber(value, UINT32_MAX, ceiling) && ceiling >= 1) {
            options.range = THERMPAL_RANGE_PLATEAU;
            options.plateau = static_cast<std::uint32_t>(ceiling);
            return true;
        }
        error = text + ": give plateau=N, a whole number of pixels from 1";
        return false;
    }
    error = "'" + text +
            "' is not a range rule (use minmax, percentile[=P], fixed=LO:HI, histeq or plateau=N)";
    return false;
}

int bytesPerPixel(int format) {
    switch (format) {
        case THERMPAL_RGB24:
        case THERMPAL_BGR24:
            return 3;
        case THERMPAL_BGRA32:
        case THERMPAL_RGBA32:
            return 4;
        default:
            return 1;
    }
}

namespace {

int largestSampleOf(int bitDepth) {
    return bitDepth == 8 ? 255 : lastValue;
}

const std::uint8_t* rowOf(const thermpal_gray& frame, std::uint32_t row) {
    return static_cast<const std::uint8_t*>(frame.pixels) +
           static_cast<std::size_t>(row) * frame.stride;
}

template <typename Sample>
Sample sampleAt(const std::uint8_t* row, std::uint32_t column) {
    Sample sample;
    std::memcpy(&sample, row + static_cast<std::size_t>(column) * sizeof(Sample), sizeof sample);
    return sample;
}

template <typename Sample>
void regionLimits(const thermpal_gray& region, int& low, int& high) {
    Sample lowest = std::numeric_limits<Sample>::max();
    Sample highest = 0;
    for (std::uint32_t row = 0; row < region.height; ++row) {
        const std::uint8_t* samples = rowOf(region, row);
        for (std::uint32_t column = 0; column < region.width; ++column) {
            const Sample sample = sampleAt<Sample>(samples, column);
            lowest = std::min(lowest, sample);
            highest = std::max(highest, sample);
        }
    }
    low = lowest;
    high = highest;
}

// counts[v] is the number of the region's pixels of value v.
template <typename Sample, typename Count>
void regionHistogram(const thermpal_gray& region, std::vector<Count>& counts) {
    // In locals: a count's store could otherwise be the region's width.
    const std::uint32_t width = region.width;
    const std::uint32_t height = region.height;
    Count* const bins = counts.data();
    for (std::uint32_t row = 0; row < height; ++row) {
        const std::uint8_t* samples = rowOf(region, row);
        for (std::uint32_t column = 0; column < width; ++column)
            ++bins[sampleAt<Sample>(samples, column)];
    }
}

void limitsOf(const thermpal_gray& region, int& low, int& high) {
    if (region.bit_depth == 8)
        regionLimits<std::uint8_t>(region, low, high);
    else
        regionLimits<std::uint16_t>(region, low, high);
}

// counts[v - lowest] for v from the region's lowest value to its highest,
// which it finds: the counts of every value the samples can hold, trimmed.
template <typename Count>
void histogramOf(const thermpal_gray& region, std::vector<Count>& counts, int& lowest,
                 int& highest) {
    counts.assign(region.bit_depth == 8 ? 256 : valueCount, 0);
    if (region.bit_depth == 8)
        regionHistogram<std::uint8_t>(region, counts);
    else
        regionHistogram<std::uint16_t>(region, counts);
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
void percentileLimits(const thermpal_gray& region, double percent, int& low, int& high,
                      std::vector<Count>& counts) {
    int lowest = 0;
    int highest = 0;
    histogramOf(region, counts, lowest, highest);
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
// is: agcMapping moves it on.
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

// Each entry's colour as the format's bytes.
void packColours(const Palette& palette, int format, PackedColours colours) {
    for (int entry = 0; entry < entryCount; ++entry) {
        const Colour& colour = palette.colours[entry];
        const auto red = static_cast<std::uint8_t>(colour.red);
        const auto green = static_cast<std::uint8_t>(colour.green);
        const auto blue = static_cast<std::uint8_t>(colour.blue);
        std::uint8_t bytes[4] = {static_cast<std::uint8_t>(entry), 0, 0, 0};
        switch (format) {
            case THERMPAL_RGB24:
            case THERMPAL_RGBA32:
                bytes[0] = red;
                bytes[1] = green;
                bytes[2] = blue;
                break;
            case THERMPAL_BGR24:
            case THERMPAL_BGRA32:
                bytes[0] = blue;
                bytes[1] = green;
                bytes[2] = red;
                break;
            default:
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
void writeRows(const thermpal_gray& frame, const std::uint32_t* table, int first, int last,
               const thermpal_image& image) {
    const auto low = static_cast<unsigned>(first);
    const auto high = static_cast<unsigned>(last);
    // Locals, so that stores through the byte pointers can't make the
    // compiler read them again.
    const std::uint32_t width = frame.width;
    const std::uint32_t height = frame.height;
    const auto* const input = static_cast<const std::uint8_t*>(frame.pixels);
    const std::size_t inputStride = frame.stride;
    auto* const output = static_cast<std::uint8_t*>(image.pixels);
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
void writeRowsAs(const thermpal_gray& frame, const std::uint32_t* table, int first, int last,
                 const thermpal_image& image) {
    switch (bytesPerPixel(image.format)) {
        case 1:
            writeRows<Sample, 1, held>(frame, table, first, last, image);
            break;
        case 3:
            writeRows<Sample, 3, held>(frame, table, first, last, image);
            break;
        default:
            writeRows<Sample, 4, held>(frame, table, first, last, image);
            break;
    }
}

template <typename Sample>
void writeSamples(const thermpal_gray& frame, const std::uint32_t* table, int first, int last,
                  bool coversFrame, const thermpal_image& image) {
    if (coversFrame)
        writeRowsAs<Sample, false>(frame, table, first, last, image);
    else
        writeRowsAs<Sample, true>(frame, table, first, last, image);
}

int resolvedRange(int range, int bitDepth) {
    if (range != THERMPAL_RANGE_AUTO) return range;
    return bitDepth == 8 ? THERMPAL_RANGE_DIRECT : THERMPAL_RANGE_MINMAX;
}

bool equalising(int range) {
    return range == THERMPAL_RANGE_HISTEQ || range == THERMPAL_RANGE_PLATEAU;
}

bool hasTails(const thermpal_options& options) {
    return options.tail_low > 0 || options.tail_high > 0;
}

// Whether the rule's curve is built in binary64 (the AGC's parameter set)
// rather than by 1.0's integer rules: a gain limit on any rule but direct,
// or any of the equalising rules' own parameters.
bool shapedCurve(const thermpal_options& options, int range) {
    if (range == THERMPAL_RANGE_DIRECT) return false;
    if (options.max_gain > 0) return true;
    return equalising(range) &&
           (hasTails(options) || options.linear_percent > 0 ||
            options.plateau_mode != THERMPAL_PLATEAU_DROP || options.detail_threshold > 0);
}

// lo and hi with tail_low and tail_high percent of the N pixels cut off:
// lo = s[floor(N * tail_low / 100)], hi = s[N - 1 - floor(N * tail_high / 100)].
template <typename Count>
void tailLimits(const std::vector<Count>& counts, int lowest, std::uint64_t pixels,
                const thermpal_options& options, int& low, int& high) {
    const auto cutBelow = static_cast<std::uint64_t>(
        std::floor(static_cast<double>(pixels) * options.tail_low / 100));
    const auto cutAbove = static_cast<std::uint64_t>(
        std::floor(static_cast<double>(pixels) * options.tail_high / 100));
    low = valueAtRank(counts, lowest, std::min(cutBelow, pixels - 1));
    high = valueAtRank(counts, lowest, pixels - 1 - std::min(cutAbove, pixels - 1));
    high = std::max(low, high);
}

// The local detail of a pixel: the larger absolute difference to its right
// and lower neighbours inside the region (0 for the last pixel). counts[v -
// lowest] gets the pixels of value v whose detail is at least threshold.
template <typename Sample>
void detailHistogram(const thermpal_gray& region, std::uint32_t threshold, int lowest,
                     std::vector<std::uint64_t>& counts) {
    for (std::uint32_t row = 0; row < region.height; ++row) {
        const std::uint8_t* samples = rowOf(region, row);
        const std::uint8_t* below = row + 1 < region.height ? rowOf(region, row + 1) : nullptr;
        for (std::uint32_t column = 0; column < region.width; ++column) {
            const int value = sampleAt<Sample>(samples, column);
            int detail = 0;
            if (column + 1 < region.width)
                detail = std::abs(value - static_cast<int>(sampleAt<Sample>(samples, column + 1)));
            if (below != nullptr)
                detail = std::max(
                    detail, std::abs(value - static_cast<int>(sampleAt<Sample>(below, column))));
            if (detail >= static_cast<int>(threshold))
                ++counts[static_cast<std::size_t>(value - lowest)];
        }
    }
}

template <typename Count>
double countAt(const std::vector<Count>& counts, int offset) {
    return static_cast<double>(counts[static_cast<std::size_t>(offset)]);
}

// The equalising rules' share s(v) = (W(v) - W(lo)) / (W(hi) - W(lo)) for v
// from lo to hi, W the running sum in binary64 of the weights: each value's
// count (of detailed pixels only, when any lies in lo to hi), clipped at the
// plateau, plus the clipped counts spread as the plateau mode says; the
// share is (W(v) - W(lo)) * (1 / (W(hi) - W(lo))), 0 for a flat histogram.
template <typename Count>
void equalisedShare(const std::vector<Count>& counts, const RegionStatistics& statistics,
                    const thermpal_options& options, int low, int high,
                    std::vector<double>& share) {
    const std::size_t size = static_cast<std::size_t>(high - low) + 1;
    std::vector<double> weights(size);
    const int from = low - statistics.lowest;
    bool detailed = false;
    for (std::size_t offset = 0;
         !detailed && offset < statistics.detailCounts.size() && offset < size; ++offset)
        detailed = statistics.detailCounts[static_cast<std::size_t>(from) + offset] > 0;
    for (std::size_t offset = 0; offset < size; ++offset)
        weights[offset] = detailed
                              ? countAt(statistics.detailCounts, from + static_cast<int>(offset))
                              : countAt(counts, from + static_cast<int>(offset));
    if (statistics.range == THERMPAL_RANGE_PLATEAU) {
        const auto ceiling = static_cast<double>(options.plateau);
        double excess = 0;
        std::size_t occupied = 0;
        for (double& weight : weights) {
            if (weight > 0) ++occupied;
            if (weight > ceiling) {
                excess += weight - ceiling;
                weight = ceiling;
            }
        }
        if (options.plateau_mode == THERMPAL_PLATEAU_EVEN) {
            const double added = excess / static_cast<double>(size);
            for (double& weight : weights)
                weight += added;
        } else if (options.plateau_mode == THERMPAL_PLATEAU_OCCUPIED && occupied > 0) {
            const double added = excess / static_cast<double>(occupied);
            for (double& weight : weights)
                if (weight > 0) weight += added;
        }
    }
    for (std::size_t offset = 1; offset < size; ++offset)
        weights[offset] += weights[offset - 1];
    const double span = weights[size - 1] - weights[0];
    const double inverse = span > 0 ? 1 / span : 0.0;  // a product per value, not a quotient
    for (std::size_t offset = 0; offset < size; ++offset)
        share[offset] = (weights[offset] - weights[0]) * inverse;
}

// The tail limits into the statistics, from the region's histogram (kept
// for the equalising rules).
void tailedLimits(const thermpal_gray& region, const thermpal_options& options,
                  RegionStatistics& statistics) {
    const std::uint64_t pixels = static_cast<std::uint64_t>(region.width) * region.height;
    if (statistics.narrow) {
        if (statistics.narrowCounts.empty())
            histogramOf(region, statistics.narrowCounts, statistics.lowest, statistics.highest);
        tailLimits(statistics.narrowCounts, statistics.lowest, pixels, options, statistics.low,
                   statistics.high);
    } else {
        if (statistics.wideCounts.empty())
            histogramOf(region, statistics.wideCounts, statistics.lowest, statistics.highest);
        tailLimits(statistics.wideCounts, statistics.lowest, pixels, options, statistics.low,
                   statistics.high);
    }
}

}  // namespace

thermpal_gray regionOf(const thermpal_gray& frame, const thermpal_options& options) {
    if (wholeFrame(options)) return frame;
    const std::size_t sampleBytes = frame.bit_depth == 8 ? 1 : 2;
    thermpal_gray region = frame;
    region.pixels = static_cast<const std::uint8_t*>(frame.pixels) +
                    static_cast<std::size_t>(options.roi_y) * frame.stride +
                    static_cast<std::size_t>(options.roi_x) * sampleBytes;
    region.width = options.roi_width;
    region.height = options.roi_height;
    return region;
}

void regionStatistics(const thermpal_gray& region, const thermpal_options& options,
                      RegionStatistics& statistics) {
    const int range = resolvedRange(options.range, region.bit_depth);
    statistics.range = range;
    statistics.low = 0;
    statistics.high = 0;
    statistics.lowest = 0;
    statistics.highest = largestSampleOf(region.bit_depth);
    const std::uint64_t pixels = static_cast<std::uint64_t>(region.width) * region.height;
    statistics.narrow = pixels <= UINT32_MAX;
    const bool narrow = statistics.narrow;
    switch (range) {
        case THERMPAL_RANGE_FIXED:
            statistics.low = static_cast<int>(options.fixed_low);
            statistics.high = static_cast<int>(options.fixed_high);
            break;
        case THERMPAL_RANGE_MINMAX:
            if (hasTails(options)) {
                tailedLimits(region, options, statistics);
                break;
            }
            limitsOf(region, statistics.lowest, statistics.highest);
            statistics.low = statistics.lowest;
            statistics.high = statistics.highest;
            break;
        case THERMPAL_RANGE_PERCENTILE:
            if (hasTails(options))
                tailedLimits(region, options, statistics);
            else if (narrow)
                percentileLimits(region, options.percent, statistics.low, statistics.high,
                                 statistics.narrowCounts);
            else
                percentileLimits(region, options.percent, statistics.low, statistics.high,
                                 statistics.wideCounts);
            break;
        case THERMPAL_RANGE_HISTEQ:
        case THERMPAL_RANGE_PLATEAU:
            if (narrow)
                histogramOf(region, statistics.narrowCounts, statistics.lowest, statistics.highest);
            else
                histogramOf(region, statistics.wideCounts, statistics.lowest, statistics.highest);
            statistics.low = statistics.lowest;
            statistics.high = statistics.highest;
            if (hasTails(options)) tailedLimits(region, options, statistics);
            if (options.detail_threshold > 0) {
                statistics.detailCounts.assign(
                    static_cast<std::size_t>(statistics.highest - statistics.lowest) + 1, 0);
                if (region.bit_depth == 8)
                    detailHistogram<std::uint8_t>(region, options.detail_threshold,
                                                  statistics.lowest, statistics.detailCounts);
                else
                    detailHistogram<std::uint16_t>(region, options.detail_threshold,
                                                   statistics.lowest, statistics.detailCounts);
            }
            break;
        default:  // direct
            statistics.high = lastEntry;
            break;
    }
}

namespace {

// share(v) for v from first to last: 0 below lo and 1 above hi; between,
// (v - lo) / (hi - lo) for the linear rules (0 when hi = lo), the equalised
// share for the others, blended with the linear one by linear_percent.
void ruleShare(const RegionStatistics& statistics, const thermpal_options& options, int low,
               int high, int first, std::vector<double>& share) {
    std::vector<double> equalised;
    if (equalising(statistics.range)) {
        equalised.resize(static_cast<std::size_t>(high - low) + 1);
        if (statistics.narrow)
            equalisedShare(statistics.narrowCounts, statistics, options, low, high, equalised);
        else
            equalisedShare(statistics.wideCounts, statistics, options, low, high, equalised);
    }
    const double blend = options.linear_percent / 100;
    const bool linearNeeded = equalised.empty() || blend > 0;
    for (std::size_t offset = 0; offset < share.size(); ++offset) {
        const int value = first + static_cast<int>(offset);
        double linearShare = 0;
        if (value > high)
            linearShare = 1;
        else if (linearNeeded && value >= low && high > low)
            linearShare = static_cast<double>(value - low) / static_cast<double>(high - low);
        if (equalised.empty() || value < low || value > high) {
            share[offset] = linearShare;
            continue;
        }
        const double own = equalised[static_cast<std::size_t>(value - low)];
        share[offset] = blend > 0 ? (1 - blend) * own + blend * linearShare : own;
    }
}

// The curve in entries, e(v) = 255 * share(v), its slope held to max_gain g
// entries per count: e'(v) = g * (v - first) + the least of e(u) - g * (u -
// first) for u from first to v, then moved by (255 - e'(first) - e'(last)) /
// 2 so that its ends lie evenly about the palette's middle.
void shapedCurve(std::vector<double>& curve, double maxGain) {
    for (double& point : curve)
        point = lastEntry * point;
    if (maxGain <= 0) return;
    double least = std::numeric_limits<double>::infinity();
    for (std::size_t offset = 0; offset < curve.size(); ++offset) {
        const double rise = maxGain * static_cast<double>(offset);
        least = std::min(least, curve[offset] - rise);
        curve[offset] = rise + least;
    }
    const double shift = (lastEntry - curve.front() - curve.back()) / 2;
    for (double& point : curve)
        point += shift;
}

// floor(e + 0.5), held inside 0 to 255 (truncation is floor from 0 up,
// without a call to the C library's floor).
std::uint8_t roundedEntry(double point) {
    const double raised = point + 0.5;
    if (!(raised >= 0)) return 0;
    return static_cast<std::uint8_t>(raised >= lastEntry ? lastEntry : static_cast<int>(raised));
}

// agcMapping for a curve built in binary64 (shapedCurve): the linear rules'
// limits damped and widened as in 1.0; for the equalising rules the curve
// itself is damped, value by value: with e_n(v) this frame's curve (e(first)
// below first, e(last) above last), E_1 = e_1 and E_n = F * E_{n-1} + (1 -
// F) * e_n, every value 0 to the largest sample taking floor(E_n + 0.5).
void shapedMapping(RegionStatistics& statistics, const thermpal_options& options, int bitDepth,
                   AgcState* state, ValueMapping& mapping, std::vector<std::uint32_t>& table) {
    const int range = statistics.range;
    const int largestSample = largestSampleOf(bitDepth);
    const double damping = effectiveDamping(options);
    const bool damped = state != nullptr && damping > 0;
    const bool agcLimits = range == THERMPAL_RANGE_MINMAX || range == THERMPAL_RANGE_PERCENTILE;
    int low = statistics.low;
    int high = statistics.high;
    double keptLow = 0;
    double keptHigh = 0;
    if (agcLimits && damped) dampLimits(damping, *state, low, high, keptLow, keptHigh);
    if (agcLimits && options.min_span > 0) widenToSpan(options.min_span, low, high);
    const int first = std::min(low, largestSample);
    const int last = std::min(high + 1, largestSample);
    const std::size_t size = static_cast<std::size_t>(last - first) + 1;
    const bool dampedCurve = damped && equalising(range);
    // The values the table covers: with a damped curve every value; else
    // the curve's, and the region's own extremes, which take the ends'
    // entries, so that no pixel need be held inside the table.
    int from = first;
    int to = last;
    if (dampedCurve) {
        from = 0;
        to = largestSample;
    } else if (statistics.lowest > 0 || statistics.highest < largestSample) {
        from = std::min(first, statistics.lowest);
        to = std::max(last, std::min(statistics.highest, largestSample));
    }
    std::vector<double> share(size);
    std::vector<std::uint8_t> entries(static_cast<std::size_t>(to - from) + 1);
    table.resize(entries.size());
    if (dampedCurve && state->mapping.empty()) state->mapping.resize(valueCount);
    ruleShare(statistics, options, low, high, first, share);
    shapedCurve(share, options.max_gain);
    // Every allocation is done: the state moves on.
    if (agcLimits && damped) {
        state->low = keptLow;
        state->high = keptHigh;
        state->limitsStarted = true;
    }
    mapping.first = from;
    mapping.last = to;
    if (dampedCurve) {
        const double take = 1 - damping;
        for (int value = 0; value <= largestSample; ++value) {
            const int held = std::min(last, std::max(first, value));
            const double now = share[static_cast<std::size_t>(held - first)];
            double& kept = state->mapping[static_cast<std::size_t>(value)];
            kept = state->mappingStarted ? damping * kept + take * now : now;
            entries[static_cast<std::size_t>(value)] = roundedEntry(kept);
        }
        state->mappingStarted = true;
    } else {
        for (int value = from; value <= to; ++value) {
            const int held = std::min(last, std::max(first, value));
            entries[static_cast<std::size_t>(value - from)] =
                roundedEntry(share[static_cast<std::size_t>(held - first)]);
        }
    }
    mapping.range = range;
    mapping.low = low;
    mapping.high = high;
    mapping.linear = false;
    mapping.entriesFrom = mapping.first;
    mapping.entries.swap(entries);
}

}  // namespace

void agcMapping(RegionStatistics& statistics, const thermpal_options& options, int bitDepth,
                AgcState* state, ValueMapping& mapping, std::vector<std::uint32_t>& table) {
    if (shapedCurve(options, statistics.range)) {
        shapedMapping(statistics, options, bitDepth, state, mapping, table);
        return;
    }
    const int range = statistics.range;
    const int largestSample = largestSampleOf(bitDepth);
    const double damping = effectiveDamping(options);
    const bool damped = state != nullptr && damping > 0;
    const bool narrow = statistics.narrow;
    const bool linear = range != THERMPAL_RANGE_HISTEQ && range != THERMPAL_RANGE_PLATEAU;
    int low = statistics.low;
    int high = statistics.high;
    // The equalising rules' entry of every value from low to high.
    std::vector<std::uint8_t> entries;
    if (!linear) {
        const std::uint64_t ceiling =
            range == THERMPAL_RANGE_PLATEAU ? options.plateau : UINT64_MAX;
        if (narrow)
            equalisedEntries(statistics.narrowCounts, ceiling, entries);
        else
            equalisedEntries(statistics.wideCounts, ceiling, entries);
    }

    // Every allocation comes before the state moves on.
    double keptLow = 0;
    double keptHigh = 0;
    const bool agcLimits = range == THERMPAL_RANGE_MINMAX || range == THERMPAL_RANGE_PERCENTILE;
    if (agcLimits && damped) dampLimits(damping, *state, low, high, keptLow, keptHigh);
    if (agcLimits && options.min_span > 0) widenToSpan(options.min_span, low, high);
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
    table.resize(static_cast<std::size_t>(last - first) + 1);
    if (agcLimits && damped) {
        state->low = keptLow;
        state->high = keptHigh;
        state->limitsStarted = true;
    }
    if (!linear && damped) {
        if (narrow)
            dampMapping(statistics.narrowCounts, low, damping, *state, entries);
        else
            dampMapping(statistics.wideCounts, low, damping, *state, entries);
    }
    mapping.range = range;
    mapping.low = low;
    mapping.high = high;
    mapping.linear = linear;
    mapping.first = first;
    mapping.last = last;
    mapping.entriesFrom = damped ? 0 : low;
    mapping.entries.swap(entries);
}

void colourTable(const ValueMapping& mapping, const Palette& palette, int format,
                 std::uint32_t* table) {
    PackedColours colours;
    packColours(palette, format, colours);
    if (mapping.linear) {
        linearTable(mapping.low, mapping.high, mapping.first, mapping.last, colours, table);
        return;
    }
    for (int value = mapping.first; value <= mapping.last; ++value)
        table[static_cast<std::size_t>(value - mapping.first)] =
            colours[mapping.entries[static_cast<std::size_t>(value - mapping.entriesFrom)]];
}

void curveThresholds(const ValueMapping& mapping, std::uint32_t* thresholds) {
    std::vector<std::uint32_t> entries(static_cast<std::size_t>(mapping.last - mapping.first) + 1);
    static const Palette anyPalette{};  // INDEX8 packs the entry alone
    colourTable(mapping, anyPalette, THERMPAL_INDEX8, entries.data());
    int entry = 1;
    for (int value = mapping.first; value <= mapping.last && entry <= lastEntry; ++value) {
        // Values below first take first's entry.
        const std::uint32_t threshold =
            value == mapping.first ? 0 : static_cast<std::uint32_t>(value);
        while (entry <= lastEntry &&
               static_cast<int>(entries[static_cast<std::size_t>(value - mapping.first)]) >= entry)
            thresholds[entry++ - 1] = threshold;
    }
    for (; entry <= lastEntry; ++entry)
        thresholds[entry - 1] = valueCount;
}

void writePixels(const thermpal_gray& frame, const std::uint32_t* table, int first, int last,
                 bool coversFrame, const thermpal_image& image) {
    if (frame.bit_depth == 8)
        writeSamples<std::uint8_t>(frame, table, first, last, coversFrame, image);
    else
        writeSamples<std::uint16_t>(frame, table, first, last, coversFrame, image);
}

namespace {

const std::uint32_t defaultDetailRadius = 2;
const std::uint32_t defaultDetailEdge = 32;

// Detail enhancement's running sums, a row of the frame wide: the window's
// columns (sums of the values and of their squares over rows row - r to
// row + r, cut at the frame's edges). Whole numbers, exact in any order.
struct DetailScratch {
    std::vector<std::int64_t> columnValues;
    std::vector<std::int64_t> columnSquares;
    std::vector<std::int64_t> windowValues;  // the row's windows
    std::vector<std::int64_t> windowSquares;
    std::vector<std::int64_t> windowColumns;  // each window's columns
    std::vector<std::uint32_t> curve;         // every value's entry
    std::vector<double> inverses;             // 1 / n for a window of n pixels
    std::vector<double> flatnesses;           // edge^2 n^2
    std::vector<std::uint8_t> rowEntries;     // the row's entries
};

int detailRadius(const thermpal_options& options) {
    return static_cast<int>(options.dde_radius > 0 ? options.dde_radius : defaultDetailRadius);
}

// Adds a row to the column sums, or takes it away. A square of a 16-bit
// value fits in 32 bits: multiplied there, which vectorises.
template <typename Sample, bool adding>
void addRow(const thermpal_gray& frame, int row, DetailScratch& scratch) {
    const std::uint8_t* samples = rowOf(frame, static_cast<std::uint32_t>(row));
    std::int64_t* values = scratch.columnValues.data();
    std::int64_t* squares = scratch.columnSquares.data();
    const std::uint32_t width = frame.width;
    for (std::uint32_t column = 0; column < width; ++column) {
        const std::uint32_t value = sampleAt<Sample>(samples, column);
        const std::uint32_t square = value * value;
        if (adding) {
            values[column] += value;
            squares[column] += square;
        } else {
            values[column] -= value;
            squares[column] -= square;
        }
    }
}

// Detail enhancement: each pixel v split into a base q, the local linear
// model of the guided filter guided by the frame itself (over the window
// of (2r + 1) x (2r + 1) pixels cut at the frame's edges, n pixels whose
// values sum to S and their squares to Q: mean m = S * (1 / n), and with D = n Q
// - S^2 (n^2 times the variance), a = D / (D + edge^2 n^2), q = m + a (v -
// m)), and the detail
// v - q; the base's rounded value takes its entry e from the mapping, and
// the pixel the entry floor(h + e (255 - 2h) / 255 + g (v - q) + 0.5), held
// inside 0 to 255. The window's sums run down the columns and along the
// row, so the cost is the same for any radius.
// Each row's entries go straight into the image through colours (the
// packed colour of every entry), while they are in the cache.
template <typename Sample>
void enhanceAndWrite(const thermpal_gray& frame, const ValueMapping& mapping,
                     const thermpal_options& options, DetailScratch& scratch,
                     const std::uint32_t* colours, const thermpal_image& image) {
    const int radius = detailRadius(options);
    const double edge = options.dde_edge > 0 ? options.dde_edge : defaultDetailEdge;
    const double flatness = edge * edge;
    const double headroom = options.dde_headroom;
    const double scale = (lastEntry - 2 * headroom) / lastEntry;
    const double gain = options.dde_gain;
    static const Palette anyPalette{};  // INDEX8 packs the entry alone
    colourTable(mapping, anyPalette, THERMPAL_INDEX8, scratch.curve.data());
    const std::uint32_t* curve = scratch.curve.data();
    const int width = static_cast<int>(frame.width);
    const int height = static_cast<int>(frame.height);
    for (int column = 0; column < width; ++column)
        scratch.windowColumns[static_cast<std::size_t>(column)] =
            std::min(column + radius, width - 1) - std::max(column - radius, 0) + 1;
    // 1 / n for every window's pixel count n, so that a pixel's mean is a
    // product.
    const int side = 2 * radius + 1;
    std::vector<double>& inverses = scratch.inverses;
    std::vector<double>& flatnesses = scratch.flatnesses;  // edge^2 n^2, as binary64
    for (int count = 1; count <= side * side; ++count) {
        inverses[static_cast<std::size_t>(count)] = 1.0 / count;
        flatnesses[static_cast<std::size_t>(count)] =
            flatness * static_cast<double>(static_cast<std::int64_t>(count) * count);
    }
    std::fill(scratch.columnValues.begin(), scratch.columnValues.end(), 0);
    std::fill(scratch.columnSquares.begin(), scratch.columnSquares.end(), 0);
    for (int row = 0; row < std::min(radius, height); ++row)
        addRow<Sample, true>(frame, row, scratch);
    const std::int64_t* columnValues = scratch.columnValues.data();
    const std::int64_t* columnSquares = scratch.columnSquares.data();
    for (int row = 0; row < height; ++row) {
        if (row + radius < height) addRow<Sample, true>(frame, row + radius, scratch);
        if (row - radius - 1 >= 0) addRow<Sample, false>(frame, row - radius - 1, scratch);
        const std::int64_t rows =
            std::min(row + radius, height - 1) - std::max(row - radius, 0) + 1;
        const std::uint8_t* samples = rowOf(frame, static_cast<std::uint32_t>(row));
        std::uint8_t* out = scratch.rowEntries.data();
        std::int64_t* windowValues = scratch.windowValues.data();
        std::int64_t* windowSquares = scratch.windowSquares.data();
        const std::int64_t* windowColumns = scratch.windowColumns.data();
        std::int64_t total = 0;
        std::int64_t squares = 0;
        for (int column = 0; column < std::min(radius, width); ++column) {
            total += columnValues[column];
            squares += columnSquares[column];
        }
        for (int column = 0; column < width; ++column) {
            if (column + radius < width) {
                total += columnValues[column + radius];
                squares += columnSquares[column + radius];
            }
            if (column - radius - 1 >= 0) {
                total -= columnValues[column - radius - 1];
                squares -= columnSquares[column - radius - 1];
            }
            windowValues[column] = total;
            windowSquares[column] = squares;
        }
        // Apart from the running sums, so that the compiler can interleave
        // the pixels' divisions.
        for (int column = 0; column < width; ++column) {
            const std::int64_t count = rows * windowColumns[column];
            const std::int64_t sum = windowValues[column];
            const double mean = static_cast<double>(sum) * inverses[count];
            const double spread = static_cast<double>(count * windowSquares[column] - sum * sum);
            const double weight = spread / (spread + flatnesses[count]);
            const double value = sampleAt<Sample>(samples, static_cast<std::uint32_t>(column));
            const double base = mean + weight * (value - mean);
            // The base lies within the window's values, so base + 0.5 > 0
            // and truncation is floor (without a call to the C library's).
            const double raised = base + 0.5;
            const int rounded = static_cast<int>(raised);
            const int held = std::min(mapping.last, std::max(mapping.first, rounded));
            const double entry = curve[held - mapping.first];
            const double enhanced = headroom + entry * scale + gain * (value - base) + 0.5;
            // Held inside 0 to 255 without branches, which noise would
            // make the processor mispredict.
            out[column] = static_cast<std::uint8_t>(
                static_cast<int>(std::min<double>(lastEntry, std::max(0.0, enhanced))));
        }
        const thermpal_gray entryRow = {out, frame.width, 1, frame.width, 8};
        thermpal_image imageRow = image;
        imageRow.pixels =
            static_cast<std::uint8_t*>(image.pixels) + static_cast<std::size_t>(row) * image.stride;
        writePixels(entryRow, colours, 0, lastEntry, true, imageRow);
    }
}

}  // namespace

void colourView(const thermpal_gray& frame, const thermpal_options& options, const Palette& palette,
                AgcState* state, const thermpal_image& image, thermpal_range_used& used,
                ValueMapping* kept) {
    const thermpal_gray region = regionOf(frame, options);
    RegionStatistics statistics;
    regionStatistics(region, options, statistics);
    ValueMapping mapping;
    std::vector<std::uint32_t> table;
    if (options.dde_gain > 0) {
        // Every allocation before the state moves on.
        std::vector<std::uint32_t> colours(entryCount);
        DetailScratch scratch;
        scratch.columnValues.resize(frame.width);
        scratch.columnSquares.resize(frame.width);
        scratch.windowValues.resize(frame.width);
        scratch.windowSquares.resize(frame.width);
        scratch.windowColumns.resize(frame.width);
        scratch.curve.resize(valueCount);
        const std::size_t side = 2 * static_cast<std::size_t>(detailRadius(options)) + 1;
        scratch.inverses.resize(side * side + 1);
        scratch.flatnesses.resize(side * side + 1);
        scratch.rowEntries.resize(frame.width);
        agcMapping(statistics, options, frame.bit_depth, state, mapping, table);
        ValueMapping identity;
        identity.low = 0;
        identity.high = lastEntry;
        identity.first = 0;
        identity.last = lastEntry;
        colourTable(identity, palette, image.format, colours.data());
        if (frame.bit_depth == 8)
            enhanceAndWrite<std::uint8_t>(frame, mapping, options, scratch, colours.data(), image);
        else
            enhanceAndWrite<std::uint16_t>(frame, mapping, options, scratch, colours.data(), image);
        used.range = mapping.range;
        used.low = static_cast<std::uint32_t>(mapping.low);
        used.high = static_cast<std::uint32_t>(mapping.high);
        if (kept != nullptr) std::swap(*kept, mapping);
        return;
    }
    agcMapping(statistics, options, frame.bit_depth, state, mapping, table);
    colourTable(mapping, palette, image.format, table.data());
    // The frame's own limits, when the rule looked at all of it: a table
    // that holds them needs no pixel held inside it.
    const bool wholeRegion = region.width == frame.width && region.height == frame.height;
    const bool coversFrame = (wholeRegion || statistics.highest - statistics.lowest ==
                                                 largestSampleOf(frame.bit_depth)) &&
                             mapping.first <= statistics.lowest &&
                             mapping.last >= statistics.highest;
    writePixels(frame, table.data(), mapping.first, mapping.last, coversFrame, image);
    used.range = mapping.range;
    used.low = static_cast<std::uint32_t>(mapping.low);
    used.high = static_cast<std::uint32_t>(mapping.high);
    if (kept != nullptr) std::swap(*kept, mapping);
}

void addLockedFrame(const thermpal_gray& frame, const thermpal_options& options,
                    LockedStatistics& locked) {
    const thermpal_gray region = regionOf(frame, options);
    if (locked.counts.empty()) locked.counts.assign(valueCount, 0);
    if (options.detail_threshold > 0 && locked.detailCounts.empty())
        locked.detailCounts.assign(valueCount, 0);
    locked.bitDepth = std::max(locked.bitDepth, frame.bit_depth);
    locked.pixels += static_cast<std::uint64_t>(region.width) * region.height;
    if (region.bit_depth == 8)
        regionHistogram<std::uint8_t>(region, locked.counts);
    else
        regionHistogram<std::uint16_t>(region, locked.counts);
    if (options.detail_threshold == 0) return;
    if (region.bit_depth == 8)
        detailHistogram<std::uint8_t>(region, options.detail_threshold, 0, locked.detailCounts);
    else
        detailHistogram<std::uint16_t>(region, options.detail_threshold, 0, locked.detailCounts);
}

void lockedMapping(const LockedStatistics& locked, const thermpal_options& options,
                   ValueMapping& mapping) {
    RegionStatistics statistics;
    statistics.range = resolvedRange(options.range, locked.bitDepth);
    statistics.narrow = false;
    int highest = lastValue;
    while (highest > 0 && locked.counts[static_cast<std::size_t>(highest)] == 0)
        --highest;
    int lowest = 0;
    while (lowest < highest && locked.counts[static_cast<std::size_t>(lowest)] == 0)
        ++lowest;
    statistics.lowest = lowest;
    statistics.highest = highest;
    statistics.wideCounts.assign(locked.counts.begin() + lowest,
                                 locked.counts.begin() + highest + 1);
    if (!locked.detailCounts.empty())
        statistics.detailCounts.assign(locked.detailCounts.begin() + lowest,
                                       locked.detailCounts.begin() + highest + 1);
    const std::vector<std::uint64_t>& counts = statistics.wideCounts;
    const std::uint64_t pixels = locked.pixels;
    switch (statistics.range) {
        case THERMPAL_RANGE_FIXED:
            statistics.low = static_cast<int>(options.fixed_low);
            statistics.high = static_cast<int>(options.fixed_high);
            break;
        case THERMPAL_RANGE_DIRECT:
            statistics.low = 0;
            statistics.high = lastEntry;
            break;
        case THERMPAL_RANGE_PERCENTILE:
            if (!hasTails(options)) {
                const auto clipped = static_cast<std::uint64_t>(
                    std::floor(static_cast<double>(pixels) * options.percent / 200));
                statistics.low = valueAtRank(counts, lowest, clipped);
                statistics.high = valueAtRank(counts, lowest, pixels - 1 - clipped);
                break;
            }
            tailLimits(counts, lowest, pixels, options, statistics.low, statistics.high);
            break;
        default:  // minmax and the equalising rules
            statistics.low = lowest;
            statistics.high = highest;
            if (hasTails(options))
                tailLimits(counts, lowest, pixels, options, statistics.low, statistics.high);
            break;
    }
    std::vector<std::uint32_t> table;
    agcMapping(statistics, options, locked.bitDepth, nullptr, mapping, table);
}

void colourWithMapping(const thermpal_gray& frame, const ValueMapping& mapping,
                       const Palette& palette, const thermpal_image& image) {
    std::vector<std::uint32_t> table(static_cast<std::size_t>(mapping.last - mapping.first) + 1);
    colourTable(mapping, palette, image.format, table.data());
    writePixels(frame, table.data(), mapping.first, mapping.last, false, image);
}
