// The library's colour call against OpenCV's own way to the same picture,
// in one process, one thread: a 640 x 512 16-bit frame of a smooth scene
// with uniform noise of +-300 counts, coloured to BGR24 with one 256-entry
// table. OpenCV: cv::normalize to 8 bits (NORM_MINMAX), then
// cv::applyColorMap with the table as a user colour map. The library:
// thermpal_colour with minmax, and with plateau. After the runs it prints
// the two ratios the library is held to: minmax at least 1.2 x OpenCV's
// frames per second, plateau within 2 x minmax's time.
//
//   colour-bench [--benchmark_repetitions=N] [other Google Benchmark options]
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <opencv2/core.hpp>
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

struct Inputs {
    std::vector<std::uint16_t> frame = noisyScene();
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
    cv::setNumThreads(0);  // OpenCV on one thread, as the library
    benchmark::RegisterBenchmark("opencv_normalize_applyColorMap", colourWithOpenCv)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("thermpal_minmax_bgr24", colourWithThermpal, THERMPAL_RANGE_MINMAX)
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark("thermpal_plateau_bgr24", colourWithThermpal,
                                 THERMPAL_RANGE_PLATEAU)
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
    }
    thermpal_palette_free(inputs().palette);
    return 0;
}
