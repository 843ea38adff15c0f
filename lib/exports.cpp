/*
 * Maps export formats to their long names, short names and file suffixes, and builds the bytes of
 * each one. One table, formatNames, drives name parsing, file naming and output order.
 * parseExportFormats turns user text into formats, exportFileName gives each one its file, and
 * makeExport dispatches to the encoders.
 */
#include "exports.h"

#include <algorithm>
#include <iterator>

#include "formats.h"

namespace {

// One row per format. The position of a row in formatNames is the output order that
// parseExportFormats returns.
struct FormatName {
    ExportFormat format;
    // The name the C API's constant and the Python module use too
    // (THERMPAL_EXPORT_GIMP_PALETTE, "gimp-palette").
    const char* name;
    // The short name, the file's extension where it has its own.
    const char* shortName;
    // Appended to the stem as it stands. It is not always a plain extension: "-bgr.bin" and
    // "-curves.png" keep the OpenCV table and the curves plot apart from the other .bin and .png
    // outputs.
    const char* fileSuffix;
};

// In output order.
const FormatName formatNames[] = {
    {ExportFormat::swatch, "swatch-png", "png", ".png"},
    {ExportFormat::csv, "csv", "csv", ".csv"},
    {ExportFormat::gimpPalette, "gimp-palette", "gpl", ".gpl"},
    {ExportFormat::imageJLut, "imagej-lut", "lut", ".lut"},
    {ExportFormat::openCvTable, "opencv-bgr", "bgr", "-bgr.bin"},
    {ExportFormat::adobeColourTable, "adobe-act", "act", ".act"},
    {ExportFormat::jascPalette, "jasc-pal", "pal", ".pal"},
    {ExportFormat::paraViewPreset, "paraview-json", "json", ".json"},
    {ExportFormat::cubeLut, "cube-lut", "cube", ".cube"},
    {ExportFormat::gimpGradient, "gimp-gradient", "ggr", ".ggr"},
    {ExportFormat::curvesPlot, "curves-png", "curves", "-curves.png"},
};

// A linear search over the table. A format with no row falls back to the first row, so it gets the
// swatch suffix.
const FormatName& formatName(ExportFormat format) {
    for (const FormatName& entry : formatNames)
        if (entry.format == format) return entry;
    return formatNames[0];
}

}  // namespace

std::vector<ExportFormat> defaultExportFormats() {
    return {ExportFormat::swatch, ExportFormat::csv, ExportFormat::gimpPalette,
            ExportFormat::imageJLut, ExportFormat::openCvTable};
}

bool parseExportFormats(const std::string& list, std::vector<ExportFormat>& formats,
                        std::string& error) {
    // One flag per table row. Setting flags, rather than appending to a list, is what removes
    // duplicates and restores table order. For example, "csv,png,csv" yields swatch then csv.
    bool chosen[std::size(formatNames)] = {};
    std::size_t start = 0;
    while (true) {
        std::size_t comma = list.find(',', start);
        // With no comma, npos as the length takes the rest of the string. Otherwise the length is
        // the gap up to the comma.
        std::string name = list.substr(start, comma == std::string::npos ? comma : comma - start);
        bool known = false;
        for (std::size_t index = 0; index < std::size(formatNames); ++index) {
            // "all" sets every row. A name can match only one row, but the loop still checks all
            // of them.
            if (name == "all" || name == formatNames[index].name ||
                name == formatNames[index].shortName) {
                chosen[index] = true;
                known = true;
            }
        }
        // An empty name, from "" or ",csv" or "csv,", matches no row and lands here.
        if (!known) {
            error = "unknown format '" + name +
                    "' in --format (use swatch-png, csv, gimp-palette, imagej-lut, opencv-bgr, "
                    "adobe-act, jasc-pal, paraview-json, cube-lut, gimp-gradient, curves-png "
                    "or all, or their short names, separated by commas)";
            return false;
        }
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    formats.clear();
    for (std::size_t index = 0; index < std::size(formatNames); ++index)
        if (chosen[index]) formats.push_back(formatNames[index].format);
    return true;
}

std::string exportFileName(ExportFormat format, const std::string& stem) {
    return stem + formatName(format).fileSuffix;
}

// Replaces bytes below 0x20 and DEL. Bytes 0x80 and above are kept, so UTF-8 names survive.
std::string printableName(std::string name) {
    std::replace_if(
        name.begin(), name.end(),
        [](char character) {
            return static_cast<unsigned char>(character) < 0x20 || character == '\x7f';
        },
        '?');
    return name;
}

// The stem "pal" with the BGRA order gives "pal (bgra)", if orderName returns "bgra".
std::string exportedPaletteName(const std::string& stem, ByteOrder order) {
    return printableName(stem) + " (" + orderName(order) + ")";
}

bool makeExport(ExportFormat format, const Palette& palette, const std::string& name,
                std::vector<std::uint8_t>& bytes) {
    // Only the two PNG formats can fail. Every text or table format always returns true.
    switch (format) {
        case ExportFormat::swatch:
            return makeSwatch(palette, bytes);
        case ExportFormat::csv:
            bytes = makeCsv(palette);
            return true;
        case ExportFormat::gimpPalette:
            bytes = makeGimpPalette(palette, name);
            return true;
        case ExportFormat::imageJLut:
            bytes = makeImageJLut(palette);
            return true;
        case ExportFormat::openCvTable:
            bytes = makeOpenCvTable(palette);
            return true;
        case ExportFormat::adobeColourTable:
            bytes = makeAdobeColourTable(palette);
            return true;
        case ExportFormat::jascPalette:
            bytes = makeJascPalette(palette);
            return true;
        case ExportFormat::paraViewPreset:
            bytes = makeParaViewPreset(palette, name);
            return true;
        case ExportFormat::cubeLut:
            bytes = makeCubeLut(palette, name);
            return true;
        case ExportFormat::gimpGradient:
            bytes = makeGimpGradient(palette, name);
            return true;
        case ExportFormat::curvesPlot:
            return makeCurvesPlot(palette, bytes);
    }
    // Reached only for a value outside the enumerators.
    return false;
}
