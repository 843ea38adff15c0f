// palette-apply: colours gray frames (PNG, PGM, raw 16-bit, or a stream of
// raw frames on standard input) with a captured camera palette, one RGB PNG
// per frame or raw pixels on standard output, so that they look as the
// camera software shows them.
#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "colouring.h"
#include "command_line.h"
#include "files.h"
#include "formats.h"
#include "frames.h"
#include "palette.h"
#include "platform.h"
#include "thermpal/thermpal.h"
#include "tool_main.h"

namespace {

const char* const programName = "palette-apply";

const char* const usageText =
    "usage: palette-apply [--palette FILE] [--order bgra|rgba] [--range RULE]\n"
    "                     [--damping F] [--roi X,Y,W,H] [--min-span N] [--size WxH]\n"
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

const char* const standardInputName = "-";
// The most bytes of small PNGs kept from their inspection for decoding.
const std::size_t keptPngBudget = std::size_t{8} << 20;

enum class OutputKind { png, rgb24, bgr24, bgra, index };

struct OutputFormat {
    const char* name;
    OutputKind kind;
    int bytesPerPixel;
};

const OutputFormat outputFormats[] = {{"png", OutputKind::png, 3},
                                      {"rgb24", OutputKind::rgb24, 3},
                                      {"bgr24", OutputKind::bgr24, 3},
                                      {"bgra", OutputKind::bgra, 4},
                                      {"index", OutputKind::index, 1}};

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
    std::uint64_t number = 0;
    if (parseWholeNumber(text, 256, number) && number >= 1) {
        jobs = static_cast<unsigned>(number);
        return true;
    }
    error = "--jobs '" + text + "': give a whole number from 1 to 256";
    return false;
}

// The AGC of thermal cores, across the frames of one run.
struct AgcOptions {
    double damping = 0;
    std::uint32_t roiX = 0;
    std::uint32_t roiY = 0;
    std::uint32_t roiWidth = 0;  // 0: the whole frame
    std::uint32_t roiHeight = 0;
    std::uint32_t minimumSpan = 0;  // 0: none
};

bool parseDamping(const std::string& text, AgcOptions& agc, std::string& error) {
    if (parseDecimal(text, agc.damping) && agc.damping < 1) return true;
    error = "--damping '" + text + "': give a number from 0 to below 1 (e.g. 0.9)";
    return false;
}

// X,Y,W,H, whole numbers, W and H from 1.
bool parseRegion(const std::string& text, AgcOptions& agc, std::string& error) {
    std::uint64_t numbers[4] = {0, 0, 0, 0};
    std::size_t start = 0;
    bool valid = true;
    for (int index = 0; valid && index < 4; ++index) {
        std::size_t comma = index < 3 ? text.find(',', start) : text.size();
        valid = comma != std::string::npos &&
                parseWholeNumber(text.substr(start, comma - start), 65535, numbers[index]);
        start = comma + 1;
    }
    if (!valid || numbers[2] == 0 || numbers[3] == 0) {
        error = "--roi '" + text + "': give X,Y,W,H, whole numbers, W and H from 1";
        return false;
    }
    agc.roiX = static_cast<std::uint32_t>(numbers[0]);
    agc.roiY = static_cast<std::uint32_t>(numbers[1]);
    agc.roiWidth = static_cast<std::uint32_t>(numbers[2]);
    agc.roiHeight = static_cast<std::uint32_t>(numbers[3]);
    return true;
}

bool parseMinimumSpan(const std::string& text, AgcOptions& agc, std::string& error) {
    std::uint64_t span = 0;
    if (parseWholeNumber(text, 65535, span) && span >= 1) {
        agc.minimumSpan = static_cast<std::uint32_t>(span);
        return true;
    }
    error = "--min-span '" + text + "': give a whole number from 1 to 65535";
    return false;
}

// The region must lie wholly inside every frame.
bool checkRegion(const AgcOptions& agc, int width, int height, const std::string& where,
                 std::string& error) {
    const Region region{agc.roiX, agc.roiY, agc.roiWidth, agc.roiHeight};
    if (regionFits(region, static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height)))
        return true;
    error = "--roi " + std::to_string(agc.roiX) + "," + std::to_string(agc.roiY) + "," +
            std::to_string(agc.roiWidth) + "," + std::to_string(agc.roiHeight) +
            " is not wholly inside the " + std::to_string(width) + "x" + std::to_string(height) +
            " frames of " + (where == "standard input" ? where : "'" + where + "'");
    return false;
}

unsigned machineCores() {
    return std::max(1U, std::thread::hardware_concurrency());
}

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
bool planOutputs(const std::vector<FrameFile>& files, const std::string& outDir,
                 const std::string& paletteFile, std::vector<std::string>& outputs,
                 std::string& error) {
    std::set<std::string> taken;
    std::vector<std::string> inputs = {paletteFile};
    for (std::size_t index = 0; index < files.size(); ++index) {
        inputs.push_back(files[index].path);
        for (const std::string& name : outputNames(files[index])) {
            std::string path = joinPath(outDir, name);
            if (!taken.insert(asciiLowerCase(path)).second) {
                error = "two outputs would be '" + path + "' ('" + files[index].path +
                        "' and an earlier frame); rename one of the inputs";
                return false;
            }
            outputs.push_back(path);
        }
    }
    return !outputOverwritesInput(outputs, inputs, error);
}

// Where the frames come from: the FRAME files in order, or standard input.
struct FrameSource {
    const std::vector<FrameFile>* files = nullptr;
    std::size_t nextFile = 0;
    long long framesLeftInFile = 0;
    FrameReader reader;
    // Standard input: raw frames of this size.
    bool standardInput = false;
    FrameSize streamSize;
    long long framesRead = 0;
};

bool readStreamFrame(FrameSource& source, Frame& frame, bool& ended, std::string& error) {
    const std::size_t count = static_cast<std::size_t>(source.streamSize.width) *
                              static_cast<std::size_t>(source.streamSize.height);
    frame.width = source.streamSize.width;
    frame.height = source.streamSize.height;
    frame.bitDepth = 16;
    frame.values.resize(count);
    // The samples are read straight into place, then put in the machine's
    // byte order where that is not little-endian.
    auto* bytes = reinterpret_cast<std::uint8_t*>(frame.values.data());
    const std::size_t frameBytes = count * 2;
    std::size_t length = 0;
    if (!readStandardInput(bytes, frameBytes, length, error)) return false;
    if (length == frameBytes) {
        const std::uint16_t one = 1;
        if (*reinterpret_cast<const std::uint8_t*>(&one) != 1) {
            for (std::uint16_t& value : frame.values)
                value = static_cast<std::uint16_t>((value >> 8) | (value << 8));
        }
        ++source.framesRead;
        return true;
    }
    if (length == 0 && source.framesRead > 0) {
        ended = true;
        return true;
    }
    error = length == 0
                ? "standard input held no frame"
                : "standard input ended inside frame " + std::to_string(source.framesRead + 1) +
                      ": " + std::to_string(length) + " of its " + std::to_string(frameBytes) +
                      " bytes";
    return false;
}

// The next frame in order; ended (and true) when there is none left, false
// with a one-line reason when a frame is damaged or cut short.
bool nextFrame(FrameSource& source, Frame& frame, bool& ended, std::string& error) {
    ended = false;
    if (source.standardInput) return readStreamFrame(source, frame, ended, error);
    while (source.framesLeftInFile == 0) {
        closeFrameReader(source.reader);
        if (source.nextFile == source.files->size()) {
            ended = true;
            return true;
        }
        const FrameFile& file = (*source.files)[source.nextFile++];
        if (!openFrameReader(file, source.reader, error)) return false;
        source.framesLeftInFile = file.frameCount;
    }
    --source.framesLeftInFile;
    return readNextFrame(source.reader, frame, error);
}

// The library's colourer for the run's one sequence: every frame goes
// through its public API, in order, so the AGC's state runs from each frame
// to the next.
struct Colourer {
    thermpal_palette* palette = nullptr;
    thermpal_colourer* colourer = nullptr;
    thermpal_options options{};
    // Without damping no state goes from frame to frame: each frame is
    // coloured on its own (thermpal_colour, reentrant), so jobs colour
    // frames in parallel. The result is the same.
    bool framesAlone = false;
};

int thermpalFormat(OutputKind kind) {
    switch (kind) {
        case OutputKind::png:
        case OutputKind::rgb24:
            return THERMPAL_RGB24;
        case OutputKind::bgr24:
            return THERMPAL_BGR24;
        case OutputKind::bgra:
            return THERMPAL_BGRA32;
        case OutputKind::index:
            return THERMPAL_INDEX8;
    }
    return THERMPAL_RGB24;
}

void freeColourer(Colourer& colourer) {
    thermpal_colourer_free(colourer.colourer);
    thermpal_palette_free(colourer.palette);
    colourer = Colourer();
}

bool makeColourer(const Palette& palette, ByteOrder order, const RangeRule& rule,
                  const AgcOptions& agc, Colourer& colourer, std::string& error) {
    thermpal_options options{};
    options.struct_size = sizeof options;
    options.range = rangeCode(rule.kind);
    options.percent = rule.percent;
    options.fixed_low = static_cast<std::uint32_t>(rule.low);
    options.fixed_high = static_cast<std::uint32_t>(rule.high);
    options.plateau = rule.plateau;
    options.damping = agc.damping;
    options.roi_x = agc.roiX;
    options.roi_y = agc.roiY;
    options.roi_width = agc.roiWidth;
    options.roi_height = agc.roiHeight;
    options.min_span = agc.minimumSpan;
    colourer.options = options;
    colourer.framesAlone = agc.damping == 0;
    int status = thermpal_palette_from_bytes(
        palette.raw, paletteSize,
        order == ByteOrder::rgba ? THERMPAL_ORDER_RGBA : THERMPAL_ORDER_BGRA, &colourer.palette);
    if (status == THERMPAL_OK)
        status = thermpal_colourer_new(colourer.palette, &options, &colourer.colourer);
    if (status == THERMPAL_OK) return true;
    error = std::string("cannot colour with these options: ") + thermpal_strerror(status);
    freeColourer(colourer);
    return false;
}

// Colours the sequence's next frame into the output's pixel layout; false
// with a one-line reason.
bool colourNext(const Colourer& colourer, const Frame& frame, const OutputFormat& format,
                std::vector<std::uint8_t>& narrow, std::vector<std::uint8_t>& pixels,
                RangeUsed& used, std::string& error) {
    thermpal_gray gray{};
    gray.width = static_cast<std::uint32_t>(frame.width);
    gray.height = static_cast<std::uint32_t>(frame.height);
    gray.bit_depth = frame.bitDepth;
    if (frame.bitDepth == 8) {
        // The library takes 8-bit frames a byte a pixel.
        narrow.assign(frame.values.begin(), frame.values.end());
        gray.pixels = narrow.data();
        gray.stride = gray.width;
    } else {
        gray.pixels = frame.values.data();
        gray.stride = 2 * static_cast<std::size_t>(gray.width);
    }
    thermpal_image image{};
    image.format = thermpalFormat(format.kind);
    image.stride = static_cast<std::size_t>(format.bytesPerPixel) * gray.width;
    pixels.resize(image.stride * gray.height);
    image.pixels = pixels.data();
    image.size = pixels.size();
    thermpal_range_used range{};
    const int status =
        colourer.framesAlone
            ? thermpal_colour(colourer.palette, &colourer.options, &gray, &image, &range)
            : thermpal_colourer_next(colourer.colourer, &gray, &image, &range);
    if (status != THERMPAL_OK) {
        error = std::string("cannot colour a frame: ") + thermpal_strerror(status);
        return false;
    }
    used.kind = rangeKindOfCode(range.range);
    used.low = static_cast<int>(range.low);
    used.high = static_cast<int>(range.high);
    return true;
}

// One frame on its way through the run: read in order by the main thread
// (and decoded and coloured there when the AGC carries state from frame to
// frame), decoded, coloured and encoded by any job otherwise, written in
// order by the writer.
enum class SlotState { free, filling, pending, working, ready };

struct Slot {
    SlotState state = SlotState::free;
    std::size_t sequence = 0;
    Frame frame;
    std::vector<std::uint8_t> narrow;  // an 8-bit frame a byte a pixel
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> encoded;
    bool needsColour = false;  // decoded and coloured by a job, not in order
    std::string failure;       // why a job could not decode, colour or encode it
    int failureStatus = exitDone;
    RangeUsed used;
};

struct Run {
    // Fixed before the threads start.
    Colourer colourer;
    RangeRule rule;
    OutputFormat format{};
    const std::vector<std::string>* outputs = nullptr;  // one path per frame

    // Each party waits on its own condition, and is woken only for what it
    // waits for: under wine every wake-up is a round trip to its server.
    std::mutex lock;
    std::condition_variable slotFreed;    // the reader waits for a free slot
    std::condition_variable workReady;    // jobs wait for a frame to work on
    std::condition_variable outputReady;  // the writer waits for its next frames
    std::vector<Slot> slots;
    std::size_t smallestBatch = 1;  // frames the writer waits for, unless at the end
    std::size_t produced = 0;       // frames handed on, in order
    std::size_t written = 0;        // frames written (or staged), in order
    bool producerDone = false;      // no more frames will come
    bool writerStopped = false;     // a frame failed or a write did: stop everything
    int writerStatus = exitDone;
    std::string writerError;

    // PNG files, written and flushed under temporary names, and the range
    // each frame was coloured with: moved into place only once every frame
    // has been read, so that bad input anywhere leaves nothing written.
    std::vector<StagedFile> staged;
    std::vector<RangeUsed> ranges;
};

// The frames ready to be written next, in order.
std::vector<Slot*> nextBatch(Run& run) {
    std::vector<Slot*> batch;
    for (std::size_t sequence = run.written;; ++sequence) {
        auto slot = std::find_if(run.slots.begin(), run.slots.end(), [&](const Slot& s) {
            return s.state == SlotState::ready && s.sequence == sequence;
        });
        if (slot == run.slots.end()) return batch;
        batch.push_back(&*slot);
    }
}

// A job: decodes and colours frames that stand alone, and encodes PNGs.
void runJobs(Run& run) {
    PngScratch decoding;
    PngWorkspace encoding;
    std::unique_lock<std::mutex> held(run.lock);
    for (;;) {
        auto next = std::find_if(run.slots.begin(), run.slots.end(),
                                 [](const Slot& slot) { return slot.state == SlotState::pending; });
        if (next == run.slots.end()) {
            if (run.producerDone || run.writerStopped) return;
            run.workReady.wait(held);
            continue;
        }
        Slot& slot = *next;
        slot.state = SlotState::working;
        held.unlock();
        slot.failure.clear();
        slot.failureStatus = exitBadInput;
        if (slot.needsColour && decodeFrame(slot.frame, decoding, slot.failure))
            colourNext(run.colourer, slot.frame, run.format, slot.narrow, slot.pixels, slot.used,
                       slot.failure);
        if (slot.failure.empty() && run.format.kind == OutputKind::png &&
            !encodePng(slot.pixels.data(), slot.frame.width, slot.frame.height, slot.encoded,
                       encoding)) {
            slot.failure = "cannot encode '" + (*run.outputs)[slot.sequence] + "'";
            slot.failureStatus = exitWriteFailed;
        }
        held.lock();
        slot.state = SlotState::ready;
        // The writer is woken only when what it waits for is there: under
        // wine each wake-up is a round trip to the server.
        const std::size_t ready = nextBatch(run).size();
        if (ready >= run.smallestBatch || (run.producerDone && run.written + ready == run.produced))
            run.outputReady.notify_one();
    }
}

// Writes a batch of frames in order, to standard output or staged as files;
// false with the status and one-line reason to stop with.
bool writeSlots(Run& run, const std::vector<Slot*>& batch, int& status, std::string& error) {
    for (const Slot* slot : batch) {
        if (!slot->failure.empty()) {
            // The frames before it still go to standard output.
            status = slot->failureStatus;
            error = slot->failure;
            return false;
        }
        if (run.format.kind != OutputKind::png &&
            !writeStandardOutput(slot->pixels.data(), slot->pixels.size(), error)) {
            status = exitWriteFailed;
            error += " (" + std::to_string(slot->sequence) + " whole frames written)";
            return false;
        }
    }
    if (run.format.kind != OutputKind::png) return true;
    std::vector<FileToSave> files;
    for (const Slot* slot : batch) {
        files.push_back(
            {(*run.outputs)[slot->sequence], slot->encoded.data(), slot->encoded.size()});
        run.ranges.push_back(slot->used);
    }
    std::vector<StagedFile> staged;
    if (!stageFiles(files, staged, error)) {
        status = exitWriteFailed;
        return false;
    }
    run.staged.insert(run.staged.end(), staged.begin(), staged.end());
    return true;
}

// Writes the frames in order, as many together as are ready: files in
// batches of at least smallestBatch (fewer only at the end), so that a
// batch's files share their flushes; a stream frame by frame.
void writeInOrder(Run& run) {
    std::unique_lock<std::mutex> held(run.lock);
    for (;;) {
        std::vector<Slot*> batch;
        for (;;) {
            batch = nextBatch(run);
            const bool last = run.producerDone && run.written + batch.size() == run.produced;
            if (!batch.empty() && (batch.size() >= run.smallestBatch || last)) break;
            if (last) return;
            run.outputReady.wait(held);
        }
        held.unlock();
        int status = exitDone;
        std::string error;
        bool written = writeSlots(run, batch, status, error);
        held.lock();
        for (Slot* slot : batch)
            slot->state = SlotState::free;
        run.written += batch.size();
        if (!written) {
            run.writerStopped = true;
            run.writerStatus = status;
            run.writerError = error;
            run.workReady.notify_all();
        }
        run.slotFreed.notify_one();
        if (!written) return;
    }
}

// Moves the staged files into place, in order, and says which were
// written; false with a one-line reason when a move failed (the files
// moved before it stay written).
bool commitOutputs(const Run& run, std::string& error) {
    std::size_t committed = 0;
    bool moved = commitStagedFiles(run.staged, committed, error);
    // The lines in one write: a C runtime may send each character of a
    // formatted line to the system on its own (Windows' does).
    std::string lines;
    for (std::size_t index = 0; index < committed; ++index) {
        const RangeUsed& used = run.ranges[index];
        lines += "wrote " + run.staged[index].path + " (" + rangeName(run.rule, used.kind) + " " +
                 std::to_string(used.low) + ":" + std::to_string(used.high) + ")\n";
    }
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    std::fflush(stdout);
    return moved;
}

// Reads the frames in order (decoding and colouring them when the range
// rule's state goes from each frame to the next), while jobs decode, colour
// and encode the rest and the writer writes.
int colourAll(Run& run, FrameSource& source, unsigned jobs, std::size_t largestPixels) {
    // A few frames per job in flight: enough to keep every job and the
    // writer busy (more did not help, measured), and memory does not grow
    // with the number of frames.
    // Small frames get more, so that their files are staged in larger
    // batches; a few MiB of frames at most.
    const std::size_t frameBytes = 10 * std::max<std::size_t>(largestPixels, 1);
    const std::size_t fewPerJob = 2 * static_cast<std::size_t>(jobs) + 2;
    run.slots.resize(std::max(fewPerJob, std::min<std::size_t>((8 << 20) / frameBytes, 64)));
    if (run.format.kind == OutputKind::png) run.smallestBatch = run.slots.size() / 2;
    std::vector<std::thread> workers;
    if (run.format.kind == OutputKind::png || run.colourer.framesAlone) {
        for (unsigned job = 0; job < jobs; ++job)
            workers.emplace_back(runJobs, std::ref(run));
    }
    std::thread writer(writeInOrder, std::ref(run));
    std::string readError;
    PngScratch decoding;
    bool interrupted = false;
    for (;;) {
        if (interruptRequested()) {
            interrupted = true;
            break;
        }
        Slot* slot = nullptr;
        {
            std::unique_lock<std::mutex> held(run.lock);
            run.slotFreed.wait(held, [&] {
                return run.writerStopped ||
                       std::any_of(run.slots.begin(), run.slots.end(),
                                   [](const Slot& s) { return s.state == SlotState::free; });
            });
            if (run.writerStopped) break;
            slot = &*std::find_if(run.slots.begin(), run.slots.end(),
                                  [](const Slot& s) { return s.state == SlotState::free; });
            slot->state = SlotState::filling;
        }
        bool ended = false;
        bool read = nextFrame(source, slot->frame, ended, readError);
        slot->needsColour = run.colourer.framesAlone;
        if (read && !ended && !slot->needsColour)
            read = decodeFrame(slot->frame, decoding, readError) &&
                   colourNext(run.colourer, slot->frame, run.format, slot->narrow, slot->pixels,
                              slot->used, readError);
        std::lock_guard<std::mutex> held(run.lock);
        if (!read || ended) {
            slot->state = SlotState::free;
            break;
        }
        slot->sequence = run.produced++;
        if (run.format.kind == OutputKind::png || slot->needsColour) {
            slot->state = SlotState::pending;
            run.workReady.notify_one();
        } else {
            slot->state = SlotState::ready;
            run.outputReady.notify_one();
        }
    }
    {
        std::lock_guard<std::mutex> held(run.lock);
        run.producerDone = true;
        run.workReady.notify_all();
        run.outputReady.notify_one();
    }
    for (std::thread& worker : workers)
        worker.join();
    writer.join();
    closeFrameReader(source.reader);
    // A frame that failed comes before the one the reader stopped at.
    int status = exitDone;
    std::string error;
    if (run.writerStopped) {
        status = run.writerStatus;
        error = run.writerError;
    } else if (!readError.empty()) {
        status = exitBadInput;
        error = readError;
    }
    if (run.format.kind == OutputKind::png) {
        if (status == exitDone && !interrupted) {
            if (!commitOutputs(run, error)) status = exitWriteFailed;
        } else {
            for (const StagedFile& staged : run.staged)
                discardStagedFile(staged);
        }
    }
    if (status != exitDone) {
        reportError(programName, error);
        return status;
    }
    return interrupted ? interruptedExitStatus() : exitDone;
}

}  // namespace

int toolMain(int argc, char** argv) {
    // Ctrl-C or a signal stops the run at its next frame, and removes what
    // it staged: nothing is written.
    watchForInterrupts();
    CLI::App app;
    CommonOptions common;
    setUpCommandLine(app, common);
    std::string paletteFile = defaultPaletteFile;
    std::string rangeText;
    std::string sizeText;
    std::string outDir;
    std::string toText = "png";
    std::string jobsText;
    std::string dampingText;
    std::string roiText;
    std::string minSpanText;
    std::vector<std::string> framePaths;
    app.add_option("--palette", paletteFile);
    const CLI::Option* rangeOption = app.add_option("--range", rangeText);
    const CLI::Option* sizeOption = app.add_option("--size", sizeText);
    const CLI::Option* jobsOption = app.add_option("--jobs", jobsText);
    const CLI::Option* dampingOption = app.add_option("--damping", dampingText);
    const CLI::Option* roiOption = app.add_option("--roi", roiText);
    const CLI::Option* minSpanOption = app.add_option("--min-span", minSpanText);
    app.add_option("--to", toText);
    app.add_option("--out-dir", outDir);
    app.add_option("FRAME", framePaths);
    int status = parseCommandLine(app, common, argc, argv, programName, usageText);
    if (status >= 0) return status;

    std::string error;
    RangeRule rule;
    FrameSize rawSize;
    Palette palette;
    OutputFormat format{};
    AgcOptions agc;
    unsigned jobs = machineCores();
    const bool fromStandardInput =
        std::find(framePaths.begin(), framePaths.end(), standardInputName) != framePaths.end();
    if (framePaths.empty()) error = "no FRAME given (see --help)";
    bool valid = !framePaths.empty() && parseOutputFormat(toText, format, error) &&
                 (rangeOption->count() == 0 || parseRangeRule(rangeText, rule, error)) &&
                 (dampingOption->count() == 0 || parseDamping(dampingText, agc, error)) &&
                 (roiOption->count() == 0 || parseRegion(roiText, agc, error)) &&
                 (minSpanOption->count() == 0 || parseMinimumSpan(minSpanText, agc, error)) &&
                 (jobsOption->count() == 0 || parseJobs(jobsText, jobs, error)) &&
                 (sizeOption->count() == 0 || parseFrameSize(sizeText, rawSize, error)) &&
                 checkOutputDirectory(outDir, error) &&
                 readPalette(paletteFile, common.order, palette, error);
    if (valid && fromStandardInput) {
        if (framePaths.size() != 1) {
            error = "- (standard input) is the only FRAME of its run";
            valid = false;
        } else if (rawSize.width == 0) {
            error = "- reads raw 16-bit frames: give their size with --size WxH";
            valid = false;
        } else if (format.kind == OutputKind::png) {
            error = "- is a stream: give --to rgb24, bgr24, bgra or index";
            valid = false;
        }
    }
    // Every input's header is checked before the first frame is read.
    // Small PNGs are kept as read, up to a few MiB in all, so that each is
    // opened once.
    std::vector<FrameFile> files(fromStandardInput ? 0 : framePaths.size());
    std::size_t keptBytes = 0;
    for (std::size_t index = 0; valid && index < files.size(); ++index) {
        valid = inspectFrameFile(framePaths[index], rawSize, files[index], error,
                                 keptBytes < keptPngBudget) &&
                checkRegion(agc, files[index].width, files[index].height, files[index].path, error);
        keptBytes += files[index].contents.size();
    }
    if (valid && fromStandardInput)
        valid = checkRegion(agc, rawSize.width, rawSize.height, "standard input", error);
    std::vector<std::string> outputs;
    if (valid && format.kind == OutputKind::png)
        valid = planOutputs(files, outDir, paletteFile, outputs, error);
    if (!valid) {
        reportError(programName, error);
        return exitBadInput;
    }

    FrameSource source;
    source.files = &files;
    source.standardInput = fromStandardInput;
    source.streamSize = rawSize;
    // A reader that goes away makes a failed write, not the end of the run.
    if (format.kind != OutputKind::png) ignoreClosedPipes();
    // The lines a batch of outputs reports go out together, in one write.
    static char lineBuffer[1 << 16];
    std::setvbuf(stdout, lineBuffer, _IOFBF, sizeof lineBuffer);
    Run run;
    if (!makeColourer(palette, common.order, rule, agc, run.colourer, error)) {
        reportError(programName, error);
        return exitBadInput;
    }
    run.rule = rule;
    run.format = format;
    run.outputs = &outputs;
    std::size_t largestPixels = static_cast<std::size_t>(rawSize.width) * rawSize.height;
    for (const FrameFile& file : files)
        largestPixels = std::max(largestPixels, static_cast<std::size_t>(file.width) * file.height);
    status = colourAll(run, source, jobs, largestPixels);
    freeColourer(run.colourer);
    return status;
}
