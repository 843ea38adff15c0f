// palette-apply's run: the frames read in order, decoded, coloured and
// encoded by parallel jobs, and written in order, to standard output or as
// PNG files moved into place together at the end.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "apply_options.h"
#include "frames.h"
#include "palette.h"

// Colours every frame the reader gives, one sequence in their order, and
// writes them (outputs: one path per frame, for PNG files), with the curves
// file when asked. locked, when given, is the one mapping of every frame
// (--lock-range). Reports any failure in one line and returns the exit
// status; closes the reader.
int colourAll(const ApplyOptions& options, const Palette& palette, FrameReader& reader,
              const std::vector<std::string>& outputs, std::size_t largestPixels,
              const ValueMapping* locked = nullptr);
