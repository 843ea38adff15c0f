#include "apply_pipeline.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <new>
#include <thread>

#include "colouring.h"
#include "colouring_stages.h"
#include "command_line.h"
#include "curves_file.h"
#include "platform.h"
#include "png.h"

namespace {

// The run's one sequence of frames under the range rule. Without damping
// no state goes from frame to frame: each frame is coloured on its own, so
// jobs colour frames in parallel. The result is the same.
struct Colouring {
    const Palette* palette = nullptr;
    const thermpal_options* options = nullptr;
    AgcState state;
    bool framesAlone = false;
    const ValueMapping* locked = nullptr;  // --lock-range: the run's one mapping
    bool keepCurves = false;               // --curves
};

using Curve = std::array<std::uint32_t, entryCount - 1>;

// Colours a frame into the output's pixel layout, and gives its tone curve
// when the run keeps them; false with a one-line reason.
bool colourFrame(Colouring& colouring, const Frame& frame, int pixelFormat,
                 std::vector<std::uint8_t>& pixels, thermpal_range_used& used, Curve& curve,
                 std::string& error) {
    const thermpal_gray gray = grayOf(frame);
    thermpal_image image{};
    image.format = pixelFormat;
    image.stride = static_cast<std::size_t>(bytesPerPixel(pixelFormat)) * gray.width;
    try {
        pixels.resize(image.stride * gray.height);
        image.pixels = pixels.data();
        image.size = pixels.size();
        if (colouring.locked != nullptr) {
            colourWithMapping(gray, *colouring.locked, *colouring.palette, image);
            used = {colouring.locked->range, static_cast<std::uint32_t>(colouring.locked->low),
                    static_cast<std::uint32_t>(colouring.locked->high)};
            if (colouring.keepCurves) curveThresholds(*colouring.locked, curve.data());
            return true;
        }
        ValueMapping mapping;
        colourView(gray, *colouring.options, *colouring.palette,
                   colouring.framesAlone ? nullptr : &colouring.state, image, used,
                   colouring.keepCurves ? &mapping : nullptr);
        if (colouring.keepCurves) curveThresholds(mapping, curve.data());
    } catch (const std::bad_alloc&) {
        error = "out of memory colouring a " + std::to_string(gray.width) + "x" +
                std::to_string(gray.height) + " frame";
        return false;
    }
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
    EncodedFrame encoded;
    Frame frame;
    std::vector<std::uint8_t> pixels;
    std::vector<std::uint8_t> png;
    bool needsColour = false;  // decoded and coloured by a job, not in order
    std::string failure;       // why a job could not decode, colour or encode it
    int failureStatus = exitDone;
    thermpal_range_used used{};
    Curve curve{};
};

struct Run {
    // Fixed before the threads start.
    const ApplyOptions* options = nullptr;
    Colouring colouring;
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
    std::vector<thermpal_range_used> ranges;
    // --curves: one CSV line per frame written, in order.
    std::string curveLines;
};

bool pngFiles(const Run& run) {
    return run.options->format.pngFiles;
}

// Decodes and colours a slot's frame; false with its failure set.
bool decodeAndColour(Run& run, Slot& slot, DecodeScratch& decoding) {
    return decodeFrame(slot.encoded, slot.frame, decoding, slot.failure) &&
           colourFrame(run.colouring, slot.frame, run.options->format.pixelFormat, slot.pixels,
                       slot.used, slot.curve, slot.failure);
}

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
    DecodeScratch decoding;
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
        if (slot.needsColour) decodeAndColour(run, slot, decoding);
        if (slot.failure.empty() && pngFiles(run) &&
            !encodePng(slot.pixels.data(), slot.frame.width, slot.frame.height, slot.png,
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
        if (!pngFiles(run) &&
            !writeStandardOutput(slot->pixels.data(), slot->pixels.size(), error)) {
            status = exitWriteFailed;
            error += " (" + std::to_string(slot->sequence) + " whole frames written)";
            return false;
        }
        if (run.colouring.keepCurves)
            appendCurveLine(run.curveLines, slot->sequence + 1, slot->curve.data());
    }
    if (!pngFiles(run)) return true;
    std::vector<FileToSave> files;
    for (const Slot* slot : batch) {
        files.push_back({(*run.outputs)[slot->sequence], slot->png.data(), slot->png.size()});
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
        if (index >= run.ranges.size()) {  // the curves, staged after the frames
            lines += "wrote " + run.staged[index].path + "\n";
            continue;
        }
        const thermpal_range_used& used = run.ranges[index];
        lines += "wrote " + run.staged[index].path + " (" +
                 reportedRuleName(*run.options, used.range) + " " + std::to_string(used.low) + ":" +
                 std::to_string(used.high) + ")\n";
    }
    std::fwrite(lines.data(), 1, lines.size(), stdout);
    std::fflush(stdout);
    return moved;
}

// The reading thread: frames in order into free slots (decoded and
// coloured here when the AGC's state goes from each frame to the next),
// until the frames end, a frame fails, the writer stops or an interrupt
// comes. Returns whether an interrupt stopped it.
bool readInOrder(Run& run, FrameReader& reader, std::string& readError) {
    DecodeScratch decoding;
    for (;;) {
        if (interruptRequested()) return true;
        Slot* slot = nullptr;
        {
            std::unique_lock<std::mutex> held(run.lock);
            run.slotFreed.wait(held, [&] {
                return run.writerStopped ||
                       std::any_of(run.slots.begin(), run.slots.end(),
                                   [](const Slot& s) { return s.state == SlotState::free; });
            });
            if (run.writerStopped) return false;
            slot = &*std::find_if(run.slots.begin(), run.slots.end(),
                                  [](const Slot& s) { return s.state == SlotState::free; });
            slot->state = SlotState::filling;
        }
        bool ended = false;
        bool read = readNextFrame(reader, slot->encoded, ended, readError);
        slot->needsColour = run.colouring.framesAlone;
        if (read && !ended && !slot->needsColour) {
            slot->failure.clear();
            read = decodeAndColour(run, *slot, decoding);
            if (!read) readError = slot->failure;
        }
        std::lock_guard<std::mutex> held(run.lock);
        if (!read || ended) {
            slot->state = SlotState::free;
            return false;
        }
        slot->sequence = run.produced++;
        if (pngFiles(run) || slot->needsColour) {
            slot->state = SlotState::pending;
            run.workReady.notify_one();
        } else {
            slot->state = SlotState::ready;
            run.outputReady.notify_one();
        }
    }
}

// Saves the curves file: staged after the frames' PNGs, to be moved into
// place with them, or on its own after a stream.
bool saveCurves(Run& run, std::string& error) {
    const std::string text = curvesFileHeader() + run.curveLines;
    if (!pngFiles(run)) return saveFile(run.options->curvesFile, text.data(), text.size(), error);
    std::vector<StagedFile> staged;
    if (!stageFiles({{run.options->curvesFile, text.data(), text.size()}}, staged, error))
        return false;
    run.staged.insert(run.staged.end(), staged.begin(), staged.end());
    return true;
}

}  // namespace

int colourAll(const ApplyOptions& options, const Palette& palette, FrameReader& reader,
              const std::vector<std::string>& outputs, std::size_t largestPixels,
              const ValueMapping* locked) {
    Run run;
    run.options = &options;
    run.colouring.palette = &palette;
    run.colouring.options = &options.colouring;
    run.colouring.locked = locked;
    run.colouring.keepCurves = !options.curvesFile.empty();
    run.colouring.framesAlone = locked != nullptr || effectiveDamping(options.colouring) == 0;
    run.outputs = &outputs;
    const unsigned jobs = options.jobs;
    // A few frames per job in flight: enough to keep every job and the
    // writer busy (more did not help, measured), and memory does not grow
    // with the number of frames.
    // Small frames get more, so that their files are staged in larger
    // batches; a few MiB of frames at most.
    const std::size_t frameBytes = 10 * std::max<std::size_t>(largestPixels, 1);
    const std::size_t fewPerJob = 2 * static_cast<std::size_t>(jobs) + 2;
    run.slots.resize(std::max(fewPerJob, std::min<std::size_t>((8 << 20) / frameBytes, 64)));
    if (pngFiles(run)) run.smallestBatch = run.slots.size() / 2;
    std::vector<std::thread> workers;
    if (pngFiles(run) || run.colouring.framesAlone) {
        for (unsigned job = 0; job < jobs; ++job)
            workers.emplace_back(runJobs, std::ref(run));
    }
    std::thread writer(writeInOrder, std::ref(run));
    std::string readError;
    const bool interrupted = readInOrder(run, reader, readError);
    {
        std::lock_guard<std::mutex> held(run.lock);
        run.producerDone = true;
        run.workReady.notify_all();
        run.outputReady.notify_one();
    }
    for (std::thread& worker : workers)
        worker.join();
    writer.join();
    closeFrameReader(reader);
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
    if (status == exitDone && !interrupted && run.colouring.keepCurves && !saveCurves(run, error))
        status = exitWriteFailed;
    if (pngFiles(run)) {
        if (status == exitDone && !interrupted) {
            if (!commitOutputs(run, error)) status = exitWriteFailed;
        } else {
            for (const StagedFile& staged : run.staged)
                discardStagedFile(staged);
        }
    }
    if (status != exitDone) {
        reportError(applyProgramName, error);
        return status;
    }
    return interrupted ? interruptedExitStatus() : exitDone;
}
