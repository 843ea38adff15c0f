// Several threads colour frames with one shared palette at once, each with
// its own colourer and with single calls, every rule among them: each
// thread's pictures must equal those the same calls gave on one thread
// beforehand, and each thread's last refusal stays its own while the others
// are refused too. Run under ThreadSanitizer (tsan preset) and under wine.
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "thermpal/thermpal.h"

namespace {

const std::uint32_t frameWidth = 64;
const std::uint32_t frameHeight = 48;
const int frameCount = 6;
const int threadCount = 4;

// Builds the same frame for the same index on every call: the noise generator is reseeded from the
// index, so the single-threaded pictures and every thread's pictures start from identical input.
// The brightest value is 20000 + 40*63 + 25*47 + 8000 + 511 = 32206, so the uint16 cast never
// wraps.
std::vector<std::uint16_t> makeFrame(int index) {
    std::vector<std::uint16_t> frame(static_cast<std::size_t>(frameWidth) * frameHeight);
    std::uint32_t noise = 12345u + static_cast<std::uint32_t>(index);
    for (std::uint32_t y = 0; y < frameHeight; ++y)
        for (std::uint32_t x = 0; x < frameWidth; ++x) {
            noise = noise * 1664525u + 1013904223u;
            // The hot band starts further left as the index grows: x + 6*index > 50 covers columns
            // 51..63 for frame 0 and columns 21..63 for frame 5.
            const std::uint32_t hot = x + static_cast<std::uint32_t>(index) * 6 > 50 ? 8000 : 0;
            frame[y * frameWidth + x] =
                static_cast<std::uint16_t>(20000 + 40 * x + 25 * y + hot + (noise >> 23));
        }
    return frame;
}

// Every field is filled whatever the rule, so each rule in colourAll finds the values it reads.
thermpal_options optionsFor(int rule) {
    thermpal_options options{};
    options.struct_size = sizeof options;
    options.range = rule;
    options.percent = 1.5;
    options.fixed_low = 20000;
    options.fixed_high = 30000;
    options.plateau = 7;
    options.damping = 0.6;
    options.min_span = 2000;
    return options;
}

// Every rule's pictures of the frames: a colourer's sequence, then single
// calls, BGRA; empty when a call fails.
std::vector<std::uint8_t> colourAll(const thermpal_palette* palette,
                                    const std::vector<std::vector<std::uint16_t>>& frames) {
    std::vector<std::uint8_t> pictures;
    const std::size_t pictureSize = static_cast<std::size_t>(frameWidth) * frameHeight * 4;
    // Visits each integer rule value from THERMPAL_RANGE_AUTO through THERMPAL_RANGE_PLATEAU
    // inclusive, each with its own colourer.
    for (int rule = THERMPAL_RANGE_AUTO; rule <= THERMPAL_RANGE_PLATEAU; ++rule) {
        const thermpal_options options = optionsFor(rule);
        thermpal_colourer* colourer = nullptr;
        if (thermpal_colourer_new(palette, &options, &colourer) != THERMPAL_OK) return {};
        // With single at 0 the colourer colours all six frames in turn, then single at 1 colours
        // them again with one-off calls, so each rule adds twelve pictures of 64*48*4 = 12288
        // bytes.
        for (int single = 0; single < 2; ++single)
            for (const std::vector<std::uint16_t>& frame : frames) {
                const thermpal_gray gray{frame.data(), frameWidth, frameHeight,
                                         std::size_t{frameWidth} * 2, 16};
                // The buffer is grown before its data pointer is taken, because resize may move
                // the storage and leave an earlier pointer dangling.
                pictures.resize(pictures.size() + pictureSize);
                const thermpal_image image{pictures.data() + pictures.size() - pictureSize,
                                           pictureSize, std::size_t{frameWidth} * 4,
                                           THERMPAL_BGRA32};
                const int status = single
                                       ? thermpal_colour(palette, &options, &gray, &image, nullptr)
                                       : thermpal_colourer_next(colourer, &gray, &image, nullptr);
                // The colourer is freed before the early return, and the empty result tells
                // callers that a call failed.
                if (status != THERMPAL_OK) {
                    thermpal_colourer_free(colourer);
                    return {};
                }
            }
        thermpal_colourer_free(colourer);
    }
    return pictures;
}

}  // namespace

int main() {
    std::vector<std::uint8_t> bytes(THERMPAL_PALETTE_BYTES);
    for (std::size_t index = 0; index < bytes.size(); ++index)
        bytes[index] = static_cast<std::uint8_t>(index * 29 + 5);
    thermpal_palette* palette = nullptr;
    if (thermpal_palette_from_bytes(bytes.data(), bytes.size(), THERMPAL_ORDER_BGRA, &palette) !=
        THERMPAL_OK) {
        std::printf("FAILED: palette_from_bytes\n");
        return 1;
    }
    std::vector<std::vector<std::uint16_t>> frames;
    frames.reserve(frameCount);
    for (int index = 0; index < frameCount; ++index)
        frames.push_back(makeFrame(index));

    // Made on the main thread before any worker starts, so every thread compares against pictures
    // produced without any concurrency.
    const std::vector<std::uint8_t> expected = colourAll(palette, frames);
    // Each thread's rounds that differ from the pictures made alone.
    std::vector<int> mismatches(threadCount, 0);
    std::vector<std::thread> threads;
    threads.reserve(threadCount);
    for (int thread = 0; thread < threadCount; ++thread)
        threads.emplace_back([&, thread] {
            // Each thread gets a different rule text, for example "plateau=2x" for thread 2, so a
            // last error that starts with it can only have come from this thread's own parse.
            const std::string rule = "plateau=" + std::to_string(thread) + "x";
            thermpal_options options = optionsFor(THERMPAL_RANGE_MINMAX);
            for (int round = 0; round < 3; ++round) {
                // The parse must be refused, which sets this thread's last error before the
                // colouring that follows.
                if (thermpal_parse_range(rule.c_str(), &options) != THERMPAL_ERR_PARSE)
                    ++mismatches[thread];
                if (colourAll(palette, frames) != expected) ++mismatches[thread];
                if (std::string(thermpal_last_error()).rfind(rule + ": ", 0) != 0)
                    ++mismatches[thread];
            }
        });
    // All threads are joined before the palette is freed, since each of them is still reading it
    // until it finishes.
    for (std::thread& thread : threads)
        thread.join();
    thermpal_palette_free(palette);

    // An empty expected buffer means the single-threaded run failed, which counts as a failure
    // even when no thread reports a mismatch.
    int failures = expected.empty() ? 1 : 0;
    for (int thread = 0; thread < threadCount; ++thread)
        if (mismatches[thread] != 0) {
            std::printf(
                "FAILED: thread %d coloured differently from one thread alone, or its "
                "last error was not its own\n",
                thread);
            ++failures;
        }
    std::printf("%d thread(s), %zu bytes of pictures each, %d failure(s)\n", threadCount,
                expected.size(), failures);
    return failures == 0 ? 0 : 1;
}
