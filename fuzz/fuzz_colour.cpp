// The library's colour calls (thermpal_colour, thermpal_colour_curve, and a
// colourer's sequence of two frames, for the AGC, with its saved curve)
// with dimensions, strides, buffer sizes, pixel formats and options (the
// AGC's parameter set and detail enhancement among them) taken from the
// fuzzer's bytes. Every saved curve must rise; without detail enhancement
// it must give back every pixel of an INDEX8 output. The input and output
// buffers are exactly as long as the call is told, so that AddressSanitizer
// sees any access past them. On an error nothing may be written; on success
// the bytes between output rows must be left as they were. In one case in
// eight, sizes come from whole 32- and 64-bit words with a small output:
// products that overflow, which must be refused before any pixel is read.
#include <thermpal/thermpal.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

struct Bytes {
    const std::uint8_t* data;
    std::size_t size;
    std::size_t position = 0;
};

std::uint8_t take8(Bytes& bytes) {
    return bytes.position < bytes.size ? bytes.data[bytes.position++] : 0;
}

std::uint64_t take64(Bytes& bytes) {
    std::uint64_t value = 0;
    for (int index = 0; index < 8; ++index)
        value = (value << 8) | take8(bytes);
    return value;
}

std::size_t pixelBytes(int format) {
    switch (format) {
        case THERMPAL_RGB24:
        case THERMPAL_BGR24:
            return 3;
        case THERMPAL_BGRA32:
        case THERMPAL_RGBA32:
            return 4;
        default:
            return 1;
    }
}

const std::uint8_t guard = 0xa5;

// A row's length plus 0 to 7 bytes, or (choice 0) one byte short of it.
std::size_t strideFor(std::size_t row, std::uint8_t choice) {
    if (choice % 9 == 0) return row > 0 ? row - 1 : 0;
    return row + choice % 9 - 1;
}

thermpal_options takeOptions(Bytes& bytes) {
    thermpal_options options = {};
    options.struct_size = sizeof options;
    if (take8(bytes) == 0) options.struct_size = take8(bytes);  // too small, or zero
    options.range = take8(bytes) % 9 - 1;                       // -1 and 7 are no rule
    options.percent = static_cast<double>(static_cast<std::int8_t>(take8(bytes))) / 2;
    options.fixed_low = take8(bytes) * 257u;
    options.fixed_high = take8(bytes) * 257u;
    options.plateau = take8(bytes);
    options.damping = take8(bytes) / 200.0;
    options.roi_x = take8(bytes);
    options.roi_y = take8(bytes);
    options.roi_width = take8(bytes);
    options.roi_height = take8(bytes);
    options.min_span = take8(bytes) * 300u;
    // The parameter set of 1.1, now and then out of its bounds.
    if (take8(bytes) % 2 == 0) return options;
    options.tail_low = static_cast<double>(static_cast<std::int8_t>(take8(bytes))) / 4;
    options.tail_high = static_cast<double>(static_cast<std::int8_t>(take8(bytes))) / 4;
    options.max_gain = static_cast<double>(static_cast<std::int8_t>(take8(bytes))) / 16;
    options.linear_percent = static_cast<double>(take8(bytes)) / 2;
    options.plateau_mode = take8(bytes) % 4;  // 3 is no mode
    options.detail_threshold = take8(bytes) % 64;
    options.time_constant = static_cast<double>(static_cast<std::int8_t>(take8(bytes))) / 20;
    options.frame_interval = take8(bytes) / 100.0;
    if (options.time_constant != 0) options.damping = 0;
    options.dde_gain = static_cast<double>(static_cast<std::int8_t>(take8(bytes))) / 7;
    options.dde_radius = take8(bytes) % 34;
    options.dde_headroom = take8(bytes) % 66;
    options.dde_edge = take8(bytes) * 3u;
    return options;
}

// The thresholds rise, and without detail enhancement give back every
// pixel of an INDEX8 output: entry = the thresholds at or below the value.
void checkCurve(const std::uint32_t* thresholds, const thermpal_options& options,
                const thermpal_gray& frame, const thermpal_image& output) {
    for (int entry = 1; entry < THERMPAL_CURVE_THRESHOLDS; ++entry)
        if (thresholds[entry] < thresholds[entry - 1]) std::abort();
    if (output.format != THERMPAL_INDEX8 || options.dde_gain > 0) return;
    const auto* in = static_cast<const std::uint8_t*>(frame.pixels);
    const auto* out = static_cast<const std::uint8_t*>(output.pixels);
    for (std::size_t y = 0; y < frame.height; ++y)
        for (std::size_t x = 0; x < frame.width; ++x) {
            const std::uint8_t* sample = in + y * frame.stride + x * (frame.bit_depth / 8);
            const std::uint32_t value =
                frame.bit_depth == 8 ? sample[0] : static_cast<std::uint32_t>(
                                                       sample[0] | (sample[1] << 8));
            int entry = 0;
            while (entry < THERMPAL_CURVE_THRESHOLDS && thresholds[entry] <= value)
                ++entry;
            if (out[y * output.stride + x] != entry) std::abort();
        }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Bytes bytes = {data, size};
    std::uint8_t paletteBytes[THERMPAL_PALETTE_BYTES];
    for (std::size_t index = 0; index < sizeof paletteBytes; ++index)
        paletteBytes[index] = static_cast<std::uint8_t>(index * 13 + 7);
    thermpal_palette* palette = nullptr;
    if (thermpal_palette_from_bytes(paletteBytes, sizeof paletteBytes, take8(bytes) & 1,
                                    &palette) != THERMPAL_OK)
        std::abort();
    const thermpal_options options = takeOptions(bytes);

    const bool overflowing = take8(bytes) % 8 == 0;
    thermpal_gray frame = {};
    thermpal_image output = {};
    frame.bit_depth = (take8(bytes) & 1) != 0 ? 16 : 8;
    if (take8(bytes) == 0) frame.bit_depth = 12;
    output.format = take8(bytes) % 7;  // 0 and 6 are no format
    std::vector<std::uint8_t> input;
    std::vector<std::uint8_t> outputBuffer;
    if (overflowing) {
        frame.width = static_cast<std::uint32_t>(take64(bytes));
        frame.height = static_cast<std::uint32_t>(take64(bytes));
        frame.stride = static_cast<std::size_t>(take64(bytes));
        output.stride = static_cast<std::size_t>(take64(bytes));
        input.resize(64);
        outputBuffer.resize(take8(bytes) % 64);
    } else {
        frame.width = take8(bytes) % 80;  // 0 is refused
        frame.height = take8(bytes) % 80;
        const std::size_t inputRow = frame.width * static_cast<std::size_t>(frame.bit_depth / 8);
        const std::size_t outputRow = frame.width * pixelBytes(output.format);
        // Now and then a stride one short of a row.
        frame.stride = strideFor(inputRow, take8(bytes));
        output.stride = strideFor(outputRow, take8(bytes));
        const std::size_t rows = frame.height > 0 ? frame.height - 1 : 0;
        input.resize(frame.stride * rows + inputRow);
        // The output exactly as long as needed, one byte short or one over.
        const std::size_t needed = output.stride * rows + outputRow;
        const int slack = take8(bytes) % 3 - 1;
        outputBuffer.resize(slack < 0 && needed > 0 ? needed - 1 : needed + (slack > 0 ? 1 : 0));
        for (std::size_t index = 0; index < input.size(); ++index)
            input[index] = take8(bytes);
    }
    // Exactly as long as it is: no slack for ASan to miss.
    input.shrink_to_fit();
    frame.pixels = input.empty() ? nullptr : input.data();
    outputBuffer.assign(outputBuffer.size(), guard);
    outputBuffer.shrink_to_fit();
    output.pixels = outputBuffer.empty() ? nullptr : outputBuffer.data();
    output.size = outputBuffer.size();

    const std::vector<std::uint8_t> before = outputBuffer;
    thermpal_range_used used = {};
    int status = thermpal_colour(palette, &options, &frame, &output, &used);
    if (status != THERMPAL_OK) {
        if (outputBuffer != before) std::abort();
        if (thermpal_strerror(status) == nullptr) std::abort();
    } else {
        if (overflowing) std::abort();
        const std::size_t row = frame.width * pixelBytes(output.format);
        for (std::size_t y = 0; y + 1 < frame.height; ++y)
            for (std::size_t x = y * output.stride + row; x < (y + 1) * output.stride; ++x)
                if (outputBuffer[x] != guard) std::abort();
        if (used.low > used.high) std::abort();
        std::uint32_t thresholds[THERMPAL_CURVE_THRESHOLDS];
        if (thermpal_colour_curve(palette, &options, &frame, &output, nullptr, thresholds) !=
            THERMPAL_OK)
            std::abort();
        checkCurve(thresholds, options, frame, output);
    }

    thermpal_colourer* colourer = nullptr;
    if (thermpal_colourer_new(palette, &options, &colourer) == THERMPAL_OK) {
        std::uint32_t thresholds[THERMPAL_CURVE_THRESHOLDS];
        if (thermpal_colourer_curve(colourer, thresholds) != THERMPAL_ERR_ARGUMENT) std::abort();
        for (int index = 0; index < 2; ++index) {
            const int next = thermpal_colourer_next(colourer, &frame, &output, nullptr);
            if (next != status) std::abort();  // the same checks as thermpal_colour
            if (next == THERMPAL_OK) {
                if (thermpal_colourer_curve(colourer, thresholds) != THERMPAL_OK) std::abort();
                checkCurve(thresholds, options, frame, output);
            }
        }
        thermpal_colourer_free(colourer);
    }
    thermpal_palette_free(palette);
    return 0;
}
