/*
 * Turns palette-apply's command line into an ApplyOptions. CLI::App first collects each option as
 * raw text. parseApplyOptions then checks the given options one after another through small
 * helpers: each writes its value into options.colouring or ApplyOptions, or sets an error message
 * naming the option and the text given. The checks are chained with &&, so the first bad option
 * stops the chain and only its message is reported. reportedRuleName and checkRegion are separate
 * helpers: one gives a display name for the range rule used, the other tests the region against a
 * frame's size.
 */
#include "apply_options.h"

#include <algorithm>
#include <thread>

#include "command_line.h"
#include "numbers.h"

// Passed to parseCommandLine and reportError, so it heads help output and every error message.
const char* const applyProgramName = "palette-apply";

namespace {

// Handed to parseCommandLine as the help text. The 0.35 it gives for percentile alone matches
// percentText's fallback in parseRange, so change both together.
const char* const usageText =
    "usage: palette-apply [--palette FILE] [--order bgra|rgba] [--range RULE]\n"
    "                     [--damping F] [--roi X,Y,W,H] [--min-span N] [--size WxH]\n"
    "                     [--tail-low P] [--tail-high P] [--max-gain G]\n"
    "                     [--linear-percent P] [--plateau-mode MODE] [--detail-threshold N]\n"
    "                     [--time-constant S --fps F] [--lock-range] [--curves FILE]\n"
    "                     [--dde-gain G] [--dde-radius N] [--dde-edge N] [--dde-headroom N]\n"
    "                     [--to FORMAT] [--jobs N] [--out-dir DIR] FRAME...\n"
    "\n"
    "Colours gray frames with a captured palette: one RGB PNG per frame, <name>.png,\n"
    "or <name>-<n>.png for frame n of a raw file of several frames, in DIR (default:\n"
    "the working directory). Frames: PNG (8- or 16-bit gray), binary PGM (P5, 8- or\n"
    "16-bit), raw little-endian 16-bit (.raw or .bin, with --size), or - alone:\n"
    "raw 16-bit frames of --size read from standard input until it ends. All frames\n"
    "of a run form one sequence, in the order given.\n"
    "\n"
    "  --palette FILE  256 four-byte entries (default: official_palette_live.bin)\n"
    "  --order bgra    entries are blue, green, red, reserved (default)\n"
    "  --order rgba    entries are red, green, blue, fourth byte\n"
    "  --range RULE    which gray values map to which entries, per frame:\n"
    "                    minmax         lowest value to entry 0, highest to 255\n"
    "                                   (the default for 16-bit frames)\n"
    "                    percentile=P   P % of the pixels clipped, half at each end\n"
    "                                   (percentile alone: 0.35)\n"
    "                    fixed=LO:HI    LO to entry 0, HI to 255, for every frame\n"
    "                    histeq         histogram equalisation\n"
    "                    plateau=N      equalisation, each histogram bin clipped at N\n"
    "                  without it, an 8-bit frame's value v takes entry v\n"
    "  --damping F     0 <= F < 1 (default 0): each frame's range is F times the\n"
    "                  last one's plus 1 - F times its own, so it does not flicker\n"
    "  --roi X,Y,W,H   the rule looks only at this rectangle of each frame\n"
    "  --min-span N    1 to 65535: minmax and percentile keep hi - lo at least N\n"
    "  --tail-low P    P % of the pixels cut off below lo (0 <= P < 100)\n"
    "  --tail-high P   P % of the pixels cut off above hi (the sum below 100)\n"
    "  --max-gain G    the curve rises at most G entries per count (0 < G <= 255)\n"
    "  --linear-percent P  histeq, plateau: P % of the linear curve blended in\n"
    "  --plateau-mode MODE  where plateau's clipped counts go: drop (default),\n"
    "                  even (over every value from lo to hi) or occupied\n"
    "  --detail-threshold N  histeq, plateau: count only pixels whose detail (the\n"
    "                  larger step to the right or lower neighbour) reaches N\n"
    "  --time-constant S  damping as a time constant of S seconds, with --fps F,\n"
    "                  the frames per second: the settling time stays the same\n"
    "  --lock-range    the rule computed once over all the frames, then every\n"
    "                  frame coloured with that one curve\n"
    "  --curves FILE   each frame's tone curve in CSV: its 255 thresholds\n"
    "  --dde-gain G    detail enhancement: the frame split into an edge-keeping\n"
    "                  base, coloured by the curve, and its detail, added at G\n"
    "                  entries per count (0 < G <= 16)\n"
    "  --dde-radius N  its window's radius in pixels, 1 to 32 (default 2)\n"
    "  --dde-edge N    steps well above N counts stay in the base (default 32)\n"
    "  --dde-headroom N  entries kept free for the detail at each end, 0 to 64\n"
    "  --size WxH      width and height of raw frames (files, and - for input)\n"
    "  --to FORMAT     png (default): files as above; rgb24, bgr24, bgra (blue,\n"
    "                  green, red, 255) or index (the entry, one byte): every frame\n"
    "                  to standard output, back to back, with nothing else\n"
    "  --jobs N        frames coloured and encoded in parallel (default: the\n"
    "                  machine's cores); outputs are the same for any N\n"
    "  --out-dir DIR   existing directory to write into\n"
    "  --              ends the options (for a file name that starts with -)\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "PNG files are moved into place together once every frame has been read: bad\n"
    "input anywhere, or Ctrl-C, leaves none written.\n"
    "\n"
    "Exit status: 0 written, 1 a file or standard output could not be written\n"
    "(its reader gone included), 2 bad input; stopped by Ctrl-C or a signal: 128\n"
    "plus its number (130 for Ctrl-C), on Windows STATUS_CONTROL_C_EXIT.\n";

// Compared against whole frame arguments with std::find, so only an argument that is exactly "-"
// turns on fromStandardInput.
const char* const standardInputName = "-";

// The names --to accepts. png and rgb24 share THERMPAL_RGB24 and differ only in the third field,
// which is true only for png.
const OutputFormat outputFormats[] = {{"png", THERMPAL_RGB24, true},
                                      {"rgb24", THERMPAL_RGB24, false},
                                      {"bgr24", THERMPAL_BGR24, false},
                                      {"bgra", THERMPAL_BGRA32, false},
                                      {"index", THERMPAL_INDEX8, false}};

// The match is exact and case-sensitive: "PNG" is refused. On a miss, format keeps the value it
// had.
bool parseOutputFormat(const std::string& text, OutputFormat& format, std::string& error) {
    for (const OutputFormat& candidate : outputFormats) {
        if (text == candidate.name) {
            format = candidate;
            return true;
        }
    }
    error = "unknown --to '" + text + "' (use png, rgb24, bgr24, bgra or index)";
    return false;
}

// --jobs: a whole number from 1 to 256.
bool parseJobs(const std::string& text, unsigned& jobs, std::string& error) {
    // parseWholeNumber caps the value at 256, and the >= 1 test refuses 0. So "1" and "256" pass,
    // while "0" and "257" fail.
    std::uint64_t number = 0;
    if (parseWholeNumber(text, 256, number) && number >= 1) {
        jobs = static_cast<unsigned>(number);
        return true;
    }
    error = "--jobs '" + text + "': give a whole number from 1 to 256";
    return false;
}

// parseRangeRule fills options.colouring. On failure its message only gains the "--range " prefix.
bool parseRange(const std::string& text, ApplyOptions& options, std::string& error) {
    if (!parseRangeRule(text, options.colouring, error)) {
        error = "--range " + error;
        return false;
    }
    // percentText keeps the text after '=' for reportedRuleName. For example, "percentile=2" gives
    // "2", and "percentile" gives "0.35". For "plateau=300" it holds "300", but the plateau name
    // is built from colouring.plateau instead.
    const std::size_t equals = text.find('=');
    options.percentText = equals == std::string::npos ? "0.35" : text.substr(equals + 1);
    return true;
}

// Only the upper limit (below 1) is tested here. Any lower limit rests on what parseDecimal
// accepts.
bool parseDamping(const std::string& text, thermpal_options& colouring, std::string& error) {
    if (parseDecimal(text, colouring.damping) && colouring.damping < 1) return true;
    error = "--damping '" + text + "': give a number from 0 to below 1 (e.g. 0.9)";
    return false;
}

// X,Y,W,H, whole numbers, W and H from 1.
bool parseRegion(const std::string& text, thermpal_options& colouring, std::string& error) {
    // Four fields, each capped at 65535 by parseWholeNumber. X and Y may be 0.
    std::uint64_t numbers[4] = {0, 0, 0, 0};
    std::size_t start = 0;
    bool valid = true;
    for (int index = 0; valid && index < 4; ++index) {
        // The first three fields end at the next comma, and the fourth runs to the end of the
        // text. For "1,2,3" the third search finds no comma, gives npos, and the region is
        // refused.
        std::size_t comma = index < 3 ? text.find(',', start) : text.size();
        valid = comma != std::string::npos &&
                parseWholeNumber(text.substr(start, comma - start), 65535, numbers[index]);
        // When comma is npos this wraps, but valid is already false, so the loop ends before start
        // is used again.
        start = comma + 1;
    }
    // A zero width or height is refused here. Whether the rectangle fits a frame can only be known
    // once the frame size is known; that is checkRegion's job.
    if (!valid || numbers[2] == 0 || numbers[3] == 0) {
        error = "--roi '" + text + "': give X,Y,W,H, whole numbers, W and H from 1";
        return false;
    }
    colouring.roi_x = static_cast<std::uint32_t>(numbers[0]);
    colouring.roi_y = static_cast<std::uint32_t>(numbers[1]);
    colouring.roi_width = static_cast<std::uint32_t>(numbers[2]);
    colouring.roi_height = static_cast<std::uint32_t>(numbers[3]);
    return true;
}

bool parseMinimumSpan(const std::string& text, thermpal_options& colouring, std::string& error) {
    std::uint64_t span = 0;
    // Same pattern as --jobs, but capped at 65535; 0 is refused.
    if (parseWholeNumber(text, 65535, span) && span >= 1) {
        colouring.min_span = static_cast<std::uint32_t>(span);
        return true;
    }
    error = "--min-span '" + text + "': give a whole number from 1 to 65535";
    return false;
}

// A decimal number in digits and one decimal point, inside its bounds; false
// with "--OPTION 'TEXT': give BOUNDS".
bool parseBoundedDecimal(const char* option, const std::string& text, double above,
                         bool aboveIncluded, double largest, bool largestIncluded,
                         const char* bounds, double& number, std::string& error) {
    // Each bound is inclusive or exclusive by its flag. For --max-gain (0 exclusive, 255
    // inclusive), "0" fails and "255" passes. For --tail-low (0 inclusive, 100 exclusive), "0"
    // passes and "100" fails.
    double parsed = 0;
    if (parseDecimal(text, parsed) && (aboveIncluded ? parsed >= above : parsed > above) &&
        (largestIncluded ? parsed <= largest : parsed < largest)) {
        number = parsed;
        return true;
    }
    // The message is built from the caller's option name and bounds text, so every decimal option
    // reports in the same form.
    error = std::string(option) + " '" + text + "': give " + bounds;
    return false;
}

// The array's order fixes the stored number: drop is 0, even is 1, occupied is 2.
bool parsePlateauMode(const std::string& text, int& mode, std::string& error) {
    const char* const names[] = {"drop", "even", "occupied"};
    for (int index = 0; index < 3; ++index) {
        if (text == names[index]) {
            mode = index;
            return true;
        }
    }
    error = "--plateau-mode '" + text + "': give drop, even or occupied";
    return false;
}

bool parseDetailThreshold(const std::string& text, std::uint32_t& threshold, std::string& error) {
    std::uint64_t number = 0;
    // A threshold of 0 is refused; values run from 1 to 65535.
    if (parseWholeNumber(text, 65535, number) && number >= 1) {
        threshold = static_cast<std::uint32_t>(number);
        return true;
    }
    error = "--detail-threshold '" + text + "': give a whole number of counts from 1 to 65535";
    return false;
}

// A whole number from smallest to largest; false with "--OPTION 'TEXT': give BOUNDS".
bool parseBoundedWhole(const char* option, const std::string& text, std::uint64_t smallest,
                       std::uint64_t largest, const char* bounds, std::uint32_t& number,
                       std::string& error) {
    // parseWholeNumber enforces the upper bound and this test the lower one. The cast to 32 bits
    // keeps the value, because every caller passes a largest of at most 65535.
    std::uint64_t parsed = 0;
    if (parseWholeNumber(text, largest, parsed) && parsed >= smallest) {
        number = static_cast<std::uint32_t>(parsed);
        return true;
    }
    error = std::string(option) + " '" + text + "': give " + bounds;
    return false;
}

// Only an empty name is refused. Whether the file can be written is not tested here.
bool checkCurvesName(const std::string& name, std::string& error) {
    if (!name.empty()) return true;
    error = "--curves '': give the name of the file to write the curves to";
    return false;
}

// The AGC's options that only make sense together.
bool checkAgcCombination(const thermpal_options& colouring, const std::string& tailLowText,
                         const std::string& tailHighText, bool timeConstantGiven, bool fpsGiven,
                         std::string& error) {
    // Each tail is already below 100 on its own, but together they may not be: 60 and 50 pass
    // singly and fail here at 110. The tails are tested first, so a tail error hides the later
    // time-constant errors.
    if (!(colouring.tail_low + colouring.tail_high < 100))
        error = "--tail-low and --tail-high cut off " + tailLowText + " + " + tailHighText +
                " % of the pixels together; give percentages whose sum is below 100";
    else if (timeConstantGiven && !fpsGiven)
        error = "--time-constant needs --fps, the frames per second of the sequence";
    else if (timeConstantGiven && colouring.damping > 0)
        error = "give --damping or --time-constant, not both";
    else
        return true;
    return false;
}

bool parseRawSize(const std::string& text, FrameSize& size, std::string& error) {
    // parseFrameSize's message only gains the "--size " prefix.
    if (parseFrameSize(text, size, error)) return true;
    error = "--size " + error;
    return false;
}

}  // namespace

// Returns parseCommandLine's status when that is 0 or more, exitBadInput when a value is refused,
// and -1 when the caller should go on with the filled options.
int parseApplyOptions(int argc, char** argv, ApplyOptions& options) {
    CLI::App app;
    CommonOptions common;
    setUpCommandLine(app, common);
    std::string rangeText;
    std::string sizeText;
    std::string toText = "png";
    std::string jobsText;
    std::string dampingText;
    std::string roiText;
    std::string minSpanText;
    app.add_option("--palette", options.paletteFile);
    const CLI::Option* rangeOption = app.add_option("--range", rangeText);
    const CLI::Option* sizeOption = app.add_option("--size", sizeText);
    const CLI::Option* jobsOption = app.add_option("--jobs", jobsText);
    const CLI::Option* dampingOption = app.add_option("--damping", dampingText);
    const CLI::Option* roiOption = app.add_option("--roi", roiText);
    const CLI::Option* minSpanOption = app.add_option("--min-span", minSpanText);
    std::string tailLowText;
    std::string tailHighText;
    std::string maxGainText;
    std::string linearPercentText;
    std::string plateauModeText;
    std::string detailThresholdText;
    std::string timeConstantText;
    std::string fpsText;
    const CLI::Option* tailLowOption = app.add_option("--tail-low", tailLowText);
    const CLI::Option* tailHighOption = app.add_option("--tail-high", tailHighText);
    const CLI::Option* maxGainOption = app.add_option("--max-gain", maxGainText);
    const CLI::Option* linearPercentOption = app.add_option("--linear-percent", linearPercentText);
    const CLI::Option* plateauModeOption = app.add_option("--plateau-mode", plateauModeText);
    const CLI::Option* detailThresholdOption =
        app.add_option("--detail-threshold", detailThresholdText);
    const CLI::Option* timeConstantOption = app.add_option("--time-constant", timeConstantText);
    const CLI::Option* fpsOption = app.add_option("--fps", fpsText);
    std::string ddeGainText;
    std::string ddeRadiusText;
    std::string ddeEdgeText;
    std::string ddeHeadroomText;
    const CLI::Option* ddeGainOption = app.add_option("--dde-gain", ddeGainText);
    const CLI::Option* ddeRadiusOption = app.add_option("--dde-radius", ddeRadiusText);
    const CLI::Option* ddeEdgeOption = app.add_option("--dde-edge", ddeEdgeText);
    const CLI::Option* ddeHeadroomOption = app.add_option("--dde-headroom", ddeHeadroomText);
    app.add_flag("--lock-range", options.lockRange);
    const CLI::Option* curvesOption = app.add_option("--curves", options.curvesFile);
    // A local, not a field: it only becomes colouring.frame_interval after every check has passed.
    double fps = 0;
    app.add_option("--to", toText);
    app.add_option("--out-dir", options.outDir);
    app.add_option("FRAME", options.framePaths);
    const int status = parseCommandLine(app, common, argc, argv, applyProgramName, usageText);
    // A status of 0 or more means parseCommandLine has already settled the run, so no values are
    // checked.
    if (status >= 0) return status;

    options.order = common.order;
    // hardware_concurrency may return 0, so max keeps at least one job. This is set before
    // parseJobs, so a given --jobs overrides it.
    options.jobs = std::max(1U, std::thread::hardware_concurrency());
    // Defaults are set before the helpers run, so each given option overwrites its default and
    // absent ones keep it.
    defaultOptions(options.colouring);
    const std::vector<std::string>& frames = options.framePaths;
    options.fromStandardInput =
        std::find(frames.begin(), frames.end(), standardInputName) != frames.end();
    // Preset so that an empty frame list, which cuts the chain short before any helper writes,
    // still reports this message.
    std::string error = "no FRAME given (see --help)";
    thermpal_options& colouring = options.colouring;
    // Each term is true when its option is absent (count() is 0), so only given options are
    // parsed. checkAgcCombination comes last because it reads tail_low, tail_high and damping as
    // the earlier terms left them. It receives "0" for an absent tail, so its message still reads
    // as a sum.
    const bool valid =
        !frames.empty() && parseOutputFormat(toText, options.format, error) &&
        (rangeOption->count() == 0 || parseRange(rangeText, options, error)) &&
        (dampingOption->count() == 0 || parseDamping(dampingText, colouring, error)) &&
        (roiOption->count() == 0 || parseRegion(roiText, colouring, error)) &&
        (minSpanOption->count() == 0 || parseMinimumSpan(minSpanText, colouring, error)) &&
        (jobsOption->count() == 0 || parseJobs(jobsText, options.jobs, error)) &&
        (sizeOption->count() == 0 || parseRawSize(sizeText, options.rawSize, error)) &&
        (tailLowOption->count() == 0 ||
         parseBoundedDecimal("--tail-low", tailLowText, 0, true, 100, false,
                             "a percentage from 0 to below 100", colouring.tail_low, error)) &&
        (tailHighOption->count() == 0 ||
         parseBoundedDecimal("--tail-high", tailHighText, 0, true, 100, false,
                             "a percentage from 0 to below 100", colouring.tail_high, error)) &&
        (maxGainOption->count() == 0 ||
         parseBoundedDecimal("--max-gain", maxGainText, 0, false, 255, true,
                             "entries per count, above 0 up to 255 (e.g. 0.5)", colouring.max_gain,
                             error)) &&
        (linearPercentOption->count() == 0 ||
         parseBoundedDecimal("--linear-percent", linearPercentText, 0, true, 100, true,
                             "a percentage from 0 to 100", colouring.linear_percent, error)) &&
        (plateauModeOption->count() == 0 ||
         parsePlateauMode(plateauModeText, colouring.plateau_mode, error)) &&
        (detailThresholdOption->count() == 0 ||
         parseDetailThreshold(detailThresholdText, colouring.detail_threshold, error)) &&
        (timeConstantOption->count() == 0 ||
         parseBoundedDecimal("--time-constant", timeConstantText, 0, false, 1e9, true,
                             "a number of seconds above 0 (e.g. 0.5)", colouring.time_constant,
                             error)) &&
        (fpsOption->count() == 0 ||
         parseBoundedDecimal("--fps", fpsText, 0, false, 1e6, true,
                             "the frames per second, above 0 (e.g. 30)", fps, error)) &&
        (curvesOption->count() == 0 || checkCurvesName(options.curvesFile, error)) &&
        (ddeGainOption->count() == 0 ||
         parseBoundedDecimal("--dde-gain", ddeGainText, 0, false, 16, true,
                             "entries per count of detail, above 0 up to 16 (e.g. 1.5)",
                             colouring.dde_gain, error)) &&
        (ddeRadiusOption->count() == 0 ||
         parseBoundedWhole("--dde-radius", ddeRadiusText, 1, 32, "a whole number from 1 to 32",
                           colouring.dde_radius, error)) &&
        (ddeEdgeOption->count() == 0 ||
         parseBoundedWhole("--dde-edge", ddeEdgeText, 1, 65535,
                           "a whole number of counts from 1 to 65535", colouring.dde_edge,
                           error)) &&
        (ddeHeadroomOption->count() == 0 ||
         parseBoundedWhole("--dde-headroom", ddeHeadroomText, 0, 64,
                           "a whole number of entries from 0 to 64", colouring.dde_headroom,
                           error)) &&
        checkAgcCombination(colouring, tailLowOption->count() ? tailLowText : "0",
                            tailHighOption->count() ? tailHighText : "0",
                            timeConstantOption->count() > 0, fpsOption->count() > 0, error);
    if (!valid) {
        reportError(applyProgramName, error);
        return exitBadInput;
    }
    // Left at its default unless --fps was given. For example, --fps 30 gives an interval of about
    // 0.0333 seconds.
    if (fps > 0) colouring.frame_interval = 1 / fps;
    // -1 tells the caller that parsing succeeded and the run should go on.
    return -1;
}

// Names the rule actually applied. percentile echoes the user's text, plateau uses the parsed bin
// limit, and fixed omits its bounds. Any other value reads "direct", the case where an 8-bit value
// v takes entry v.
std::string reportedRuleName(const ApplyOptions& options, int rangeUsed) {
    switch (rangeUsed) {
        case THERMPAL_RANGE_MINMAX:
            return "minmax";
        case THERMPAL_RANGE_PERCENTILE:
            return "percentile=" + options.percentText;
        case THERMPAL_RANGE_FIXED:
            return "fixed";
        case THERMPAL_RANGE_HISTEQ:
            return "histeq";
        case THERMPAL_RANGE_PLATEAU:
            return "plateau=" + std::to_string(options.colouring.plateau);
        default:
            return "direct";
    }
}

bool checkRegion(const ApplyOptions& options, int width, int height, const std::string& where,
                 std::string& error) {
    const thermpal_options& colouring = options.colouring;
    // regionFits decides the fit. The width and height are cast to 32 bits unsigned, so callers
    // pass non-negative sizes.
    if (regionFits(colouring, static_cast<std::uint32_t>(width),
                   static_cast<std::uint32_t>(height)))
        return true;
    // Echoes the region as parsed, not as typed. For example: "--roi 600,0,100,10 is not wholly
    // inside the 640x512 frames of " followed by where.
    error = "--roi " + std::to_string(colouring.roi_x) + "," + std::to_string(colouring.roi_y) +
            "," + std::to_string(colouring.roi_width) + "," + std::to_string(colouring.roi_height) +
            " is not wholly inside the " + std::to_string(width) + "x" + std::to_string(height) +
            " frames of " + where;
    return false;
}
