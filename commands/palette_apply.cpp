// palette-apply: colours gray frames (PNG, PGM, raw 16-bit, or a stream of
// raw frames on standard input) with a captured camera palette, one RGB PNG
// per frame or raw pixels on standard output, so that they look as the
// camera software shows them. Its options: apply_options.cpp; its run of
// parallel jobs and ordered writes: apply_pipeline.cpp.
#include <algorithm>
#include <cstdio>
#include <new>
#include <set>
#include <string>
#include <vector>

#include "apply_options.h"
#include "apply_pipeline.h"
#include "colouring_stages.h"
#include "command_line.h"
#include "files.h"
#include "frames.h"
#include "palette.h"
#include "platform.h"
#include "tool_main.h"

namespace {

// <stem>.png, or <stem>-<n>.png with n from 1, as wide as the frame count.
std::vector<std::string> outputNames(const FrameFile& file) {
    std::string stem = fileStem(file.path);
    if (file.frameCount == 1) return {stem + ".png"};
    const int width = static_cast<int>(std::to_string(file.frameCount).size());
    std::vector<std::string> names;
    names.reserve(static_cast<std::size_t>(file.frameCount));
    for (long long frame = 1; frame <= file.frameCount; ++frame) {
        char number[24];
        std::snprintf(number, sizeof number, "%0*lld", width, frame);
        names.push_back(stem + "-" + number + ".png");
    }
    return names;
}

// Every output's path; false when two of them would be one file (names
// that differ only in case included, as on Windows) or one would replace
// an input.
bool planOutputs(const std::vector<FrameFile>& files, const ApplyOptions& options,
                 std::vector<std::string>& outputs, std::string& error) {
    std::set<std::string> taken;
    std::vector<std::string> inputs = {options.paletteFile};
    for (const FrameFile& file : files) {
        inputs.push_back(file.path);
        for (const std::string& name : outputNames(file)) {
            std::string path = joinPath(options.outDir, name);
            if (!taken.insert(asciiLowerCase(path)).second) {
                error = "two outputs would be '" + path + "' ('" + file.path +
                        "' and an earlier frame); rename one of the inputs";
                return false;
            }
            outputs.push_back(path);
        }
    }
    // The curves file is named as given, the frames' outputs by joinPath:
    // compared with either separator, as Windows takes them.
    auto nameKey = [](std::string path) {
        std::replace(path.begin(), path.end(), '\\', '/');
        return asciiLowerCase(path);
    };
    for (const std::string& output : outputs) {
        if (!options.curvesFile.empty() && nameKey(output) == nameKey(options.curvesFile)) {
            error = "--curves '" + options.curvesFile + "' would be the output '" + output +
                    "'; give the curves another name";
            return false;
        }
    }
    std::vector<std::string> written = outputs;
    if (!options.curvesFile.empty()) written.push_back(options.curvesFile);
    return !outputOverwritesInput(written, inputs, error);
}

// The first pass of --lock-range: every frame read and decoded, the rule's
// statistics gathered over them all, and the one mapping they give.
bool lockRange(const ApplyOptions& options, const std::vector<FrameFile>& files,
               ValueMapping& mapping, std::string& error) {
    FrameReader reader;
    if (!openFileFrames(files, reader, error)) return false;
    LockedStatistics statistics;
    EncodedFrame encoded;
    Frame frame;
    DecodeScratch scratch;
    bool read = true;
    try {
        for (;;) {
            bool ended = false;
            read = !interruptRequested() && readNextFrame(reader, encoded, ended, error);
            if (!read || ended) break;
            read = decodeFrame(encoded, frame, scratch, error);
            if (!read) break;
            addLockedFrame(grayOf(frame), options.colouring, statistics);
        }
        if (read) lockedMapping(statistics, options.colouring, mapping);
    } catch (const std::bad_alloc&) {
        error = "out of memory locking the range over the frames";
        read = false;
    }
    closeFrameReader(reader);
    return read;
}

// Standard input is a run's only FRAME, of raw frames of a given size,
// coloured to standard output.
bool checkStandardInputUse(const ApplyOptions& options, std::string& error) {
    if (options.framePaths.size() != 1)
        error = "- (standard input) is the only FRAME of its run";
    else if (options.rawSize.width == 0)
        error = "- reads raw 16-bit frames: give their size with --size WxH";
    else if (options.format.pngFiles)
        error = "- is a stream: give --to rgb24, bgr24, bgra or index";
    return error.empty();
}

// Checks every input before the first frame is read: the palette, each
// file's header against the region, and the outputs' names.
bool checkInputs(const ApplyOptions& options, Palette& palette, std::vector<FrameFile>& files,
                 std::vector<std::string>& outputs, std::string& error) {
    if (!checkOutputDirectory(options.outDir, error) ||
        !readPalette(options.paletteFile, options.order, palette, error))
        return false;
    if (options.fromStandardInput && options.lockRange) {
        error = "--lock-range reads the frames twice: give frame files, not - (a stream)";
        return false;
    }
    if (options.fromStandardInput)
        return checkStandardInputUse(options, error) &&
               (options.curvesFile.empty() ||
                !outputOverwritesInput({options.curvesFile}, {options.paletteFile}, error)) &&
               checkRegion(options, options.rawSize.width, options.rawSize.height, "standard input",
                           error);
    files.resize(options.framePaths.size());
    for (std::size_t index = 0; index < files.size(); ++index) {
        if (!inspectFrameFile(options.framePaths[index], options.rawSize, files[index], error) ||
            !checkRegion(options, files[index].width, files[index].height,
                         "'" + files[index].path + "'", error))
            return false;
    }
    return !options.format.pngFiles || planOutputs(files, options, outputs, error);
}

}  // namespace

int toolMain(int argc, char** argv) {
    // Ctrl-C or a signal stops the run at its next frame, and removes what
    // it staged: nothing is written.
    watchForInterrupts();
    ApplyOptions options;
    const int status = parseApplyOptions(argc, argv, options);
    if (status >= 0) return status;

    Palette palette;
    std::vector<FrameFile> files;
    std::vector<std::string> outputs;
    std::string error;
    FrameReader reader;
    ValueMapping locked;
    if (!checkInputs(options, palette, files, outputs, error) ||
        (options.lockRange && !lockRange(options, files, locked, error)) ||
        !(options.fromStandardInput ? openStandardInputFrames(options.rawSize, reader, error)
                                    : openFileFrames(files, reader, error))) {
        if (interruptRequested()) return interruptedExitStatus();
        reportError(applyProgramName, error);
        return exitBadInput;
    }
    // A reader that goes away makes a failed write, not the end of the run.
    if (!options.format.pngFiles) ignoreClosedPipes();
    // The lines a batch of outputs reports go out together, in one write.
    static char lineBuffer[1 << 16];
    std::setvbuf(stdout, lineBuffer, _IOFBF, sizeof lineBuffer);
    std::size_t largestPixels =
        static_cast<std::size_t>(options.rawSize.width) * options.rawSize.height;
    for (const FrameFile& file : files)
        largestPixels = std::max(largestPixels, static_cast<std::size_t>(file.width) * file.height);
    return colourAll(options, palette, reader, outputs, largestPixels,
                     options.lockRange ? &locked : nullptr);
}
