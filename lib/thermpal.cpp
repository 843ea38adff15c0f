// The library's C API (include/thermpal/thermpal.h) over its C++ core:
// every argument checked before anything is written, every C++ failure
// turned into a status at this boundary, and every refusal described in
// one sentence that thermpal_last_error gives.
#include "thermpal/thermpal.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "colouring.h"
#include "colouring_stages.h"
#include "compare.h"
#include "exports.h"
#include "palette.h"
#include "uncolour.h"

// The 1.0 sizes are what 1.0's structs measure on every 64-bit system;
// 1.1 appended the AGC's parameter set to the options, after them.
static_assert(sizeof(void*) != 8 ||
                  (THERMPAL_OPTIONS_SIZE_1_0 == 72 && THERMPAL_COMPARISON_SIZE_1_0 == 2112),
              "1.0's structs on 64-bit systems");
// The first field added in 1.1 must begin exactly where the 1.0 struct ended. A 1.0 caller's
// struct_size then covers every 1.0 field, and readStruct zero-fills only the 1.1 tail. The
// comparison struct gained nothing in 1.1, so its full size still equals the 1.0 size.
static_assert(offsetof(thermpal_options, tail_low) == THERMPAL_OPTIONS_SIZE_1_0 &&
                  THERMPAL_COMPARISON_SIZE_1_0 == sizeof(thermpal_comparison),
              "1.1's fields come after 1.0's struct");
// The structs new in 1.1, as their first release measures them.
static_assert(sizeof(void*) != 8 || (THERMPAL_UNCOLOUR_OPTIONS_SIZE_1_1 == 24 &&
                                     THERMPAL_INVERTIBILITY_SIZE_1_1 == 40),
              "1.1's new structs on 64-bit systems");
// The 1.1 size constants must equal this build's structs. Appending a field to either struct stops
// the build until those constants and the version rules are looked at again.
static_assert(THERMPAL_UNCOLOUR_OPTIONS_SIZE_1_1 == sizeof(thermpal_uncolour_options) &&
                  THERMPAL_INVERTIBILITY_SIZE_1_1 == sizeof(thermpal_invertibility),
              "1.1's new structs are this release's");

// An opaque handle that holds its Palette by value. Only the two palette_from functions create it,
// and thermpal_palette_free releases it with delete.
struct thermpal_palette {
    Palette palette;
};

// An opaque handle whose Uncolourer is filled by buildUncolourer in thermpal_uncolourer_new and
// released by thermpal_uncolourer_free.
struct thermpal_uncolourer {
    Uncolourer uncolourer;
};

// Holds its own copies of the palette and of the checked options. The caller may therefore free
// the palette handle or change its options struct after thermpal_colourer_new without affecting
// later frames. state carries the AGC from one frame to the next.
struct thermpal_colourer {
    Palette palette;
    thermpal_options options;
    AgcState state;
    // Set only after thermpal_colourer_next succeeds and cleared by reset. thermpal_colourer_curve
    // refuses while it is false, so lastMapping is never read before a frame has filled it.
    bool coloured = false;  // lastMapping is the last frame's
    ValueMapping lastMapping;
};

namespace {

// The last refusal's sentence, one per thread; plain bytes, so that no
// destructor runs at a thread's end.
thread_local char lastError[1024];

// Keeps the sentence (cut, whole characters only, where it is longer than
// the buffer) and returns the status.
int fail(int status, const std::string& detail) {
    // Keeps one byte for the terminator, so at most 1023 bytes of the sentence are copied.
    std::size_t length = std::min(detail.size(), sizeof lastError - 1);
    // When the sentence is cut, backs off over UTF-8 continuation bytes (10xxxxxx) so that no
    // character is split. Example: a three-byte character at bytes 1022 to 1024. detail[1023] is a
    // continuation byte, so length drops to 1022; detail[1022] is its lead byte, so the loop
    // stops, and bytes 0 to 1021 are kept.
    if (length < detail.size())
        while (length > 0 && (static_cast<unsigned char>(detail[length]) & 0xc0) == 0x80)
            --length;
    std::memcpy(lastError, detail.data(), length);
    // The buffer is always terminated, so thermpal_last_error returns a valid string even when
    // detail is empty.
    lastError[length] = '\0';
    return status;
}

// argument is the name the C caller knows, such as "frame->pixels", so the sentence points at the
// exact field.
int failNull(const char* argument) {
    return fail(THERMPAL_ERR_NULL, std::string(argument) + " is null");
}

int failNoMemory() {
    return fail(THERMPAL_ERR_NO_MEMORY, "out of memory");
}

// The smallest accepted size is named in the sentence, so the caller learns which struct size to
// fill in.
int failStructSize(const char* argument, std::size_t given, std::size_t smallest) {
    return fail(THERMPAL_ERR_STRUCT_SIZE,
                std::string(argument) + "->struct_size is " + std::to_string(given) +
                    "; give at least " + std::to_string(smallest) + ", the size of the 1.0 struct");
}

// Any other value is refused with failOrder before byteOrder is reached. byteOrder itself maps
// everything that is not RGBA to BGRA.
bool validOrder(int order) {
    return order == THERMPAL_ORDER_BGRA || order == THERMPAL_ORDER_RGBA;
}

int failOrder(int order) {
    return fail(THERMPAL_ERR_ARGUMENT, "byte_order is " + std::to_string(order) +
                                           "; give THERMPAL_ORDER_BGRA (0) or "
                                           "THERMPAL_ORDER_RGBA (1)");
}

ByteOrder byteOrder(int order) {
    return order == THERMPAL_ORDER_RGBA ? ByteOrder::rgba : ByteOrder::bgra;
}

// The caller's struct as this library knows it: the first struct_size
// bytes, at most this library's struct; a field beyond them (the caller was
// built against an older 1.x) takes its default, zero.
template <typename Struct>
void readStruct(const Struct& given, Struct& known) {
    // Zeroing first gives every field the caller's struct lacks its default of zero. Example: a
    // 1.0 caller passes struct_size 72, so 72 bytes are copied and tail_low onward stays zero.
    std::memset(&known, 0, sizeof known);
    std::memcpy(&known, &given, std::min(given.struct_size, sizeof known));
    // After this, later code sees a struct of this library's size. Callers that copy the struct
    // back restore the caller's own struct_size themselves.
    known.struct_size = sizeof known;
}

// The caller's options, checked.
int readOptions(const thermpal_options* given, thermpal_options& options) {
    // The order matters: null first, then the size, then the copy, and only then checkOptions.
    // Each refusal goes through fail, so its sentence reaches thermpal_last_error.
    if (given == nullptr) return failNull("options");
    if (given->struct_size < THERMPAL_OPTIONS_SIZE_1_0)
        return failStructSize("options", given->struct_size, THERMPAL_OPTIONS_SIZE_1_0);
    readStruct(*given, options);
    std::string detail;
    const int status = checkOptions(options, detail);
    return status == THERMPAL_OK ? status : fail(status, detail);
}

bool multiplyFits(std::size_t first, std::size_t second, std::size_t& product) {
    // Compares by division before multiplying, so the check itself cannot wrap. A zero first
    // factor always fits. Example: first 4 with second above SIZE_MAX / 4 returns false, and
    // product is left untouched.
    if (first != 0 && second > SIZE_MAX / first) return false;
    product = first * second;
    return true;
}

// The bytes rows of that length, stride apart, span: stride * (height - 1)
// + row. False when it does not fit in size_t.
bool imageBytes(std::size_t stride, std::uint32_t height, std::size_t row, std::size_t& bytes) {
    // Only the last row counts as row bytes rather than a whole stride. Example: stride 2048,
    // height 480 and row 1920 give 2048 * 479 + 1920 = 982912. height must be at least 1: with 0,
    // height - 1 wraps to SIZE_MAX. Every caller refuses a zero height before calling this.
    std::size_t before = 0;
    if (!multiplyFits(stride, static_cast<std::size_t>(height) - 1, before)) return false;
    if (row > SIZE_MAX - before) return false;
    bytes = before + row;
    return true;
}

std::string sizeText(std::size_t size) {
    return std::to_string(size);
}

// Checks a frame and its output against each other and against the
// options' region.
int checkFrame(const thermpal_gray* frame, const thermpal_image* output,
               const thermpal_options& options) {
    // The null checks run in this order, so when several pointers are null, the first one listed
    // is the one named.
    if (frame == nullptr) return failNull("frame");
    if (output == nullptr) return failNull("output");
    if (frame->pixels == nullptr) return failNull("frame->pixels");
    if (output->pixels == nullptr) return failNull("output->pixels");
    const std::string frameSize =
        std::to_string(frame->width) + " x " + std::to_string(frame->height);
    if (frame->width == 0 || frame->height == 0)
        return fail(THERMPAL_ERR_ARGUMENT,
                    "the frame is " + frameSize + " pixels; give a width and a height from 1");
    // Only 8- and 16-bit samples are accepted; the 1- or 2-byte sample size below depends on this.
    if (frame->bit_depth != 8 && frame->bit_depth != 16)
        return fail(THERMPAL_ERR_ARGUMENT,
                    "frame->bit_depth is " + std::to_string(frame->bit_depth) + "; give 8 or 16");
    // The range check must come before bytesPerPixel, which is only asked about formats 1 to 5.
    if (output->format < THERMPAL_RGB24 || output->format > THERMPAL_INDEX8)
        return fail(THERMPAL_ERR_ARGUMENT, "output->format is " + std::to_string(output->format) +
                                               "; give THERMPAL_RGB24 (1) to THERMPAL_INDEX8 (5)");
    const std::size_t sampleBytes = frame->bit_depth == 8 ? 1 : 2;
    const auto pixelBytes = static_cast<std::size_t>(bytesPerPixel(output->format));
    std::size_t inputRow = 0;
    std::size_t outputRow = 0;
    std::size_t inputBytes = 0;
    std::size_t outputBytes = 0;
    // Both row sizes are checked for overflow before the strides are compared against them.
    if (!multiplyFits(frame->width, sampleBytes, inputRow) ||
        !multiplyFits(frame->width, pixelBytes, outputRow))
        return fail(THERMPAL_ERR_OVERFLOW,
                    "a row of " + std::to_string(frame->width) + " pixels does not fit in size_t");
    // The stride may be larger than a row (padding) but never smaller; otherwise rows would
    // overlap.
    if (frame->stride < inputRow)
        return fail(THERMPAL_ERR_ARGUMENT, "frame->stride is " + sizeText(frame->stride) +
                                               "; give at least " + sizeText(inputRow) +
                                               ", the bytes of a row of " +
                                               std::to_string(frame->width) + " pixels");
    if (output->stride < outputRow)
        return fail(THERMPAL_ERR_ARGUMENT, "output->stride is " + sizeText(output->stride) +
                                               "; give at least " + sizeText(outputRow) +
                                               ", the bytes of a row of " +
                                               std::to_string(frame->width) + " pixels");
    // The frame's span is computed only for this overflow check; only the output's size is
    // compared against a buffer. The sentence names the larger of the two strides.
    if (!imageBytes(frame->stride, frame->height, inputRow, inputBytes) ||
        !imageBytes(output->stride, frame->height, outputRow, outputBytes))
        return fail(THERMPAL_ERR_OVERFLOW, std::to_string(frame->height) + " rows of stride " +
                                               sizeText(std::max(frame->stride, output->stride)) +
                                               " do not fit in size_t");
    // The output must hold the whole span, padding between rows included but not after the last
    // row.
    if (output->size < outputBytes)
        return fail(THERMPAL_ERR_BUFFER_SIZE, "output->size is " + sizeText(output->size) +
                                                  " bytes; the " + frameSize + " frame needs " +
                                                  sizeText(outputBytes));
    // The region is checked last, against the frame's own size, by regionFits.
    if (!regionFits(options, frame->width, frame->height))
        return fail(THERMPAL_ERR_ARGUMENT,
                    "the region (roi_) of " + std::to_string(options.roi_width) + " x " +
                        std::to_string(options.roi_height) + " pixels at " +
                        std::to_string(options.roi_x) + "," + std::to_string(options.roi_y) +
                        " does not lie wholly inside the " + frameSize + " frame");
    return THERMPAL_OK;
}

// Colours one checked frame; the state moves on only when it succeeds.
// kept, when given, receives the frame's mapping.
int colourChecked(const thermpal_gray& frame, const thermpal_options& options,
                  const Palette& palette, AgcState* state, const thermpal_image& image,
                  thermpal_range_used* used, ValueMapping* kept = nullptr) {
    // The range goes into a local, so the caller's used struct is written only when colouring
    // succeeds.
    thermpal_range_used range;
    try {
        colourView(frame, options, palette, state, image, range, kept);
    } catch (const std::bad_alloc&) {
        return failNoMemory();
    }
    if (used != nullptr) *used = range;
    return THERMPAL_OK;
}

// Converts a frame's mapping into the caller's array of 255 thresholds. Only allocation failure is
// caught and turned into a status.
int thresholdsOf(const ValueMapping& mapping, uint32_t* thresholds) {
    try {
        curveThresholds(mapping, thresholds);
    } catch (const std::bad_alloc&) {
        return failNoMemory();
    }
    return THERMPAL_OK;
}

bool exportFormat(int format, ExportFormat& chosen) {
    // The table's order must follow the THERMPAL_EXPORT_ constants, from SWATCH_PNG (1) to
    // CURVES_PNG (11). Example: format 3 selects index 2, gimpPalette.
    static const ExportFormat formats[] = {
        ExportFormat::swatch,      ExportFormat::csv,
        ExportFormat::gimpPalette, ExportFormat::imageJLut,
        ExportFormat::openCvTable, ExportFormat::adobeColourTable,
        ExportFormat::jascPalette, ExportFormat::paraViewPreset,
        ExportFormat::cubeLut,     ExportFormat::gimpGradient,
        ExportFormat::curvesPlot};
    // The range is checked before indexing, so the eleven entries are never read out of bounds.
    if (format < THERMPAL_EXPORT_SWATCH_PNG || format > THERMPAL_EXPORT_CURVES_PNG) return false;
    chosen = formats[format - THERMPAL_EXPORT_SWATCH_PNG];
    return true;
}

// Checks an output plane of values of valueBytes bytes for the picture;
// a null plane is not written.
int checkPlane(const thermpal_plane* plane, const char* name, std::size_t valueBytes,
               std::uint32_t width, std::uint32_t height) {
    // A null plane means that output is not wanted, so it is not an error.
    if (plane == nullptr) return THERMPAL_OK;
    const std::string argument(name);
    if (plane->data == nullptr) return failNull((argument + "->data").c_str());
    std::size_t row = 0;
    std::size_t bytes = 0;
    // Overflow is checked before the stride comparison, so the size sentence below always rests on
    // a span that fits in size_t.
    if (!multiplyFits(width, valueBytes, row) || !imageBytes(plane->stride, height, row, bytes))
        return fail(THERMPAL_ERR_OVERFLOW, argument + ": " + std::to_string(height) +
                                               " rows of stride " + sizeText(plane->stride) +
                                               " do not fit in size_t");
    if (plane->stride < row)
        return fail(THERMPAL_ERR_ARGUMENT, argument + "->stride is " + sizeText(plane->stride) +
                                               "; give at least " + sizeText(row) +
                                               ", the bytes of a row of " + std::to_string(width) +
                                               " values");
    // Values of more than a byte are written in place: each must be aligned.
    if (reinterpret_cast<std::uintptr_t>(plane->data) % valueBytes != 0 ||
        plane->stride % valueBytes != 0)
        return fail(THERMPAL_ERR_ARGUMENT, argument + "->data and ->stride must be multiples of " +
                                               sizeText(valueBytes) + ", the size of a value");
    // The plane must hold the whole span; its last row needs only the row's bytes.
    if (plane->size < bytes)
        return fail(THERMPAL_ERR_BUFFER_SIZE, argument + "->size is " + sizeText(plane->size) +
                                                  " bytes; the " + std::to_string(width) + " x " +
                                                  std::to_string(height) + " picture needs " +
                                                  sizeText(bytes));
    return THERMPAL_OK;
}

// Checks a coloured picture and makes the engine's view of it.
int checkPicture(const thermpal_picture* picture, PictureView& view) {
    // The checks run null first, then empty size, then the index range, then the format, then the
    // layout. The view is filled only when all of them pass.
    if (picture == nullptr) return failNull("picture");
    if (picture->pixels == nullptr) return failNull("picture->pixels");
    if (picture->width == 0 || picture->height == 0)
        return fail(THERMPAL_ERR_ARGUMENT, "the picture is " + std::to_string(picture->width) +
                                               " x " + std::to_string(picture->height) +
                                               " pixels; give a width and a height from 1");
    // The engine's view holds the width and height as int, so larger pictures are refused instead
    // of being truncated.
    if (picture->width > INT32_MAX || picture->height > INT32_MAX)
        return fail(THERMPAL_ERR_OVERFLOW, "the picture is " + std::to_string(picture->width) +
                                               " x " + std::to_string(picture->height) +
                                               " pixels, more than the library can index");
    // Only formats 1 to 4 are accepted. Format 5, which checkFrame accepts as output, cannot be
    // read back here.
    if (picture->format < THERMPAL_RGB24 || picture->format > THERMPAL_RGBA32)
        return fail(THERMPAL_ERR_ARGUMENT, "picture->format is " + std::to_string(picture->format) +
                                               "; give THERMPAL_RGB24 (1) to THERMPAL_RGBA32 (4)");
    const auto pixelBytes = static_cast<std::size_t>(bytesPerPixel(picture->format));
    std::size_t row = 0;
    std::size_t bytes = 0;
    if (!multiplyFits(picture->width, pixelBytes, row) ||
        !imageBytes(picture->stride, picture->height, row, bytes))
        return fail(THERMPAL_ERR_OVERFLOW, std::to_string(picture->height) + " rows of stride " +
                                               sizeText(picture->stride) + " do not fit in size_t");
    if (picture->stride < row)
        return fail(THERMPAL_ERR_ARGUMENT, "picture->stride is " + sizeText(picture->stride) +
                                               "; give at least " + sizeText(row) +
                                               ", the bytes of a row of " +
                                               std::to_string(picture->width) + " pixels");
    // RGB24 and RGBA32 keep red at byte 0. The other two accepted formats keep blue at byte 0 and
    // red at byte 2. Green is byte 1 in all four.
    const bool redFirst = picture->format == THERMPAL_RGB24 || picture->format == THERMPAL_RGBA32;
    view.pixels = static_cast<const std::uint8_t*>(picture->pixels);
    view.width = static_cast<int>(picture->width);
    view.height = static_cast<int>(picture->height);
    view.stride = picture->stride;
    view.pixelBytes = static_cast<int>(pixelBytes);
    view.redOffset = redFirst ? 0 : 2;
    view.greenOffset = 1;
    view.blueOffset = redFirst ? 2 : 0;
    return THERMPAL_OK;
}

}  // namespace

extern "C" {

// Returns a fixed sentence for each status, without the detail that thermpal_last_error keeps. Any
// unknown value gives "unknown status".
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

// Returns this thread's buffer. It stays empty until the first refusal on this thread, and a
// success leaves it holding the previous refusal. The next refusal on the same thread overwrites
// it.
const char* thermpal_last_error(void) {
    return lastError;
}

// Packs the version as major * 10000 + minor * 100 + patch. Example: 1.2.3 gives 10203, so
// versions compare as plain numbers.
unsigned thermpal_version(void) {
    return THERMPAL_VERSION_MAJOR * 10000 + THERMPAL_VERSION_MINOR * 100 + THERMPAL_VERSION_PATCH;
}

const char* thermpal_version_string(void) {
    return PALETTE_TOOLKIT_VERSION;
}

// *palette is written only on success. On any refusal it keeps whatever the caller put there.
int thermpal_palette_from_bytes(const void* bytes, size_t size, int order,
                                thermpal_palette** palette) {
    if (bytes == nullptr) return failNull("bytes");
    if (palette == nullptr) return failNull("palette");
    if (!validOrder(order)) return failOrder(order);
    // The size is checked before allocating, so a wrong size allocates nothing.
    if (size != THERMPAL_PALETTE_BYTES)
        return fail(THERMPAL_ERR_PALETTE_SIZE,
                    "size is " + sizeText(size) + " bytes; palette data is exactly 1024 bytes");
    // Uses nothrow new so that running out of memory becomes THERMPAL_ERR_NO_MEMORY instead of an
    // exception.
    auto* made = new (std::nothrow) thermpal_palette;
    if (made == nullptr) return failNoMemory();
    paletteFromBytes(static_cast<const std::uint8_t*>(bytes), byteOrder(order), made->palette);
    *palette = made;
    return THERMPAL_OK;
}

// The handle is allocated before the read, so each failure path below must delete it before
// returning.
int thermpal_palette_from_file(const char* pathUtf8, int order, thermpal_palette** palette) {
    if (pathUtf8 == nullptr) return failNull("path_utf8");
    if (palette == nullptr) return failNull("palette");
    if (!validOrder(order)) return failOrder(order);
    auto* made = new (std::nothrow) thermpal_palette;
    if (made == nullptr) return failNoMemory();
    try {
        std::string error;
        bool wrongSize = false;
        if (!readPalette(pathUtf8, byteOrder(order), made->palette, error, wrongSize)) {
            delete made;
            // readPalette reports whether the file's size was wrong, which tells a wrong-size file
            // apart from one that could not be opened or read.
            return fail(wrongSize ? THERMPAL_ERR_PALETTE_SIZE : THERMPAL_ERR_FILE, error);
        }
    } catch (const std::bad_alloc&) {
        delete made;
        return failNoMemory();
    }
    *palette = made;
    return THERMPAL_OK;
}

// Deleting null does nothing, so freeing a null handle is allowed.
void thermpal_palette_free(thermpal_palette* palette) {
    delete palette;
}

int thermpal_palette_colours(const thermpal_palette* palette, uint8_t rgb[768]) {
    if (palette == nullptr) return failNull("palette");
    if (rgb == nullptr) return failNull("rgb");
    // Writes three bytes (red, green, blue) per entry, in entry order, and leaves out the fourth
    // byte. The caller's array must hold 3 * entryCount bytes.
    for (int entry = 0; entry < entryCount; ++entry) {
        const Colour& colour = palette->palette.colours[entry];
        rgb[3 * static_cast<std::size_t>(entry)] = static_cast<std::uint8_t>(colour.red);
        rgb[3 * static_cast<std::size_t>(entry) + 1] = static_cast<std::uint8_t>(colour.green);
        rgb[3 * static_cast<std::size_t>(entry) + 2] = static_cast<std::uint8_t>(colour.blue);
    }
    return THERMPAL_OK;
}

int thermpal_palette_bytes(const thermpal_palette* palette, uint8_t bytes[1024]) {
    if (palette == nullptr) return failNull("palette");
    if (bytes == nullptr) return failNull("bytes");
    // Copies the raw bytes as they were read, fourth byte included, unlike
    // thermpal_palette_colours.
    std::memcpy(bytes, palette->palette.raw, paletteSize);
    return THERMPAL_OK;
}

int thermpal_parse_range(const char* text, thermpal_options* options) {
    if (text == nullptr) return failNull("text");
    if (options == nullptr) return failNull("options");
    if (options->struct_size < THERMPAL_OPTIONS_SIZE_1_0)
        return failStructSize("options", options->struct_size, THERMPAL_OPTIONS_SIZE_1_0);
    // Only the bytes the caller's struct has are read and written back.
    const std::size_t known = std::min(options->struct_size, sizeof(thermpal_options));
    thermpal_options parsed;
    readStruct(*options, parsed);
    try {
        std::string error;
        // A rule that does not parse returns before the copy below, so the caller's options stay
        // exactly as they were.
        if (!parseRangeRule(text, parsed, error)) return fail(THERMPAL_ERR_PARSE, error);
    } catch (const std::bad_alloc&) {
        return failNoMemory();
    }
    // readStruct replaced struct_size with this library's size; the caller's own value is put back
    // before copying.
    parsed.struct_size = options->struct_size;
    std::memcpy(options, &parsed, known);
    return THERMPAL_OK;
}

// Colours a single frame without a colourer. The null state means the frame's range is worked out
// from that frame alone.
int thermpal_colour(const thermpal_palette* palette, const thermpal_options* options,
                    const thermpal_gray* frame, const thermpal_image* output,
                    thermpal_range_used* used) {
    if (palette == nullptr) return failNull("palette");
    thermpal_options known;
    int status = readOptions(options, known);
    if (status == THERMPAL_OK) status = checkFrame(frame, output, known);
    if (status != THERMPAL_OK) return status;
    // frame and output are dereferenced only after checkFrame has refused null pointers.
    return colourChecked(*frame, known, palette->palette, nullptr, *output, used);
}

int thermpal_colour_curve(const thermpal_palette* palette, const thermpal_options* options,
                          const thermpal_gray* frame, const thermpal_image* output,
                          thermpal_range_used* used, uint32_t thresholds[255]) {
    if (palette == nullptr) return failNull("palette");
    if (thresholds == nullptr) return failNull("thresholds");
    thermpal_options known;
    int status = readOptions(options, known);
    if (status == THERMPAL_OK) status = checkFrame(frame, output, known);
    if (status != THERMPAL_OK) return status;
    ValueMapping mapping;
    thermpal_range_used range;
    // The range is held locally and given to the caller only if the thresholds also succeed, so
    // used is never written on failure.
    status = colourChecked(*frame, known, palette->palette, nullptr, *output, &range, &mapping);
    if (status == THERMPAL_OK) status = thresholdsOf(mapping, thresholds);
    if (status == THERMPAL_OK && used != nullptr) *used = range;
    return status;
}

// Checks the options once, here; thermpal_colourer_next then uses the stored copy without checking
// it again.
int thermpal_colourer_new(const thermpal_palette* palette, const thermpal_options* options,
                          thermpal_colourer** colourer) {
    if (palette == nullptr) return failNull("palette");
    if (colourer == nullptr) return failNull("colourer");
    thermpal_options known;
    const int status = readOptions(options, known);
    if (status != THERMPAL_OK) return status;
    auto* made = new (std::nothrow) thermpal_colourer;
    if (made == nullptr) return failNoMemory();
    // Copies the palette by value, so the colourer does not depend on the palette handle after
    // this call.
    made->palette = palette->palette;
    made->options = known;
    *colourer = made;
    return THERMPAL_OK;
}

void thermpal_colourer_free(thermpal_colourer* colourer) {
    delete colourer;
}

int thermpal_colourer_reset(thermpal_colourer* colourer) {
    if (colourer == nullptr) return failNull("colourer");
    // Clearing the two started flags makes the next frame start the AGC afresh. lastMapping is
    // left as it is, but clearing coloured keeps it from being read.
    colourer->state.limitsStarted = false;
    colourer->state.mappingStarted = false;
    colourer->coloured = false;
    return THERMPAL_OK;
}

int thermpal_colourer_curve(const thermpal_colourer* colourer, uint32_t thresholds[255]) {
    if (colourer == nullptr) return failNull("colourer");
    if (thresholds == nullptr) return failNull("thresholds");
    // With no successful frame yet, there is no mapping to report, so the call is refused rather
    // than returning stale or empty thresholds.
    if (!colourer->coloured)
        return fail(THERMPAL_ERR_ARGUMENT,
                    "the colourer has coloured no frame since it was made or reset; give it a "
                    "frame first");
    return thresholdsOf(colourer->lastMapping, thresholds);
}

int thermpal_colourer_next(thermpal_colourer* colourer, const thermpal_gray* frame,
                           const thermpal_image* output, thermpal_range_used* used) {
    if (colourer == nullptr) return failNull("colourer");
    // Only the frame and output are checked here, against the options copied at creation; the
    // region is checked against each frame's size.
    const int status = checkFrame(frame, output, colourer->options);
    if (status != THERMPAL_OK) return status;
    const int coloured = colourChecked(*frame, colourer->options, colourer->palette,
                                       &colourer->state, *output, used, &colourer->lastMapping);
    // The flag is set only on success. A failed frame keeps the previous successful frame's
    // mapping readable, as far as colourChecked leaves lastMapping untouched on failure.
    if (coloured == THERMPAL_OK) colourer->coloured = true;
    return coloured;
}

// With buffer null, only *size is written, so callers can ask for the size first. *size is also
// set when capacity is too small, so the caller can allocate and call again.
int thermpal_export(const thermpal_palette* palette, int format, const char* name, void* buffer,
                    size_t capacity, size_t* size) {
    if (palette == nullptr) return failNull("palette");
    if (size == nullptr) return failNull("size");
    // The initial value is only a placeholder; exportFormat overwrites it whenever it returns
    // true.
    ExportFormat chosen = ExportFormat::csv;
    if (!exportFormat(format, chosen))
        return fail(THERMPAL_ERR_ARGUMENT, "format is " + std::to_string(format) +
                                               "; give THERMPAL_EXPORT_SWATCH_PNG (1) to "
                                               "THERMPAL_EXPORT_CURVES_PNG (11)");
    try {
        std::vector<std::uint8_t> bytes;
        // A null name becomes "palette"; the name then passes through printableName before it
        // reaches the export.
        const std::string printable = printableName(name == nullptr ? "palette" : name);
        // A false result from makeExport is reported as out of memory.
        if (!makeExport(chosen, palette->palette, printable, bytes)) return failNoMemory();
        *size = bytes.size();
        if (buffer == nullptr) return THERMPAL_OK;
        if (capacity < bytes.size())
            return fail(THERMPAL_ERR_BUFFER_SIZE, "capacity is " + sizeText(capacity) +
                                                      " bytes; the export needs " +
                                                      sizeText(bytes.size()));
        std::memcpy(buffer, bytes.data(), bytes.size());
    } catch (const std::bad_alloc&) {
        return failNoMemory();
    }
    return THERMPAL_OK;
}

int thermpal_compare(const thermpal_palette* a, const thermpal_palette* b,
                     thermpal_comparison* comparison) {
    if (a == nullptr) return failNull("a");
    if (b == nullptr) return failNull("b");
    if (comparison == nullptr) return failNull("comparison");
    // A comparison struct smaller than the 1.0 struct is refused before any work is done.
    if (comparison->struct_size < THERMPAL_COMPARISON_SIZE_1_0)
        return failStructSize("comparison", comparison->struct_size, THERMPAL_COMPARISON_SIZE_1_0);
    const PaletteComparison found = comparePalettes(a->palette, b->palette);
    thermpal_comparison result;
    std::memset(&result, 0, sizeof result);
    // The caller's struct_size is kept in the copy, so the size field the caller wrote comes back
    // unchanged.
    result.struct_size = comparison->struct_size;
    for (int entry = 0; entry < entryCount; ++entry)
        result.delta_e[entry] = found.deltaE[entry];
    result.differing_entries = found.differingEntries;
    result.visibly_differing_entries = found.visiblyDifferingEntries;
    result.largest_entry = found.largestEntry;
    result.largest_delta_e = found.largestDeltaE;
    result.mean_delta_e = found.meanDeltaE;
    result.fourth_byte_differences = found.fourthByteDifferences;
    // The booleans are stored as 0 or 1 for the C struct.
    result.reversed = found.relations.reversed ? 1 : 0;
    result.swapped = found.relations.swapped ? 1 : 0;
    result.rotation = found.relations.rotation;
    result.reversed_swapped = found.relations.reversedSwapped ? 1 : 0;
    result.swapped_rotation = found.relations.swappedRotation;
    // Only the bytes the caller's struct has: an older caller's ends
    // sooner, a newer caller's further fields are left as they are.
    std::memcpy(comparison, &result, std::min(comparison->struct_size, sizeof result));
    return THERMPAL_OK;
}

int thermpal_uncolourer_new(const thermpal_palette* palette,
                            const thermpal_uncolour_options* options,
                            thermpal_uncolourer** uncolourer) {
    if (palette == nullptr) return failNull("palette");
    if (options == nullptr) return failNull("options");
    if (uncolourer == nullptr) return failNull("uncolourer");
    // This struct is new in 1.1, so its 1.1 size is the smallest accepted, not a 1.0 size.
    if (options->struct_size < THERMPAL_UNCOLOUR_OPTIONS_SIZE_1_1)
        return failStructSize("options", options->struct_size, THERMPAL_UNCOLOUR_OPTIONS_SIZE_1_1);
    thermpal_uncolour_options known;
    readStruct(*options, known);
    if (known.method != THERMPAL_UNCOLOUR_CURVE && known.method != THERMPAL_UNCOLOUR_NEAREST)
        return fail(THERMPAL_ERR_ARGUMENT, "options->method is " + std::to_string(known.method) +
                                               "; give THERMPAL_UNCOLOUR_CURVE (0) or "
                                               "THERMPAL_UNCOLOUR_NEAREST (1)");
    // off_palette 0 selects defaultOffPalette. Values from 1 to 200 are used as given, and
    // anything below 0 or above 200 is refused. Example: 25 is used as 25, and 201 is refused.
    if (!(known.off_palette >= 0 && known.off_palette <= 200))
        return fail(THERMPAL_ERR_ARGUMENT, "options->off_palette is " +
                                               std::to_string(known.off_palette) +
                                               "; give 0 (the default, 10) or more, up to 200");
    auto* made = new (std::nothrow) thermpal_uncolourer;
    if (made == nullptr) return failNoMemory();
    // buildUncolourer may throw bad_alloc, so the handle is deleted before returning. *uncolourer
    // is written only on success.
    try {
        buildUncolourer(palette->palette,
                        known.method == THERMPAL_UNCOLOUR_NEAREST ? UncolourMethod::nearest
                                                                  : UncolourMethod::curve,
                        known.off_palette > 0 ? known.off_palette : defaultOffPalette,
                        made->uncolourer);
    } catch (const std::bad_alloc&) {
        delete made;
        return failNoMemory();
    }
    *uncolourer = made;
    return THERMPAL_OK;
}

void thermpal_uncolourer_free(thermpal_uncolourer* uncolourer) {
    delete uncolourer;
}

// Checks the picture and then each wanted plane before anything is written, so a refusal leaves
// every plane untouched. entries and mask hold one byte per pixel, and distances holds one float
// per pixel.
int thermpal_uncolour(thermpal_uncolourer* uncolourer, const thermpal_picture* picture,
                      const thermpal_plane* entries, const thermpal_plane* distances,
                      const thermpal_plane* mask) {
    if (uncolourer == nullptr) return failNull("uncolourer");
    PictureView view;
    int status = checkPicture(picture, view);
    if (status == THERMPAL_OK)
        status = checkPlane(entries, "entries", 1, picture->width, picture->height);
    if (status == THERMPAL_OK)
        status = checkPlane(distances, "distances", sizeof(float), picture->width, picture->height);
    if (status == THERMPAL_OK)
        status = checkPlane(mask, "mask", 1, picture->width, picture->height);
    if (status != THERMPAL_OK) return status;
    UncolourOutput output;
    // Only planes the caller gave are handed to the engine; the others keep UncolourOutput's own
    // defaults.
    if (entries != nullptr) {
        output.entries = static_cast<std::uint8_t*>(entries->data);
        output.entriesStride = entries->stride;
    }
    if (distances != nullptr) {
        output.distances = static_cast<float*>(distances->data);
        output.distancesStride = distances->stride;
    }
    if (mask != nullptr) {
        output.mask = static_cast<std::uint8_t*>(mask->data);
        output.maskStride = mask->stride;
    }
    try {
        uncolourPicture(uncolourer->uncolourer, view, output);
    } catch (const std::bad_alloc&) {
        return failNoMemory();
    }
    return THERMPAL_OK;
}

int thermpal_invertibility_of(const thermpal_palette* palette,
                              thermpal_invertibility* invertibility) {
    if (palette == nullptr) return failNull("palette");
    if (invertibility == nullptr) return failNull("invertibility");
    // Like the uncolour options, this struct is new in 1.1, so its 1.1 size is the smallest
    // accepted.
    if (invertibility->struct_size < THERMPAL_INVERTIBILITY_SIZE_1_1)
        return failStructSize("invertibility", invertibility->struct_size,
                              THERMPAL_INVERTIBILITY_SIZE_1_1);
    const Invertibility found = paletteInvertibility(palette->palette);
    thermpal_invertibility result;
    std::memset(&result, 0, sizeof result);
    result.struct_size = invertibility->struct_size;
    result.closest_delta_e = found.closestDeltaE;
    result.closest_first = found.closestFirst;
    result.closest_second = found.closestSecond;
    result.identical_pairs = found.identicalPairs;
    result.first_identical = found.firstIdentical;
    result.second_identical = found.secondIdentical;
    // The palette counts as ambiguous if any two entries are identical or if its closest pair is
    // nearer than ambiguousDeltaE.
    result.ambiguous = found.identicalPairs > 0 || found.closestDeltaE < ambiguousDeltaE ? 1 : 0;
    // Copies only the bytes the caller's struct has, as thermpal_compare does.
    std::memcpy(invertibility, &result, std::min(invertibility->struct_size, sizeof result));
    return THERMPAL_OK;
}

}  // extern "C"
