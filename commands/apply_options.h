// palette-apply's command line: which frames, coloured how, written where.
#pragma once

#include <string>
#include <vector>

#include "colouring.h"
#include "frames.h"
#include "palette.h"

extern const char* const applyProgramName;

// Where the coloured frames go: PNG files, or one pixel format of the
// library's (THERMPAL_RGB24 ...) on standard output.
struct OutputFormat {
    const char* name;
    int pixelFormat;  // the pixels coloured; RGB24 for PNG files
    bool pngFiles;
};

struct ApplyOptions {
    std::string paletteFile = defaultPaletteFile;
    ByteOrder order = ByteOrder::bgra;
    thermpal_options colouring{};  // the range rule and the AGC, checked
    std::string percentText;       // percentile's P as given, for the report
    FrameSize rawSize;
    OutputFormat format{};
    unsigned jobs = 1;
    std::string outDir;
    std::vector<std::string> framePaths;
    bool fromStandardInput = false;  // FRAME is - alone
    std::string curvesFile;          // --curves: each frame's tone curve, in CSV
    bool lockRange = false;          // --lock-range: one curve for every frame of the run
};

// Reads the command line into options. Returns -1 to go on, or the status
// to exit with: done after printing the usage or the version, bad input
// after reporting what is wrong in one line.
int parseApplyOptions(int argc, char** argv, ApplyOptions& options);

// The rule as the report names it, for the rule a frame was coloured with:
// direct, minmax, percentile=P (P as given), fixed, histeq, plateau=N.
std::string reportedRuleName(const ApplyOptions& options, int rangeUsed);

// "--roi X,Y,W,H is not wholly inside the WxH frames of WHERE" unless the
// region fits frames of that size.
bool checkRegion(const ApplyOptions& options, int width, int height, const std::string& where,
                 std::string& error);
