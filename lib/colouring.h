// Colouring a gray frame with a palette: a range rule picks the palette
// entry of each gray value, frame by frame, and the AGC (damping, region,
// narrowest span) carries the range from one frame of a sequence to the
// next. The one colouring engine of the library's C API and of the
// commands, which take the public API's own structs
// (include/thermpal/thermpal.h).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "palette.h"
#include "thermpal/thermpal.h"

// What the AGC carries from one frame of a sequence to the next.
struct AgcState {
    bool limitsStarted = false;  // minmax, percentile: the smoothed limits
    double low = 0;
    double high = 0;
    bool mappingStarted = false;  // histeq, plateau: the smoothed cumulative mapping
    std::vector<double> mapping;
};

struct ValueMapping;

// The damping F the options give: exp(-frame_interval / time_constant)
// with a time constant, else damping.
double effectiveDamping(const thermpal_options& options);

// struct_size this library's size, range AUTO, percent 0.35 (palette-apply's
// percentile), every other field 0.
void defaultOptions(thermpal_options& options);

// THERMPAL_OK for options whose every field is in its bounds; otherwise a
// status and one sentence naming the field, its value and its bounds
// ("damping is 1; give 0 <= damping < 1"). Only the chosen rule's own
// fields are looked at.
int checkOptions(const thermpal_options& options, std::string& detail);

// True when the options' region lies wholly inside a frame of that size
// (all four roi_ fields 0: the whole frame).
bool regionFits(const thermpal_options& options, std::uint32_t width, std::uint32_t height);

// Reads minmax, percentile[=P] (0 <= P < 100; 0.35 without P), fixed=LO:HI
// (0 <= LO < HI <= 65535), histeq or plateau=N (N >= 1) into options'
// range and that rule's own field; the other fields are left as they are.
// False, options untouched, with one sentence that names the text given
// ("percentile=200: give a percentage from 0 to below 100").
bool parseRangeRule(const std::string& text, thermpal_options& options, std::string& error);

// A THERMPAL_* pixel format's bytes: 3, 4, or 1 for THERMPAL_INDEX8.
int bytesPerPixel(int format);

// Colours one frame into the image, whose rows must hold width pixels, with
// options that checkOptions accepted and whose region fits the frame. With
// state null the frame stands alone (damping has no effect); otherwise it is
// the next of the state's sequence and the state moves on. Throws
// std::bad_alloc only, before the state or the image is touched.
// A range locked over a run of frames: the rule's statistics of all of
// them, taken as one region.
struct LockedStatistics {
    int bitDepth = 8;  // the deepest frame's
    std::uint64_t pixels = 0;
    std::vector<std::uint64_t> counts;        // of every value, 0 to 65535
    std::vector<std::uint64_t> detailCounts;  // of the detailed pixels' values
};

// Adds a frame's region (the options' region must fit it) to the locked
// statistics. Throws std::bad_alloc only.
void addLockedFrame(const thermpal_gray& frame, const thermpal_options& options,
                    LockedStatistics& locked);

// The mapping the rule gives the frames added, at least one, seen as one
// region (damping plays no part).
void lockedMapping(const LockedStatistics& locked, const thermpal_options& options,
                   ValueMapping& mapping);

// Colours a frame with a mapping made before (lockedMapping's).
void colourWithMapping(const thermpal_gray& frame, const ValueMapping& mapping,
                       const Palette& palette, const thermpal_image& image);

// kept, when given, receives the frame's mapping (curveThresholds reads it).
void colourView(const thermpal_gray& frame, const thermpal_options& options, const Palette& palette,
                AgcState* state, const thermpal_image& image, thermpal_range_used& used,
                ValueMapping* kept = nullptr);
