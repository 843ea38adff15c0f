// Colouring a gray frame with a palette: a range rule picks the palette
// entry of each gray value, frame by frame, and the AGC (damping, region,
// narrowest span) carries the range from one frame of a sequence to the
// next. The one colouring engine of the library's C API and of the commands.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "frames.h"
#include "palette.h"

enum class RangeKind { byFrame, direct, minmax, percentile, fixed, histeq, plateau };

// byFrame, the default: direct for 8-bit frames, minmax for 16-bit ones.
struct RangeRule {
    RangeKind kind = RangeKind::byFrame;
    double percent = 0.35;    // percentile: the share of pixels clipped, both ends together
    std::string percentText;  // as given, for the report
    int low = 0;              // fixed
    int high = 0;
    std::uint32_t plateau = 0;  // the largest count a histogram bin keeps
};

// The rectangle a rule looks at; width 0: the whole frame.
struct Region {
    std::uint32_t x = 0;
    std::uint32_t y = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

// A rule and the AGC around it (docs/palette-apply.md, "Range rules").
struct ColourSettings {
    RangeRule rule;
    double damping = 0;  // 0 <= damping < 1
    Region region;
    std::uint32_t minSpan = 0;  // 0: none
};

// What the AGC carries from one frame of a sequence to the next.
struct AgcState {
    bool limitsStarted = false;  // minmax, percentile: the smoothed limits
    double low = 0;
    double high = 0;
    bool mappingStarted = false;  // histeq, plateau: the smoothed cumulative mapping
    std::vector<double> mapping;
};

// A gray frame in memory: rows top to bottom, stride bytes apart.
struct GrayView {
    const std::uint8_t* pixels = nullptr;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::size_t stride = 0;
    int sampleBytes = 2;  // 1, or 2 in the machine's byte order
    int bitDepth = 16;    // 8 or 16: what the default rule goes by
};

enum class PixelFormat { rgb24, bgr24, bgra32, rgba32, index8 };

// The colours' destination: rows stride bytes apart; the bytes between rows
// are left as they are.
struct ImageView {
    std::uint8_t* pixels = nullptr;
    std::size_t stride = 0;
    PixelFormat format = PixelFormat::rgb24;
};

// What a rule made of one frame: the rule used (byFrame resolved) and the
// gray values that map to the first and the last entry (for histeq and
// plateau, the lowest and highest value of the frame or its region).
struct RangeUsed {
    RangeKind kind = RangeKind::direct;
    int low = 0;
    int high = 0;
};

int bytesPerPixel(PixelFormat format);

// A whole number from 0 to largest, digits only. Ten digits fit in 64 bits
// (a long is 32 bits wide on Windows).
bool parseWholeNumber(const std::string& text, std::uint64_t largest, std::uint64_t& number);
// Digits with at most one decimal point, so that locale and exponents play no part.
bool parseDecimal(const std::string& text, double& number);

// Reads minmax, percentile[=P] (0 <= P < 100), fixed=LO:HI (0 <= LO < HI <=
// 65535), histeq or plateau=N (N >= 1); false with a one-line reason.
bool parseRangeRule(const std::string& text, RangeRule& rule, std::string& error);

// A rule's code in the public API (enum thermpal_range_kind) and back
// (lib/thermpal.cpp, beside the API).
int rangeCode(RangeKind kind);
RangeKind rangeKindOfCode(int code);

// The rule's name in reports: direct, minmax, percentile=P (P as given),
// fixed, histeq, plateau=N.
std::string rangeName(const RangeRule& rule, RangeKind kind);

// True when the region lies wholly inside a frame of that size (width 0:
// the whole frame).
bool regionFits(const Region& region, std::uint32_t width, std::uint32_t height);

// Colours one frame into the image, whose rows must hold width pixels.
// With state null the frame stands alone (damping has no effect); otherwise
// it is the next of the state's sequence and the state moves on. The
// settings and the region are taken as valid. Throws std::bad_alloc only,
// before the state or the image is touched.
void colourView(const GrayView& frame, const ColourSettings& settings, const Palette& palette,
                AgcState* state, const ImageView& image, RangeUsed& used);

// The frame in colour, three bytes a pixel, rows top to bottom, under the
// rule alone (palette-apply's pictures).
void colourFrame(const Frame& frame, const RangeRule& rule, const Palette& palette,
                 std::vector<std::uint8_t>& rgb, RangeUsed& used);
