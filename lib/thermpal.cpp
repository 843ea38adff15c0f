// The library's C API (include/thermpal/thermpal.h) over its C++ core:
// every argument checked before anything is written, every C++ failure
// turned into a status at this boundary.
#include "thermpal/thermpal.h"

#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "colouring.h"
#include "compare.h"
#include "exports.h"
#include "palette.h"

struct thermpal_palette {
    Palette palette;
};

struct thermpal_colourer {
    Palette palette;
    ColourSettings settings;
    AgcState state;
};

namespace {

bool validOrder(int order) {
    return order == THERMPAL_ORDER_BGRA || order == THERMPAL_ORDER_RGBA;
}

ByteOrder byteOrder(int order) {
    return order == THERMPAL_ORDER_RGBA ? ByteOrder::rgba : ByteOrder::bgra;
}

// The caller's options as this library knows them: a struct from an older
// 1.x caller is shorter (its missing fields keep their defaults, zero), one
// from a newer caller longer (the fields beyond are not read).
int readOptions(const thermpal_options* given, thermpal_options& options) {
    if (given == nullptr) return THERMPAL_ERR_NULL;
    if (given->struct_size < sizeof(thermpal_options)) return THERMPAL_ERR_STRUCT_SIZE;
    std::memcpy(&options, given, sizeof options);
    return THERMPAL_OK;
}

// The options as settings of the colouring engine; THERMPAL_ERR_ARGUMENT
// for a value out of range. Only the chosen rule's own fields are looked at.
int settingsFrom(const thermpal_options& options, ColourSettings& settings) {
    RangeRule& rule = settings.rule;
    switch (options.range) {
        case THERMPAL_RANGE_AUTO:
            rule.kind = RangeKind::byFrame;
            break;
        case THERMPAL_RANGE_DIRECT:
            rule.kind = RangeKind::direct;
            break;
        case THERMPAL_RANGE_MINMAX:
            rule.kind = RangeKind::minmax;
            break;
        case THERMPAL_RANGE_PERCENTILE:
            // Written so that NaN fails too.
            if (!(options.percent >= 0 && options.percent < 100)) return THERMPAL_ERR_ARGUMENT;
            rule.kind = RangeKind::percentile;
            rule.percent = options.percent;
            break;
        case THERMPAL_RANGE_FIXED:
            if (options.fixed_low >= options.fixed_high || options.fixed_high > 65535)
                return THERMPAL_ERR_ARGUMENT;
            rule.kind = RangeKind::fixed;
            rule.low = static_cast<int>(options.fixed_low);
            rule.high = static_cast<int>(options.fixed_high);
            break;
        case THERMPAL_RANGE_HISTEQ:
            rule.kind = RangeKind::histeq;
            break;
        case THERMPAL_RANGE_PLATEAU:
            if (options.plateau == 0) return THERMPAL_ERR_ARGUMENT;
            rule.kind = RangeKind::plateau;
            rule.plateau = options.plateau;
            break;
        default:
            return THERMPAL_ERR_ARGUMENT;
    }
    if (!(options.damping >= 0 && options.damping < 1) || options.min_span > 65535)
        return THERMPAL_ERR_ARGUMENT;
    // A region is the whole frame (all four zero) or a rectangle of at
    // least one pixel; whether it fits is known with each frame.
    const bool wholeFrame = options.roi_x == 0 && options.roi_y == 0 && options.roi_width == 0 &&
                            options.roi_height == 0;
    if (!wholeFrame && (options.roi_width == 0 || options.roi_height == 0))
        return THERMPAL_ERR_ARGUMENT;
    settings.damping = options.damping;
    settings.region = {options.roi_x, options.roi_y, options.roi_width, options.roi_height};
    settings.minSpan = options.min_span;
    return THERMPAL_OK;
}

bool multiplyFits(std::size_t first, std::size_t second, std::size_t& product) {
    if (first != 0 && second > SIZE_MAX / first) return false;
    product = first * second;
    return true;
}

// The bytes rows of that length, stride apart, span: stride * (height - 1)
// + row. False when it does not fit in size_t.
bool imageBytes(std::size_t stride, std::uint32_t height, std::size_t row, std::size_t& bytes) {
    std::size_t before = 0;
    if (!multiplyFits(stride, static_cast<std::size_t>(height) - 1, before)) return false;
    if (row > SIZE_MAX - before) return false;
    bytes = before + row;
    return true;
}

PixelFormat pixelFormat(int format) {
    switch (format) {
        case THERMPAL_RGB24:
            return PixelFormat::rgb24;
        case THERMPAL_BGR24:
            return PixelFormat::bgr24;
        case THERMPAL_BGRA32:
            return PixelFormat::bgra32;
        case THERMPAL_RGBA32:
            return PixelFormat::rgba32;
        default:
            return PixelFormat::index8;
    }
}

// Checks a frame and its output against each other and against the
// settings' region, and describes them to the colouring engine.
int checkFrame(const thermpal_gray* frame, const thermpal_image* output,
               const ColourSettings& settings, GrayView& gray, ImageView& image) {
    if (frame == nullptr || output == nullptr || frame->pixels == nullptr ||
        output->pixels == nullptr)
        return THERMPAL_ERR_NULL;
    if (frame->width == 0 || frame->height == 0 ||
        (frame->bit_depth != 8 && frame->bit_depth != 16))
        return THERMPAL_ERR_ARGUMENT;
    if (output->format < THERMPAL_RGB24 || output->format > THERMPAL_INDEX8)
        return THERMPAL_ERR_ARGUMENT;
    const PixelFormat format = pixelFormat(output->format);
    const std::size_t sampleBytes = frame->bit_depth == 8 ? 1 : 2;
    std::size_t inputRow = 0;
    std::size_t outputRow = 0;
    std::size_t inputBytes = 0;
    std::size_t outputBytes = 0;
    if (!multiplyFits(frame->width, sampleBytes, inputRow) ||
        !multiplyFits(frame->width, static_cast<std::size_t>(bytesPerPixel(format)), outputRow))
        return THERMPAL_ERR_OVERFLOW;
    if (frame->stride < inputRow || output->stride < outputRow) return THERMPAL_ERR_ARGUMENT;
    if (!imageBytes(frame->stride, frame->height, inputRow, inputBytes) ||
        !imageBytes(output->stride, frame->height, outputRow, outputBytes))
        return THERMPAL_ERR_OVERFLOW;
    if (output->size < outputBytes) return THERMPAL_ERR_BUFFER_SIZE;
    if (!regionFits(settings.region, frame->width, frame->height)) return THERMPAL_ERR_ARGUMENT;
    gray.pixels = static_cast<const std::uint8_t*>(frame->pixels);
    gray.width = frame->width;
    gray.height = frame->height;
    gray.stride = frame->stride;
    gray.sampleBytes = static_cast<int>(sampleBytes);
    gray.bitDepth = frame->bit_depth;
    image.pixels = static_cast<std::uint8_t*>(output->pixels);
    image.stride = output->stride;
    image.format = format;
    return THERMPAL_OK;
}

// Colours one checked frame; the state moves on only when it succeeds.
int colourChecked(const GrayView& gray, const ColourSettings& settings, const Palette& palette,
                  AgcState* state, const ImageView& image, thermpal_range_used* used) {
    RangeUsed range;
    try {
        colourView(gray, settings, palette, state, image, range);
    } catch (const std::bad_alloc&) {
        return THERMPAL_ERR_NO_MEMORY;
    }
    if (used != nullptr) {
        used->range = rangeCode(range.kind);
        used->low = static_cast<std::uint32_t>(range.low);
        used->high = static_cast<std::uint32_t>(range.high);
    }
    return THERMPAL_OK;
}

bool exportFormat(int format, ExportFormat& chosen) {
    static const ExportFormat formats[] = {
        ExportFormat::swatch,      ExportFormat::csv,
        ExportFormat::gimpPalette, ExportFormat::imageJLut,
        ExportFormat::openCvTable, ExportFormat::adobeColourTable,
        ExportFormat::jascPalette, ExportFormat::paraViewPreset,
        ExportFormat::cubeLut,     ExportFormat::gimpGradient,
        ExportFormat::curvesPlot};
    if (format < THERMPAL_EXPORT_SWATCH_PNG || format > THERMPAL_EXPORT_CURVES_PNG) return false;
    chosen = formats[format - THERMPAL_EXPORT_SWATCH_PNG];
    return true;
}

}  // namespace

int rangeCode(RangeKind kind) {
    switch (kind) {
        case RangeKind::byFrame:
            return THERMPAL_RANGE_AUTO;
        case RangeKind::direct:
            return THERMPAL_RANGE_DIRECT;
        case RangeKind::minmax:
            return THERMPAL_RANGE_MINMAX;
        case RangeKind::percentile:
            return THERMPAL_RANGE_PERCENTILE;
        case RangeKind::fixed:
            return THERMPAL_RANGE_FIXED;
        case RangeKind::histeq:
            return THERMPAL_RANGE_HISTEQ;
        case RangeKind::plateau:
            return THERMPAL_RANGE_PLATEAU;
    }
    return THERMPAL_RANGE_AUTO;
}

RangeKind rangeKindOfCode(int code) {
    switch (code) {
        case THERMPAL_RANGE_DIRECT:
            return RangeKind::direct;
        case THERMPAL_RANGE_MINMAX:
            return RangeKind::minmax;
        case THERMPAL_RANGE_PERCENTILE:
            return RangeKind::percentile;
        case THERMPAL_RANGE_FIXED:
            return RangeKind::fixed;
        case THERMPAL_RANGE_HISTEQ:
            return RangeKind::histeq;
        case THERMPAL_RANGE_PLATEAU:
            return RangeKind::plateau;
        default:
            return RangeKind::byFrame;
    }
}

extern "C" {

const char* thermpal_strerror(int status) {
    switch (status) {
        case THERMPAL_OK:
            return "success";
        case THERMPAL_ERR_NULL:
            return "a required pointer is null";
        case THERMPAL_ERR_ARGUMENT:
            return "an argument is out of range (a size, stride, format, rule or option)";
        case THERMPAL_ERR_BUFFER_SIZE:
            return "the output buffer is smaller than the result";
        case THERMPAL_ERR_OVERFLOW:
            return "the sizes given do not fit in memory's address range";
        case THERMPAL_ERR_NO_MEMORY:
            return "out of memory";
        case THERMPAL_ERR_FILE:
            return "the file could not be opened or read";
        case THERMPAL_ERR_PALETTE_SIZE:
            return "palette data is not exactly 1,024 bytes";
        case THERMPAL_ERR_PARSE:
            return "the range rule is not understood (minmax, percentile[=P], fixed=LO:HI, "
                   "histeq or plateau=N)";
        case THERMPAL_ERR_STRUCT_SIZE:
            return "struct_size is smaller than the struct of version 1.0";
        default:
            return "unknown status";
    }
}

unsigned thermpal_version(void) {
    return THERMPAL_VERSION_MAJOR * 10000 + THERMPAL_VERSION_MINOR * 100 + THERMPAL_VERSION_PATCH;
}

const char* thermpal_version_string(void) {
    return PALETTE_TOOLKIT_VERSION;
}

int thermpal_palette_from_bytes(const void* bytes, size_t size, int order,
                                thermpal_palette** palette) {
    if (bytes == nullptr || palette == nullptr) return THERMPAL_ERR_NULL;
    if (!validOrder(order)) return THERMPAL_ERR_ARGUMENT;
    if (size != THERMPAL_PALETTE_BYTES) return THERMPAL_ERR_PALETTE_SIZE;
    auto* made = new (std::nothrow) thermpal_palette;
    if (made == nullptr) return THERMPAL_ERR_NO_MEMORY;
    paletteFromBytes(static_cast<const std::uint8_t*>(bytes), byteOrder(order), made->palette);
    *palette = made;
    return THERMPAL_OK;
}

int thermpal_palette_from_file(const char* pathUtf8, int order, thermpal_palette** palette) {
    if (pathUtf8 == nullptr || palette == nullptr) return THERMPAL_ERR_NULL;
    if (!validOrder(order)) return THERMPAL_ERR_ARGUMENT;
    auto* made = new (std::nothrow) thermpal_palette;
    if (made == nullptr) return THERMPAL_ERR_NO_MEMORY;
    try {
        std::string error;
        bool wrongSize = false;
        if (!readPalette(pathUtf8, byteOrder(order), made->palette, error, wrongSize)) {
            delete made;
            return wrongSize ? THERMPAL_ERR_PALETTE_SIZE : THERMPAL_ERR_FILE;
        }
    } catch (const std::bad_alloc&) {
        delete made;
        return THERMPAL_ERR_NO_MEMORY;
    }
    *palette = made;
    return THERMPAL_OK;
}

void thermpal_palette_free(thermpal_palette* palette) {
    delete palette;
}

int thermpal_palette_colours(const thermpal_palette* palette, uint8_t rgb[768]) {
    if (palette == nullptr || rgb == nullptr) return THERMPAL_ERR_NULL;
    for (int entry = 0; entry < entryCount; ++entry) {
        const Colour& colour = palette->palette.colours[entry];
        rgb[3 * static_cast<std::size_t>(entry)] = static_cast<std::uint8_t>(colour.red);
        rgb[3 * static_cast<std::size_t>(entry) + 1] = static_cast<std::uint8_t>(colour.green);
        rgb[3 * static_cast<std::size_t>(entry) + 2] = static_cast<std::uint8_t>(colour.blue);
    }
    return THERMPAL_OK;
}

int thermpal_palette_bytes(const thermpal_palette* palette, uint8_t bytes[1024]) {
    if (palette == nullptr || bytes == nullptr) return THERMPAL_ERR_NULL;
    std::memcpy(bytes, palette->palette.raw, paletteSize);
    return THERMPAL_OK;
}

int thermpal_parse_range(const char* text, thermpal_options* options) {
    if (text == nullptr || options == nullptr) return THERMPAL_ERR_NULL;
    if (options->struct_size < sizeof(thermpal_options)) return THERMPAL_ERR_STRUCT_SIZE;
    try {
        RangeRule rule;
        std::string error;
        if (!parseRangeRule(text, rule, error)) return THERMPAL_ERR_PARSE;
        switch (rule.kind) {
            case RangeKind::byFrame:
            case RangeKind::direct:
                options->range = THERMPAL_RANGE_DIRECT;
                break;
            case RangeKind::minmax:
                options->range = THERMPAL_RANGE_MINMAX;
                break;
            case RangeKind::percentile:
                options->range = THERMPAL_RANGE_PERCENTILE;
                options->percent = rule.percent;
                break;
            case RangeKind::fixed:
                options->range = THERMPAL_RANGE_FIXED;
                options->fixed_low = static_cast<std::uint32_t>(rule.low);
                options->fixed_high = static_cast<std::uint32_t>(rule.high);
                break;
            case RangeKind::histeq:
                options->range = THERMPAL_RANGE_HISTEQ;
                break;
            case RangeKind::plateau:
                options->range = THERMPAL_RANGE_PLATEAU;
                options->plateau = rule.plateau;
                break;
        }
    } catch (const std::bad_alloc&) {
        return THERMPAL_ERR_NO_MEMORY;
    }
    return THERMPAL_OK;
}

int thermpal_colour(const thermpal_palette* palette, const thermpal_options* options,
                    const thermpal_gray* frame, const thermpal_image* output,
                    thermpal_range_used* used) {
    if (palette == nullptr) return THERMPAL_ERR_NULL;
    thermpal_options known;
    int status = readOptions(options, known);
    ColourSettings settings;
    if (status == THERMPAL_OK) status = settingsFrom(known, settings);
    GrayView gray;
    ImageView image;
    if (status == THERMPAL_OK) status = checkFrame(frame, output, settings, gray, image);
    if (status != THERMPAL_OK) return status;
    return colourChecked(gray, settings, palette->palette, nullptr, image, used);
}

int thermpal_colourer_new(const thermpal_palette* palette, const thermpal_options* options,
                          thermpal_colourer** colourer) {
    if (palette == nullptr || colourer == nullptr) return THERMPAL_ERR_NULL;
    thermpal_options known;
    int status = readOptions(options, known);
    ColourSettings settings;
    if (status == THERMPAL_OK) status = settingsFrom(known, settings);
    if (status != THERMPAL_OK) return status;
    auto* made = new (std::nothrow) thermpal_colourer;
    if (made == nullptr) return THERMPAL_ERR_NO_MEMORY;
    made->palette = palette->palette;
    made->settings = settings;
    *colourer = made;
    return THERMPAL_OK;
}

void thermpal_colourer_free(thermpal_colourer* colourer) {
    delete colourer;
}

int thermpal_colourer_reset(thermpal_colourer* colourer) {
    if (colourer == nullptr) return THERMPAL_ERR_NULL;
    colourer->state.limitsStarted = false;
    colourer->state.mappingStarted = false;
    return THERMPAL_OK;
}

int thermpal_colourer_next(thermpal_colourer* colourer, const thermpal_gray* frame,
                           const thermpal_image* output, thermpal_range_used* used) {
    if (colourer == nullptr) return THERMPAL_ERR_NULL;
    GrayView gray;
    ImageView image;
    const int status = checkFrame(frame, output, colourer->settings, gray, image);
    if (status != THERMPAL_OK) return status;
    return colourChecked(gray, colourer->settings, colourer->palette, &colourer->state, image,
                         used);
}

int thermpal_export(const thermpal_palette* palette, int format, const char* name, void* buffer,
                    size_t capacity, size_t* size) {
    if (palette == nullptr || size == nullptr) return THERMPAL_ERR_NULL;
    ExportFormat chosen = ExportFormat::csv;
    if (!exportFormat(format, chosen)) return THERMPAL_ERR_ARGUMENT;
    try {
        std::vector<std::uint8_t> bytes;
        const std::string printable = printableName(name == nullptr ? "palette" : name);
        if (!makeExport(chosen, palette->palette, printable, bytes)) return THERMPAL_ERR_NO_MEMORY;
        *size = bytes.size();
        if (buffer == nullptr) return THERMPAL_OK;
        if (capacity < bytes.size()) return THERMPAL_ERR_BUFFER_SIZE;
        std::memcpy(buffer, bytes.data(), bytes.size());
    } catch (const std::bad_alloc&) {
        return THERMPAL_ERR_NO_MEMORY;
    }
    return THERMPAL_OK;
}

int thermpal_compare(const thermpal_palette* a, const thermpal_palette* b,
                     thermpal_comparison* comparison) {
    if (a == nullptr || b == nullptr || comparison == nullptr) return THERMPAL_ERR_NULL;
    if (comparison->struct_size < sizeof(thermpal_comparison)) return THERMPAL_ERR_STRUCT_SIZE;
    const PaletteComparison found = comparePalettes(a->palette, b->palette);
    thermpal_comparison result;
    std::memset(&result, 0, sizeof result);
    result.struct_size = comparison->struct_size;
    for (int entry = 0; entry < entryCount; ++entry)
        result.delta_e[entry] = found.deltaE[entry];
    result.differing_entries = found.differingEntries;
    result.visibly_differing_entries = found.visiblyDifferingEntries;
    result.largest_entry = found.largestEntry;
    result.largest_delta_e = found.largestDeltaE;
    result.mean_delta_e = found.meanDeltaE;
    result.fourth_byte_differences = found.fourthByteDifferences;
    result.reversed = found.relations.reversed ? 1 : 0;
    result.swapped = found.relations.swapped ? 1 : 0;
    result.rotation = found.relations.rotation;
    result.reversed_swapped = found.relations.reversedSwapped ? 1 : 0;
    result.swapped_rotation = found.relations.swappedRotation;
    // Only the fields this library knows; a newer caller's further fields
    // are left as they are.
    std::memcpy(comparison, &result, sizeof result);
    return THERMPAL_OK;
}

}  // extern "C"
