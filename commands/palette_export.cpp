// palette-export: turns a saved camera palette (256 entries of four bytes,
// as palette-probe writes it) into files other tools read, and summarises
// what it read, so a wrong byte order or a damaged entry shows before the
// files are used.
#include <cstdio>
#include <string>
#include <vector>

#include "command_line.h"
#include "exports.h"
#include "files.h"
#include "palette.h"
#include "summary.h"
#include "tool_main.h"

namespace {

// Prefixes every error that reportError prints and is passed to parseCommandLine along with the
// usage text.
const char* const programName = "palette-export";

const char* const usageText =
    "usage: palette-export [--order bgra|rgba] [--format LIST] [--out-dir DIR]\n"
    "                      [PALETTE_FILE]\n"
    "\n"
    "Reads a palette of 256 four-byte entries (default: official_palette_live.bin)\n"
    "and writes, named after it without its extension, into DIR (default: the\n"
    "working directory), the formats that LIST names, separated by commas\n"
    "(default: swatch-png,csv,gimp-palette,imagej-lut,opencv-bgr), each also by\n"
    "its short name, in brackets:\n"
    "  swatch-png (png)     <name>.png         256 x 32 swatch, entry k in column k\n"
    "  csv                  <name>.csv         entry, raw bytes, RGB, hex\n"
    "  gimp-palette (gpl)   <name>.gpl         GIMP palette\n"
    "  imagej-lut (lut)     <name>.lut         ImageJ lookup table\n"
    "  opencv-bgr (bgr)     <name>-bgr.bin     OpenCV applyColorMap table\n"
    "  adobe-act (act)      <name>.act         Adobe Color Table\n"
    "  jasc-pal (pal)       <name>.pal         JASC-PAL palette\n"
    "  paraview-json (json) <name>.json        ParaView colour-map preset\n"
    "  cube-lut (cube)      <name>.cube        1D .cube LUT, colours 0 to 1\n"
    "  gimp-gradient (ggr)  <name>.ggr         GIMP gradient (Gradient Map)\n"
    "  curves-png (curves)  <name>-curves.png  plot of R, G, B and L* by entry\n"
    "  all                  every one of these\n"
    "\n"
    "  --order bgra    entries are blue, green, red, reserved (default; the layout\n"
    "                  of a Windows bitmap colour table)\n"
    "  --order rgba    entries are red, green, blue, fourth byte\n"
    "  --format LIST   the formats to write, e.g. --format adobe-act,jasc-pal,cube-lut\n"
    "  --out-dir DIR   existing directory to write into\n"
    "  --              ends the options (for a file name that starts with -)\n"
    "  --help          show this text\n"
    "  --version       show the version\n"
    "\n"
    "Exit status: 0 written, 1 a file could not be written, 2 bad input.\n";

}  // namespace

// Every input is checked and every file is built in memory before anything is saved, so bad input
// (exit 2) leaves no file behind. Only a failed encode or save ends with exit 1.
int toolMain(int argc, char** argv) {
    CLI::App app;
    CommonOptions common;
    setUpCommandLine(app, common);
    // Stays the default file unless a PALETTE_FILE argument is given.
    std::string paletteFile = defaultPaletteFile;
    std::string outDir;
    std::string formatList;
    app.add_option("--out-dir", outDir);
    // Kept so that the default format list is replaced only when --format was actually given.
    CLI::Option* formatOption = app.add_option("--format", formatList);
    app.add_option("PALETTE_FILE", paletteFile);
    // A status of 0 or more means parseCommandLine has already settled the exit; a negative status
    // means go on.
    int status = parseCommandLine(app, common, argc, argv, programName, usageText);
    if (status >= 0) return status;

    std::string error;
    std::vector<ExportFormat> formats = defaultExportFormats();
    Palette palette;
    // Checks run in order: format list, then output directory, then the palette. The first one to
    // fail leaves its reason in error, and the later ones do not run.
    if ((formatOption->count() > 0 && !parseExportFormats(formatList, formats, error)) ||
        !checkOutputDirectory(outDir, error) ||
        !readPalette(paletteFile, common.order, palette, error)) {
        reportError(programName, error);
        return exitBadInput;
    }

    // Outputs are named after the palette file's stem inside outDir; an empty outDir means the
    // working directory.
    std::string stem = fileStem(paletteFile);
    std::string base = joinPath(outDir, stem);
    // Slot k of outputs belongs to formats[k]. The same index is used when the bytes are filled in
    // below.
    std::vector<OutputFile> outputs(formats.size());
    std::vector<std::string> outputPaths;
    for (std::size_t index = 0; index < formats.size(); ++index) {
        outputs[index].path = exportFileName(formats[index], base);
        outputPaths.push_back(outputs[index].path);
    }
    // Refused before any encoding, so no output path can overwrite the palette being read.
    if (outputOverwritesInput(outputPaths, {paletteFile}, error)) {
        reportError(programName, error);
        return exitBadInput;
    }
    std::string name = exportedPaletteName(stem, common.order);
    for (std::size_t index = 0; index < formats.size(); ++index) {
        // Each export is built into its output's bytes in memory. The first failure stops the run
        // before saveOutputs, so nothing is written.
        if (!makeExport(formats[index], palette, name, outputs[index].bytes)) {
            reportError(programName, "cannot encode " + outputs[index].path + " as PNG");
            return exitWriteFailed;
        }
    }
    // Every file is saved in one call, and only after all of them have been built.
    if (!saveOutputs(outputs, error)) {
        reportError(programName, error);
        return exitWriteFailed;
    }

    // Printed only once every file is saved, so the summary never describes a failed run.
    std::printf("read %d entries from %s, order %s (%s)\n", entryCount, paletteFile.c_str(),
                orderName(common.order), orderDescription(common.order));
    // Each summary line carries its own line ending, because fputs adds none.
    for (const std::string& line : summaryLines(palette))
        std::fputs(line.c_str(), stdout);
    for (const OutputFile& output : outputs)
        std::printf("wrote %s\n", output.path.c_str());
    return exitDone;
}
