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
// kept, when given, receives the frame's mapping (curveThresholds reads it).
void colourView(const thermpal_gray& frame, const thermpal_options& options, const Palette& palette,
                AgcState* state, const thermpal_image& image, thermpal_range_used& used,
                ValueMapping* kept = nullptr);
