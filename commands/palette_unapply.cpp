// palette-unapply: reads coloured pictures (PNG, JPEG) back to the entries
// of a captured palette, with each pixel's colour distance and whether it
// is off the palette, and values when a mapping is given (--scale, or the
// tone curves palette-apply saved with --curves).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "command_line.h"
#include "curves_file.h"
#include "files.h"
#include "numbers.h"
#include "palette.h"
#include "pictures.h"
#include "png.h"
#include "tiff.h"
#include "tool_main.h"
#include "uncolour.h"

namespace {

const char* const programName = "palette-unapply";

const char* const usageText =
    "usage: palette-unapply [--palette FILE] [--order bgra|rgba] [--method curve|nearest]\n"
    "                       [--off-palette D] [--scale LO:HI | --curves FILE]\n"
    "                       [--out-dir DIR] PICTURE...\n"
    "\n"
    "Reads pictures coloured with a palette (PNG: RGB, RGBA, indexed; JPEG:\n"
    "baseline or progressive) back to its entries. For each PICTURE writes, into\n"
    "DIR (default: the working directory), <name>-entries.png (8-bit gray, the\n"
    "entry of each pixel), <name>-distance.png (gray, 10 levels per CIEDE2000\n"
    "unit from the pixel's colour to its entry's, white from 25.5 on) and\n"
    "<name>-mask.png (white where the pixel is off the palette), and prints a\n"
    "line on it.\n"
    "\n"
    "  --palette FILE  the palette, 1,024 bytes (default official_palette_live.bin)\n"
    "  --order bgra    entries are blue, green, red, reserved (default)\n"
    "  --order rgba    entries are red, green, blue, fourth byte\n"
    "  --method curve  for JPEG too: the palette's curve, chroma weighed down,\n"
    "                  neighbours averaged (default)\n"
    "  --method nearest  the entry whose colour is nearest in CIELAB\n"
    "  --off-palette D  CIEDE2000 above which a pixel is off the palette, 0 < D\n"
    "                  <= 200 (default 10)\n"
    "  --scale LO:HI   values: entry 0 is LO, entry 255 HI, linearly, written to\n"
    "                  <name>-values.tif (32-bit float; NaN off the palette)\n"
    "  --curves FILE   values: the counts of each entry's interval on the tone\n"
    "                  curve palette-apply saved (one line per frame, in the order\n"
    "                  of the pictures): <name>-values.tif its midpoint,\n"
    "                  <name>-values-low.tif and -high.tif its bounds\n"
    "  --out-dir DIR   existing directory to write into\n"
    "  --              ends the options (for a file name that starts with -)\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "Exit status: 0 done, 1 an output could not be written, 2 bad input (nothing\n"
    "is written).\n";

// Entries whose use is this even (the entropy of their histogram over
// that of 256 equally used entries) come from an equalising rule: on the
// real frames, minmax and percentile gave 0.86 to 0.89, plateau=50 0.93 to
// 0.95, plateau=300 and histeq 0.99 and more.
const double equalisedEntropy = 0.91;

// Option values stay as raw text, with an empty string meaning not given. checkOptions parses and
// checks them.
struct Options {
    CommonOptions common;
    std::string paletteFile = defaultPaletteFile;
    std::string method = "curve";
    std::string offPaletteText;
    std::string scaleText;
    std::string curvesFile;
    std::string outDir;
    std::vector<std::string> pictures;
};

// The value mapping asked for.
struct Mapping {
    // Set only by a successful parseScale. low and high are then distinct, so the linear mapping
    // never has a zero span.
    bool scale = false;
    double low = 0;
    double high = 0;
    // Per picture, the curve's 255 thresholds.
    std::vector<std::vector<std::uint32_t>> curves;
};

// parseDecimal is handed the text without a leading minus, and the result is negated afterwards.
// For example, "-20" parses "20" and gives -20.
bool parseSigned(const std::string& text, double& number) {
    const bool negative = !text.empty() && text[0] == '-';
    if (!parseDecimal(negative ? text.substr(1) : text, number)) return false;
    if (negative) number = -number;
    return true;
}

// Splits at the first colon. Equal bounds are refused because every entry would then map to the
// same value. For example, "-20:120" gives low -20 and high 120.
bool parseScale(const std::string& text, Mapping& mapping, std::string& error) {
    const std::size_t colon = text.find(':');
    if (colon == std::string::npos || !parseSigned(text.substr(0, colon), mapping.low) ||
        !parseSigned(text.substr(colon + 1), mapping.high) || mapping.low == mapping.high) {
        error = "--scale '" + text +
                "' is not understood: give LO:HI, two different decimal numbers (e.g. "
                "--scale=-20:120)";
        return false;
    }
    mapping.scale = true;
    return true;
}

// One curve per picture, from palette-apply's curves file.
bool readCurves(const std::string& path, std::size_t pictures, Mapping& mapping,
                std::string& error) {
    // Curve i belongs to picture i, so the number of curves must equal the number of pictures. A
    // file with no curves is therefore refused too, because at least one picture is required.
    if (!readCurvesFile(path, mapping.curves, error)) return false;
    if (mapping.curves.size() == pictures) return true;
    error = "'" + path + "' holds " + std::to_string(mapping.curves.size()) + " curves for " +
            std::to_string(pictures) + " pictures: give one per picture";
    return false;
}

// The counts that take entry k under a curve: from the k-th threshold (0
// for entry 0) to one below the next (65535 for entry 255). An entry no
// count takes has the empty interval at its threshold: low = high there.
void entryInterval(const std::vector<std::uint32_t>& thresholds, int entry, double& low,
                   double& high) {
    // Entry k starts at threshold k-1. The next entry's start, or 65536 after the last entry,
    // minus one is its end. With thresholds[4] = thresholds[5] = 1000, entry 5 gets low 1000, next
    // 1000, and high max(1000, 999) = 1000.
    low = entry == 0 ? 0.0 : thresholds[static_cast<std::size_t>(entry) - 1];
    const double next =
        entry == entryCount - 1 ? 65536.0 : thresholds[static_cast<std::size_t>(entry)];
    high = std::max(low, next - 1);
}

// A percentile of the values, by nearest rank.
float percentile(std::vector<float> values, double share) {
    if (values.empty()) return 0;
    const auto rank = static_cast<std::size_t>(
        std::min<double>(static_cast<double>(values.size()) - 1,
                         std::ceil(share * static_cast<double>(values.size())) - 1));
    std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank),
                     values.end());
    return values[rank];
}

// Only pixels the mask keeps on the palette are counted. The Shannon entropy of their entry
// histogram is divided by log 256, so one entry gives 0 and all 256 used equally give 1. No
// on-palette pixels gives false.
bool looksEqualised(const std::vector<std::uint8_t>& entries,
                    const std::vector<std::uint8_t>& mask) {
    double counts[entryCount] = {};
    double total = 0;
    for (std::size_t pixel = 0; pixel < entries.size(); ++pixel)
        if (mask[pixel] == 0) {
            ++counts[entries[pixel]];
            ++total;
        }
    if (total == 0) return false;
    double entropy = 0;
    for (double count : counts)
        if (count > 0) entropy -= count / total * std::log(count / total);
    return entropy / std::log(static_cast<double>(entryCount)) >= equalisedEntropy;
}

// Holds a picture's encoded files and its summary line in memory until every picture has been
// read.
struct PictureResult {
    std::vector<OutputFile> outputs;
    std::string summary;
};

// Reads one picture back and makes its outputs; false with a reason when
// it cannot be read.
bool unapplyPicture(Uncolourer& uncolourer, const std::string& path, std::size_t index,
                    const Mapping& mapping, const std::string& outDir, PictureResult& result,
                    std::string& error) {
    // The source is closed before the read result is checked, so the file is closed on both paths.
    ByteSource source;
    if (!openFileSource(path, source, error)) return false;
    ColourPicture picture;
    const bool read = readColourPicture(source, picture, error);
    closeSource(source);
    if (!read) return false;
    const std::size_t pixels =
        static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height);
    std::vector<std::uint8_t> entries(pixels);
    std::vector<float> distances(pixels);
    std::vector<std::uint8_t> mask(pixels);
    // The decoded picture is packed RGB, 3 bytes per pixel. All strides here are in bytes, which
    // is why the float distance buffer uses sizeof(float) per pixel.
    PictureView view;
    view.pixels = picture.rgb.data();
    view.width = picture.width;
    view.height = picture.height;
    view.stride = 3 * static_cast<std::size_t>(picture.width);
    UncolourOutput output;
    output.entries = entries.data();
    output.entriesStride = static_cast<std::size_t>(picture.width);
    output.distances = distances.data();
    output.distancesStride = sizeof(float) * static_cast<std::size_t>(picture.width);
    output.mask = mask.data();
    output.maskStride = static_cast<std::size_t>(picture.width);
    uncolourPicture(uncolourer, view, output);

    const std::string stem = joinPath(outDir, fileStem(path));
    std::vector<std::uint8_t> distancePicture(pixels);
    std::vector<std::uint8_t> maskPicture(pixels);
    std::vector<float> matched;
    matched.reserve(pixels);
    // Each CIEDE2000 unit becomes 10 gray levels, capped at 255: a distance of 3.14 gives 31, and
    // 25.5 or more gives white. matched keeps only the distances of on-palette pixels, for the
    // percentiles.
    for (std::size_t pixel = 0; pixel < pixels; ++pixel) {
        distancePicture[pixel] =
            static_cast<std::uint8_t>(std::min(255.0f, std::round(10 * distances[pixel])));
        maskPicture[pixel] = mask[pixel] ? 255 : 0;
        if (!mask[pixel]) matched.push_back(distances[pixel]);
    }
    // The entry buffer is encoded directly as the gray picture, so pixel gray level = entry.
    const std::pair<const char*, const std::vector<std::uint8_t>*> grays[] = {
        {"-entries.png", &entries},
        {"-distance.png", &distancePicture},
        {"-mask.png", &maskPicture}};
    for (const auto& gray : grays) {
        OutputFile file;
        file.path = stem + gray.first;
        if (!encodeGrayPng(gray.second->data(), picture.width, picture.height, file.bytes)) {
            error = "cannot encode " + file.path;
            return false;
        }
        result.outputs.push_back(std::move(file));
    }
    const float notANumber = std::numeric_limits<float>::quiet_NaN();
    std::vector<std::vector<float>> values;
    // Linear mapping, value = low + (high - low) * entry / 255. With --scale -20:120, entry 128
    // gives about 50.27. Off-palette pixels get NaN.
    if (mapping.scale) {
        values.emplace_back(pixels);
        for (std::size_t pixel = 0; pixel < pixels; ++pixel)
            values[0][pixel] = mask[pixel]
                                   ? notANumber
                                   : static_cast<float>(mapping.low + (mapping.high - mapping.low) *
                                                                          entries[pixel] / 255.0);
    } else if (!mapping.curves.empty()) {
        // Three planes (midpoint, low bound, high bound) from this picture's own curve, chosen by
        // its index in the argument list.
        values.assign(3, std::vector<float>(pixels));
        for (std::size_t pixel = 0; pixel < pixels; ++pixel) {
            double low = 0;
            double high = 0;
            entryInterval(mapping.curves[index], entries[pixel], low, high);
            values[0][pixel] = mask[pixel] ? notANumber : static_cast<float>((low + high) / 2);
            values[1][pixel] = mask[pixel] ? notANumber : static_cast<float>(low);
            values[2][pixel] = mask[pixel] ? notANumber : static_cast<float>(high);
        }
    }
    // Names line up with the planes by index. With --scale only the first name is used.
    const char* const valueNames[] = {"-values.tif", "-values-low.tif", "-values-high.tif"};
    for (std::size_t plane = 0; plane < values.size(); ++plane) {
        OutputFile file;
        file.path = stem + valueNames[plane];
        if (!encodeFloatTiff(values[plane].data(), picture.width, picture.height, file.bytes)) {
            error = "cannot encode " + file.path;
            return false;
        }
        result.outputs.push_back(std::move(file));
    }

    char line[512];
    // Off-palette count = all pixels minus those kept in matched. Both percentiles are taken over
    // matched only.
    const std::size_t off = pixels - matched.size();
    std::snprintf(line, sizeof line,
                  "%s: %zu of %zu pixels matched, distance median %.2f, 99th percentile %.2f; "
                  "%zu off the palette (%.2f %%)\n",
                  path.c_str(), matched.size(), pixels, percentile(matched, 0.5),
                  percentile(matched, 0.99), off,
                  100.0 * static_cast<double>(off) / static_cast<double>(pixels));
    result.summary = line;
    // The warning is given only with --scale, since only --scale assumes entries spread linearly
    // over the values.
    if (mapping.scale && looksEqualised(entries, mask))
        result.summary += path +
                          ": its entries look equalised, not linear: --scale's values "
                          "cannot be trusted for it\n";
    return true;
}

// Every output's name, none twice (names that differ only in case
// included, as on Windows) and none an input's.
bool checkOutputNames(const Options& options, const Mapping& mapping, std::string& error) {
    // This suffix list must match what unapplyPicture writes: a values file with either mapping,
    // and the low and high files only with curves.
    std::vector<std::string> suffixes = {"-entries.png", "-distance.png", "-mask.png"};
    if (mapping.scale || !mapping.curves.empty()) suffixes.push_back("-values.tif");
    if (!mapping.curves.empty()) {
        suffixes.push_back("-values-low.tif");
        suffixes.push_back("-values-high.tif");
    }
    std::set<std::string> taken;
    std::vector<std::string> outputs;
    for (const std::string& picture : options.pictures)
        for (const std::string& suffix : suffixes) {
            const std::string path = joinPath(options.outDir, fileStem(picture) + suffix);
            // Compared in ASCII lower case, so "A.png" and "a.png" collide. Only the stem is used,
            // so same-named pictures in different directories also collide.
            if (!taken.insert(asciiLowerCase(path)).second) {
                error = "two outputs would be '";
                error += path;
                error += "' ('" + picture + "' and an earlier picture); rename one of the inputs";
                return false;
            }
            outputs.push_back(path);
        }
    // The palette file and the curves file are also protected from being overwritten.
    std::vector<std::string> inputs = options.pictures;
    inputs.push_back(options.paletteFile);
    if (!options.curvesFile.empty()) inputs.push_back(options.curvesFile);
    return !outputOverwritesInput(outputs, inputs, error);
}

// Checks the options and every input that can be checked before a
// picture is read.
bool checkOptions(const Options& options, Palette& palette, UncolourMethod& method,
                  double& offPalette, Mapping& mapping, std::string& error) {
    // Cheap text checks come first. Then come the directory, the palette and the curves file.
    // checkOutputNames runs last because its suffixes depend on mapping.curves, which readCurves
    // fills.
    if (options.pictures.empty()) {
        error = "no PICTURE given";
        return false;
    }
    if (options.method == "curve") {
        method = UncolourMethod::curve;
    } else if (options.method == "nearest") {
        method = UncolourMethod::nearest;
    } else {
        error = "--method '" + options.method + "' is not a method: give curve or nearest";
        return false;
    }
    offPalette = defaultOffPalette;
    // Without --off-palette the default stays. A given value must parse and lie in the range above
    // 0 up to 200; for example, 0 is refused.
    if (!options.offPaletteText.empty() && (!parseDecimal(options.offPaletteText, offPalette) ||
                                            offPalette <= 0 || offPalette > 200)) {
        error = "--off-palette '" + options.offPaletteText +
                "' is not understood: give a CIEDE2000 distance above 0, up to 200";
        return false;
    }
    // Checked before parsing, so giving both is reported as a conflict rather than as a parse
    // error in one of them.
    if (!options.scaleText.empty() && !options.curvesFile.empty()) {
        error = "--scale and --curves both map entries to values: give one of them";
        return false;
    }
    if (!options.scaleText.empty() && !parseScale(options.scaleText, mapping, error)) return false;
    return checkOutputDirectory(options.outDir, error) &&
           readPalette(options.paletteFile, options.common.order, palette, error) &&
           (options.curvesFile.empty() ||
            readCurves(options.curvesFile, options.pictures.size(), mapping, error)) &&
           checkOutputNames(options, mapping, error);
}

}  // namespace

int toolMain(int argc, char** argv) {
    CLI::App app;
    Options options;
    setUpCommandLine(app, options.common);
    app.add_option("--palette", options.paletteFile);
    app.add_option("--method", options.method);
    app.add_option("--off-palette", options.offPaletteText);
    app.add_option("--scale", options.scaleText);
    app.add_option("--curves", options.curvesFile);
    app.add_option("--out-dir", options.outDir);
    app.add_option("PICTURE", options.pictures);
    const int status = parseCommandLine(app, options.common, argc, argv, programName, usageText);
    if (status >= 0) return status;

    std::string error;
    Palette palette;
    UncolourMethod method = UncolourMethod::curve;
    double offPalette = defaultOffPalette;
    Mapping mapping;
    // Everything checkable is checked before any picture is read. Failure exits 2 with nothing
    // written.
    if (!checkOptions(options, palette, method, offPalette, mapping, error)) {
        reportError(programName, error);
        return exitBadInput;
    }
    // Every picture is read before anything is written: one that cannot be
    // read leaves no output behind.
    std::vector<PictureResult> results(options.pictures.size());
    // An allocation failure anywhere in building the uncolourer or reading pictures is reported as
    // bad input (exit 2) instead of ending the program.
    try {
        Uncolourer uncolourer;
        // Built once from the palette, method and threshold, then shared by every picture.
        buildUncolourer(palette, method, offPalette, uncolourer);
        for (std::size_t index = 0; index < options.pictures.size(); ++index)
            if (!unapplyPicture(uncolourer, options.pictures[index], index, mapping, options.outDir,
                                results[index], error)) {
                reportError(programName, error);
                return exitBadInput;
            }
    } catch (const std::bad_alloc&) {
        reportError(programName, "out of memory reading the pictures back");
        return exitBadInput;
    }
    std::vector<OutputFile> outputs;
    // Files are moved out of each result in picture order, then saved in a single call.
    for (PictureResult& result : results)
        for (OutputFile& file : result.outputs)
            outputs.push_back(std::move(file));
    if (!saveOutputs(outputs, error)) {
        reportError(programName, error);
        return exitWriteFailed;
    }
    // Summaries are printed only after every output was saved.
    for (const PictureResult& result : results)
        std::fputs(result.summary.c_str(), stdout);
    return exitDone;
}
