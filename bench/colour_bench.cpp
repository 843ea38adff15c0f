// The library's colour call against OpenCV's own ways to a picture, in one
// process, one thread, 640 x 512 16-bit frames coloured with one 256-entry
// table:
//  - a synthetic scene (a smooth scene with uniform noise of +-300 counts):
//    OpenCV's cv::normalize to 8 bits (NORM_MINMAX) then cv::applyColorMap,
//    against thermpal_colour with minmax and with plateau;
//  - the real frames (--frames DIR, 50 PNGs of a long-wave camera, each
//    run going through them in turn): OpenCV's CLAHE (clip limit 2, 8 x 8
//    tiles) on the 16-bit frame, then normalize and applyColorMap, against
//    the AGC with detail enhancement; the AGC without it against plateau;
//    minmax to RGB24 against copying the frame's input and output bytes
//    once (memcpy), the memory's own limit.
// After the runs it prints the ratios the library is held to.
//
//   colour-bench [--frames DIR] [--benchmark_repetitions=N] [other Google Benchmark options]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "thermpal/thermpal.h"

namespace {

const int frameWidth = 640;
const int frameHeight = 512;
const std::uint32_t plateauCeiling = 300;

// A smooth thermal scene (a warm gradient, a hot and a cold blob) plus
// uniform noise of +-300 counts, as a sensor gives.
std::vector<std::uint16_t> noisyScene() {
    // The same frame in every run, so that runs compare.
    std::mt19937 generator(20240611);  // NOLINT(cert-msc32-c,cert-msc51-cpp)
    std::uniform_int_distribution<int> noise(-300, 300);
    std::vector<std::uint16_t> frame(static_cast<std::size_t>(frameWidth) * frameHeight);
    for (int y = 0; y < frameHeight; ++y)
        for (int x = 0; x < frameWidth; ++x) {
            const double hot = std::exp(-(std::pow(x - 400.0, 2) + std::pow(y - 200.0, 2)) / 5000);
            const double cold = std::exp(-(std::pow(x - 150.0, 2) + std::pow(y - 380.0, 2)) / 9000);
            const double smooth = 20000 + 6.0 * x + 4.0 * y + 9000 * hot - 4000 * cold;
            frame[static_cast<std::size_t>(y) * frameWidth + x] =
                static_cast<std::uint16_t>(std::lround(smooth) + noise(generator));
        }
    return frame;
}

// A palette of smooth colours, the same table for both.
std::vector<std::uint8_t> paletteBytes() {
    std::vector<std::uint8_t> bytes(THERMPAL_PALETTE_BYTES);
    for (int entry = 0; entry < THERMPAL_ENTRY_COUNT; ++entry) {
        bytes[4 * static_cast<std::size_t>(entry)] = static_cast<std::uint8_t>(255 - entry);
        bytes[4 * static_cast<std::size_t>(entry) + 1] = static_cast<std::uint8_t>(entry / 2 + 60);
        bytes[4 * static_cast<std::size_t>(entry) + 2] = static_cast<std::uint8_t>(entry);
        bytes[4 * static_cast<std::size_t>(entry) + 3] = 0;
    }
    return bytes;
}

// The real frames, read by OpenCV as they are (16-bit gray).
const char* framesDirectory = PALETTE_BENCH_FRAMES;

std::vector<cv::Mat> realFrames() {
    std::vector<cv::Mat> frames;
    for (int index = 0; index < 1000; ++index) {
        char name[32];
        std::snprintf(name, sizeof name, "/%04d.png", index);
        cv::Mat frame = cv::imread(std::string(framesDirectory) + name, cv::IMREAD_UNCHANGED);
        if (frame.empty()) break;
        if (frame.type() == CV_16UC1 && frame.cols == frameWidth && frame.rows == frameHeight)
            frames.push_back(frame);
    }
    if (frames.empty())
        std::fprintf(stderr, "colour-bench: no 640 x 512 16-bit frames in %s\n", framesDirectory);
    return frames;
}

struct Inputs {
    std::vector<std::uint16_t> frame = noisyScene();
    std::vector<cv::Mat> real = realFrames();
    thermpal_palette* palette = nullptr;
    cv::Mat table;  // 256 x 1 BGR, applyColorMap's user colour map
};

Inputs& inputs() {
    static Inputs made = [] {
        Inputs fresh;
        const std::vector<std::uint8_t> bytes = paletteBytes();
        if (thermpal_palette_from_bytes(bytes.data(), bytes.size(), THERMPAL_ORDER_BGRA,
                                        &fresh.palette) != THERMPAL_OK)
            std::fprintf(stderr, "colour-bench: the palette was refused\n");
        std::vector<std::uint8_t> bgr(std::size_t{THERMPAL_ENTRY_COUNT} * 3);
        size_t size = 0;
        thermpal_export(fresh.palette, THERMPAL_EXPORT_OPENCV_BGR, nullptr, bgr.data(), bgr.size(),
                        &size);
        fresh.table = cv::Mat(THERMPAL_ENTRY_COUNT, 1, CV_8UC3, bgr.data()).clone();
        return fresh;
    }();
    return made;
}

void colourWithThermpal(benchmark::State& state, int range) {
    Inputs& given = inputs();
    thermpal_options options{};
    options.struct_size = sizeof options;
    options.range = range;
    options.plateau = plateauCeiling;
    const thermpal_gray gray{given.frame.data(), frameWidth, frameHeight,
                             std::size_t{frameWidth} * 2, 16};
    std::vector<std::uint8_t> bgr(static_cast<std::size_t>(frameWidth) * frameHeight * 3);
    const thermpal_image image{bgr.data(), bgr.size(), std::size_t{frameWidth} * 3, THERMPAL_BGR24};
    for (auto unused : state) {
        if (thermpal_colour(given.palette, &options, &gray, &image, nullptr) != THERMPAL_OK) {
            state.SkipWithError("thermpal_colour failed");
            break;
        }
        benchmark::DoNotOptimize(bgr.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void colourWithOpenCv(benchmark::State& state) {
    Inputs& given = inputs();
    const cv::Mat gray(frameHeight, frameWidth, CV_16UC1, given.frame.data());
    cv::Mat eightBit;
    cv::Mat bgr;
    for (auto unused : state) {
        cv::normalize(gray, eightBit, 0, 255, cv::NORM_MINMAX, CV_8U);
        cv::applyColorMap(eightBit, bgr, given.table);
        benchmark::DoNotOptimize(bgr.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// The AGC the quality script calls the new one: plateau, the tails' 0.1 %
// cut and the gain held; with detail enhancement when asked.
thermpal_options agcOptions(bool detail) {
    thermpal_options options{};
    options.struct_size = sizeof options;
    options.range = THERMPAL_RANGE_PLATEAU;
    options.plateau = plateauCeiling;
    options.tail_low = 0.1;
    options.tail_high = 0.1;
    options.max_gain = 2;
    if (detail) {
        options.dde_gain = 0.4;
        options.dde_headroom = 16;
    }
    return options;
}

thermpal_options ruleOptions(int range) {
    thermpal_options options{};
    options.struct_size = sizeof options;
    options.range = range;
    options.plateau = plateauCeiling;
    return options;
}

// Colours the real frames in turn with these options into format.
void colourRealFrames(benchmark::State& state, const thermpal_options& options, int format,
                      int pixelBytes) {
    Inputs& given = inputs();
    if (given.real.empty()) {
        state.SkipWithError("no real frames");
        return;
    }
    std::vector<std::uint8_t> out(static_cast<std::size_t>(frameWidth) * frameHeight * pixelBytes);
    const thermpal_image image{out.data(), out.size(),
                               static_cast<std::size_t>(frameWidth) * pixelBytes, format};
    std::size_t next = 0;
    for (auto unused : state) {
        const cv::Mat& frame = given.real[next];
        next = (next + 1) % given.real.size();
        const thermpal_gray gray{frame.data, frameWidth, frameHeight, frame.step[0], 16};
        if (thermpal_colour(given.palette, &options, &gray, &image, nullptr) != THERMPAL_OK) {
            state.SkipWithError("thermpal_colour failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void realAgc(benchmark::State& state, bool detail) {
    colourRealFrames(state, agcOptions(detail), THERMPAL_BGR24, 3);
}

void realRule(benchmark::State& state, int range, int format) {
    colourRealFrames(state, ruleOptions(range), format, 3);
}

// The memory's own limit: each frame's input bytes and output bytes copied
// once, as the colour call reads the one and writes the other.
void realCopy(benchmark::State& state) {
    Inputs& given = inputs();
    if (given.real.empty()) {
        state.SkipWithError("no real frames");
        return;
    }
    const std::size_t pixels = static_cast<std::size_t>(frameWidth) * frameHeight;
    std::vector<std::uint8_t> inputCopy(pixels * 2);
    std::vector<std::uint8_t> outputFrom(pixels * 3, 7);
    std::vector<std::uint8_t> outputCopy(pixels * 3);
    std::size_t next = 0;
    for (auto unused : state) {
        const cv::Mat& frame = given.real[next];
        next = (next + 1) % given.real.size();
        std::memcpy(inputCopy.data(), frame.data, inputCopy.size());
        std::memcpy(outputCopy.data(), outputFrom.data(), outputCopy.size());
        benchmark::DoNotOptimize(inputCopy.data());
        benchmark::DoNotOptimize(outputCopy.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

void realClahe(benchmark::State& state) {
    Inputs& given = inputs();
    if (given.real.empty()) {
        state.SkipWithError("no real frames");
        return;
    }
    cv::Ptr<cv::CLAHE> clahe = cv::createCLAHE(2, cv::Size(8, 8));
    cv::Mat equalised;
    cv::Mat eightBit;
    cv::Mat bgr;
    std::size_t next = 0;
    for (auto unused : state) {
        const cv::Mat& frame = given.real[next];
        next = (next + 1) % given.real.size();
        clahe->apply(frame, equalised);
        cv::normalize(equalised, eightBit, 0, 255, cv::NORM_MINMAX, CV_8U);
        cv::applyColorMap(eightBit, bgr, given.table);
        benchmark::DoNotOptimize(bgr.data);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations());
}

// Keeps each run's time per frame (the median, with repetitions) for the
// ratios printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
  public:
    std::map<std::string, double> secondsPerFrame;
    std::map<std::string, double> cpuSecondsPerFrame;

    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& run : runs) {
            const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
            const bool single = run.run_type == Run::RT_Iteration && run.repetitions <= 1;
            if (run.error_occurred || !(median || single)) continue;
            const double unit = benchmark::GetTimeUnitMultiplier(run.time_unit);
            secondsPerFrame[run.run_name.function_name] = run.GetAdjustedRealTime() / unit;
            cpuSecondsPerFrame[run.run_name.function_name] = run.GetAdjustedCPUTime() / unit;
        }
        ConsoleReporter::ReportRuns(runs);
    }
};

}  // namespace

int main(int argc, char** argv) {
    // --frames DIR is ours; the rest is Google Benchmark's.
    int kept = 1;
    for (int index = 1; index < argc; ++index) {
        if (std::strcmp(argv[index], "--frames") == 0 && index + 1 < argc)
            framesDirectory = argv[++index];
        else
            argv[kept++] = argv[index];
    }
    argc = kept;
    cv::setNumThreads(0);  // OpenCV on one thread, as the library
    benchmark::RegisterBenchmark("opencv_normalize_applyColorMap", colourWithOpenCv)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("thermpal_minmax_bgr24", colourWithThermpal, THERMPAL_RANGE_MINMAX)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("thermpal_plateau_bgr24", colourWithThermpal,
                                 THERMPAL_RANGE_PLATEAU)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("real_copy_input_and_output", realCopy)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("real_thermpal_minmax_rgb24", realRule, THERMPAL_RANGE_MINMAX,
                                 THERMPAL_RGB24)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("real_thermpal_plateau_bgr24", realRule, THERMPAL_RANGE_PLATEAU,
                                 THERMPAL_BGR24)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("real_thermpal_agc_bgr24", realAgc, false)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("real_thermpal_agc_dde_bgr24", realAgc, true)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("real_opencv_clahe_applyColorMap", realClahe)
        ->Unit(benchmark::kMicrosecond);
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();

    // Elapsed time is what a display loop sees; CPU time is steadier on a
    // machine shared with other work.
    for (int cpu = 0; cpu < 2; ++cpu) {
        std::map<std::string, double>& seconds =
            cpu ? reporter.cpuSecondsPerFrame : reporter.secondsPerFrame;
        const double opencv = seconds["opencv_normalize_applyColorMap"];
        const double minmax = seconds["thermpal_minmax_bgr24"];
        const double plateau = seconds["thermpal_plateau_bgr24"];
        if (opencv <= 0 || minmax <= 0 || plateau <= 0) continue;
        std::printf("%s time, frames/s: OpenCV %.0f, thermpal minmax %.0f, plateau=%u %.0f\n",
                    cpu ? "CPU" : "elapsed", 1 / opencv, 1 / minmax, plateauCeiling, 1 / plateau);
        std::printf("  minmax / OpenCV frames per second: %.2f (goal: at least 1.2)\n",
                    opencv / minmax);
        std::printf("  plateau / minmax time: %.2f (goal: at most 2)\n", plateau / minmax);
        const double copy = seconds["real_copy_input_and_output"];
        const double realMinmax = seconds["real_thermpal_minmax_rgb24"];
        const double realPlateau = seconds["real_thermpal_plateau_bgr24"];
        const double agc = seconds["real_thermpal_agc_bgr24"];
        const double detail = seconds["real_thermpal_agc_dde_bgr24"];
        const double clahe = seconds["real_opencv_clahe_applyColorMap"];
        if (copy <= 0 || realMinmax <= 0 || realPlateau <= 0 || agc <= 0 || detail <= 0 ||
            clahe <= 0)
            continue;
        std::printf(
            "  real frames, frames/s: copy %.0f, minmax %.0f, plateau=%u %.0f, AGC %.0f, "
            "AGC with DDE %.0f, OpenCV CLAHE %.0f\n",
            1 / copy, 1 / realMinmax, plateauCeiling, 1 / realPlateau, 1 / agc, 1 / detail,
            1 / clahe);
        std::printf("  AGC with DDE / CLAHE frames per second: %.2f (goal: at least 4)\n",
                    clahe / detail);
        std::printf("  AGC / plateau frames per second: %.2f (goal: at least 1)\n",
                    realPlateau / agc);
        std::printf("  minmax RGB24 / copy frames per second: %.2f (goal: at least 0.8)\n",
                    copy / realMinmax);
    }
    thermpal_palette_free(inputs().palette);
    return 0;
}
