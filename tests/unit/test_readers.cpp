// The frame readers, from memory: PNGs laid out here chunk by chunk and
// deflated by zlib (an encoder independent of ours), PGMs and raw frames
// written by hand, and a stream that ends inside a frame.
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frames.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Stops the whole run at the first failed condition: prints the file, line and condition text to
// stderr and exits with status 1; the do/while (false) wrapper makes it a single statement, so it
// is safe after an unbraced if.
#define CHECK(condition)                                                                \
    do {                                                                                \
        if (!(condition)) {                                                             \
            std::fprintf(stderr, "%s:%d: %s failed\n", __FILE__, __LINE__, #condition); \
            std::exit(1);                                                               \
        }                                                                               \
    } while (false)

// Appends value most significant byte first, as PNG stores its integers; 13, for example, becomes
// 00 00 00 0D.
void putBig32(Bytes& bytes, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        bytes.push_back(static_cast<std::uint8_t>(value >> shift));
}

// A chunk is its data length, four type bytes, the data and a CRC; the CRC covers the type and
// data but not the length, which is why the type's offset is taken before the type is inserted.
void appendChunk(Bytes& png, const char* type, const Bytes& data) {
    putBig32(png, static_cast<std::uint32_t>(data.size()));
    const std::size_t typeAt = png.size();
    png.insert(png.end(), type, type + 4);
    png.insert(png.end(), data.begin(), data.end());
    putBig32(png, static_cast<std::uint32_t>(
                      crc32(0, png.data() + typeAt, static_cast<uInt>(4 + data.size()))));
}

// compressBound gives zlib's worst-case output size, so compress2 cannot run out of room; it
// rewrites size with the length actually produced, and the buffer is trimmed to that.
Bytes deflated(const Bytes& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    Bytes out(size);
    CHECK(compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 9) == Z_OK);
    out.resize(size);
    return out;
}

// A gray PNG of the filtered rows given, its zlib stream split over idatCount
// chunks.
Bytes grayPng(int width, int height, int depth, bool interlaced, const Bytes& filteredRows,
              int idatCount = 1) {
    Bytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    Bytes header;
    putBig32(header, static_cast<std::uint32_t>(width));
    putBig32(header, static_cast<std::uint32_t>(height));
    // The five bytes after width and height: bit depth, colour type 0 (gray), compression 0,
    // filter method 0, then the interlace flag.
    header.insert(header.end(), {static_cast<std::uint8_t>(depth), 0, 0, 0,
                                 static_cast<std::uint8_t>(interlaced ? 1 : 0)});
    appendChunk(png, "IHDR", header);
    // A text chunk of keyword "k" and text "v" that a reader must skip; with its 3 data bytes it
    // takes 15 bytes, which the damaged-PNG test counts on to find the IDAT.
    appendChunk(png, "tEXt", Bytes{'k', 0, 'v'});
    const Bytes stream = deflated(filteredRows);
    // Adding 1 makes part times idatCount exceed the stream's size, so there are never more than
    // idatCount chunks; a 50-byte stream split three ways takes 17, 17 and 16.
    const std::size_t part = stream.size() / static_cast<std::size_t>(idatCount) + 1;
    for (std::size_t at = 0; at < stream.size(); at += part)
        appendChunk(png, "IDAT",
                    Bytes(stream.begin() + static_cast<long>(at),
                          stream.begin() + static_cast<long>(std::min(stream.size(), at + part))));
    // IEND has no data, so it is 12 bytes: length, type and CRC.
    appendChunk(png, "IEND", {});
    return png;
}

// The sample at x, y as PNG stores it.
std::uint16_t sampleOf(const Frame& frame, int x, int y) {
    const std::size_t index = static_cast<std::size_t>(y) * frame.width + x;
    // Eight-bit samples are one byte each; 16-bit ones are read in the machine's own byte order,
    // so the tests expect the decoder to have converted from the file's order.
    if (frame.bitDepth == 8) return frame.samples[index];
    std::uint16_t value = 0;
    std::memcpy(&value, frame.samples.data() + 2 * index, 2);
    return value;
}

// Inspects, reads and decodes the only frame of bytes named name; false with
// error on the first step that fails.
bool readOnlyFrame(const Bytes& bytes, const std::string& name, const FrameSize& rawSize,
                   Frame& frame, std::string& error) {
    ByteSource source = memorySource(bytes.data(), bytes.size(), fileSourceName(name));
    FrameFile file;
    if (!inspectFrameSource(source, name, rawSize, file, error)) return false;
    FrameReader reader;
    // The reader gets a fresh source starting at the first byte, so it does not depend on how far
    // inspection read from the first one.
    if (!openSourceFrames(file, memorySource(bytes.data(), bytes.size(), fileSourceName(name)),
                          reader, error))
        return false;
    EncodedFrame encoded;
    bool ended = false;
    DecodeScratch scratch;
    // Decoding runs only when a frame was read before the end; a source that ends before its first
    // frame gives false. The reader is closed on every path once it has been opened.
    const bool read = readNextFrame(reader, encoded, ended, error) && !ended &&
                      decodeFrame(encoded, frame, scratch, error);
    closeFrameReader(reader);
    return read;
}

// A value for each pixel of a frame of depth bits.
std::uint16_t pattern(int x, int y, int depth) {
    // Large multipliers make neighbouring pixels differ widely, so the filters and both bytes of a
    // 16-bit sample see varied values; at 8 bits only the low byte is kept.
    const unsigned value = 40503U * static_cast<unsigned>(x + 1) + 9973U * static_cast<unsigned>(y);
    return static_cast<std::uint16_t>(depth == 8 ? value % 256 : value % 65536);
}

// The pattern's rows, row y filtered with filter type y % 3 (None, Sub, Up),
// filtered here byte by byte as the PNG format defines its filters.
Bytes filteredPattern(int width, int height, int depth) {
    const int sampleBytes = depth / 8;
    std::vector<Bytes> raw(static_cast<std::size_t>(height));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const std::uint16_t value = pattern(x, y, depth);
            // Sixteen-bit samples go high byte first, as PNG requires.
            if (depth == 16) raw[y].push_back(static_cast<std::uint8_t>(value >> 8));
            raw[y].push_back(static_cast<std::uint8_t>(value));
        }
    Bytes rows;
    for (int y = 0; y < height; ++y) {
        const int filter = y % 3;
        rows.push_back(static_cast<std::uint8_t>(filter));
        for (std::size_t i = 0; i < raw[y].size(); ++i) {
            // Sub predicts from the same byte of the previous pixel, sampleBytes back, and from 0
            // for the first pixel; Up predicts from the row above, and from 0 on the first row.
            // The cast wraps the difference modulo 256, so 10 with a predictor of 200 gives 66.
            const int left =
                i >= static_cast<std::size_t>(sampleBytes) ? raw[y][i - sampleBytes] : 0;
            const int up = y > 0 ? raw[y - 1][i] : 0;
            const int predictor = filter == 1 ? left : filter == 2 ? up : 0;
            rows.push_back(static_cast<std::uint8_t>(raw[y][i] - predictor));
        }
    }
    return rows;
}

void checkPattern(const Frame& frame, int width, int height, int depth) {
    CHECK(frame.width == width && frame.height == height && frame.bitDepth == depth);
    // The samples must be packed rows with no padding: width times height times bytes per sample.
    CHECK(frame.samples.size() ==
          static_cast<std::size_t>(width) * height * static_cast<std::size_t>(depth / 8));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            CHECK(sampleOf(frame, x, y) == pattern(x, y, depth));
}

void test_png_decodes_to_its_samples_at_8_and_16_bits() {
    for (int depth : {8, 16})
        for (int idatCount : {1, 3}) {
            Frame frame;
            std::string error;
            const Bytes png = grayPng(7, 5, depth, false, filteredPattern(7, 5, depth), idatCount);
            CHECK(readOnlyFrame(png, "f.png", {}, frame, error));
            checkPattern(frame, 7, 5, depth);
            const thermpal_gray gray = grayOf(frame);
            // Seven pixels give a stride of 7 bytes at 8 bits and 14 at 16.
            CHECK(gray.stride == static_cast<std::size_t>(7 * depth / 8) &&
                  gray.bit_depth == depth);
        }
}

void test_interlaced_png_decodes_to_its_samples() {
    const int width = 10;
    const int height = 9;
    // The seven Adam7 passes, each given as {x, y}: the first pixel's column and row, then the
    // column and row steps.
    const int start[7][2] = {{0, 0}, {4, 0}, {0, 4}, {2, 0}, {0, 2}, {1, 0}, {0, 1}};
    const int step[7][2] = {{8, 8}, {8, 8}, {4, 8}, {4, 4}, {2, 4}, {2, 2}, {1, 2}};
    Bytes rows;
    for (int pass = 0; pass < 7; ++pass)
        for (int y = start[pass][1]; y < height; y += step[pass][1]) {
            // A pass whose first column lies past the width has no pixels, so it adds no rows and
            // no filter bytes at all; every row written here uses filter None (0).
            if (start[pass][0] >= width) break;
            rows.push_back(0);
            for (int x = start[pass][0]; x < width; x += step[pass][0]) {
                rows.push_back(static_cast<std::uint8_t>(pattern(x, y, 16) >> 8));
                rows.push_back(static_cast<std::uint8_t>(pattern(x, y, 16)));
            }
        }
    Frame frame;
    std::string error;
    CHECK(readOnlyFrame(grayPng(width, height, 16, true, rows), "i.png", {}, frame, error));
    checkPattern(frame, width, height, 16);
}

void test_bytes_after_the_end_are_ignored() {
    // A few, and more than any frame of its size could need before its end.
    for (std::size_t junk : {std::size_t{7}, std::size_t{80} << 20}) {
        Bytes png = grayPng(4, 3, 8, false, filteredPattern(4, 3, 8));
        png.resize(png.size() + junk, 'j');
        Frame frame;
        std::string error;
        CHECK(readOnlyFrame(png, "t.png", {}, frame, error));
        checkPattern(frame, 4, 3, 8);
    }
}

void test_damaged_png_is_refused_with_its_reason() {
    const Bytes good = grayPng(6, 4, 16, false, filteredPattern(6, 4, 16));
    // Signature 8 bytes plus IHDR 25 plus tEXt 15 gives 48; the check below confirms that the type
    // "IDAT" sits 4 bytes further on, after its length.
    const std::size_t idatAt = 33 + 15;  // past the signature, IHDR and tEXt
    CHECK(std::memcmp(good.data() + idatAt + 4, "IDAT", 4) == 0);
    struct Case {
        const char* what;
        std::size_t flipAt;     // a byte flipped, or
        std::size_t keepFirst;  // the file cut to this many
        const char* expected;
    };
    // The IDAT data starts 8 bytes past idatAt, so idatAt + 10 is inside the pixel data and idatAt
    // + 12 cuts the file 4 bytes into it; 33 + 9 is inside the tEXt data; good.size() - 12 drops
    // IEND entirely, and good.size() - 2 leaves it with half its CRC.
    const Case cases[] = {
        {"pixel data", idatAt + 10, 0, "invalid chunk checksum in its pixel data"},
        {"text chunk", 33 + 9, 0, "invalid chunk checksum"},
        {"end's CRC", good.size() - 1, 0, "invalid chunk checksum"},
        {"inside the pixel data", 0, idatAt + 12, "it ends early (cut short)"},
        {"before the end", 0, good.size() - 12, "it ends early (cut short)"},
        {"inside the end's CRC", 0, good.size() - 2, "it ends early (cut short)"},
    };
    for (const Case& damage : cases) {
        Bytes png = good;
        if (damage.keepFirst > 0)
            png.resize(damage.keepFirst);
        else
            png[damage.flipAt] ^= 0x20;
        Frame frame;
        std::string error;
        const bool read = readOnlyFrame(png, "d.png", {}, frame, error);
        // The whole message must match; on a mismatch the case and what actually happened are
        // printed before the run stops.
        if (read || error != std::string("cannot decode 'd.png': ") + damage.expected) {
            std::fprintf(stderr, "%s: %s\n", damage.what, read ? "read" : error.c_str());
            CHECK(false);
        }
    }
}

void test_pixel_data_past_its_rows_is_refused() {
    // Declared rows of 2 bytes each, given a zlib stream of far more.
    const Bytes png = grayPng(1, 2, 8, false, Bytes(300000, 0));
    Frame frame;
    std::string error;
    CHECK(!readOnlyFrame(png, "p.png", {}, frame, error));
    CHECK(error.find("its pixel data") != std::string::npos);
}

void test_frame_over_the_pixel_limit_is_refused_from_its_header() {
    Bytes png = grayPng(1, 1, 8, false, Bytes{0, 0});
    // The width takes bytes 16 to 19 (signature 8, length 4, type 4); setting byte 17 turns 00 00
    // 00 01 into 0x7F0001. The IHDR CRC is left as it was, so the test passes only if the side
    // limit is the error reported.
    png[16 + 1] = 0x7f;  // width 0x7f0001, far past the side limit
    Frame frame;
    std::string error;
    CHECK(!readOnlyFrame(png, "h.png", {}, frame, error));
    CHECK(error.find("frames of 1 to 65535 a side") != std::string::npos);
    // 9000x8000 is 72000000 pixels, over the limit of 67108864, and is refused from the header
    // alone, though only one sample byte follows it.
    const Bytes pgm = {'P', '5', '\n', '9',  '0', '0', '0', ' ',  '8',
                       '0', '0', '0',  '\n', '2', '5', '5', '\n', 0};
    CHECK(!readOnlyFrame(pgm, "h.pgm", {}, frame, error));
    CHECK(error ==
          "'h.pgm' is 9000x8000 pixels (72000000), more than the 67108864 a frame may have");
}

void test_pgm_samples_are_big_endian() {
    // The comment line is skipped and maxval 255 gives 8 bits; samples run row by row, so (2, 0)
    // is the third byte and (0, 1) the fourth.
    const std::string header8 = "P5\n# a comment\n3 2\n255\n";
    Bytes pgm8(header8.begin(), header8.end());
    pgm8.insert(pgm8.end(), {0, 1, 127, 128, 254, 255});
    Frame frame;
    std::string error;
    CHECK(readOnlyFrame(pgm8, "a.pgm", {}, frame, error));
    CHECK(frame.bitDepth == 8 && frame.width == 3 && frame.height == 2);
    CHECK(sampleOf(frame, 2, 0) == 127 && sampleOf(frame, 0, 1) == 128 &&
          sampleOf(frame, 2, 1) == 255);

    // A header on one line, separated by spaces: maxval 65535 gives 16 bits, and 0x12 0x34 reads
    // as 0x1234.
    const std::string header16 = "P5 2 1 65535\n";
    Bytes pgm16(header16.begin(), header16.end());
    pgm16.insert(pgm16.end(), {0x12, 0x34, 0xff, 0x01});
    CHECK(readOnlyFrame(pgm16, "b.pgm", {}, frame, error));
    CHECK(frame.bitDepth == 16 && sampleOf(frame, 0, 0) == 0x1234 &&
          sampleOf(frame, 1, 0) == 0xff01);

    // The header is 13 bytes and the samples need 4 more, 17 in all; removing one byte leaves 16.
    pgm16.pop_back();
    CHECK(!readOnlyFrame(pgm16, "b.pgm", {}, frame, error));
    CHECK(error == "'b.pgm' is 16 bytes; its header (2x1, 16-bit) needs 17");
}

void test_raw_file_frames_are_little_endian_in_order() {
    const Bytes raw = {0x01, 0x02, 0x03, 0x04, 0xfe, 0xff, 0x00, 0x80};
    ByteSource source = memorySource(raw.data(), raw.size(), fileSourceName("r.RAW"));
    FrameFile file;
    std::string error;
    // A 2x1 frame of 16-bit samples is 4 bytes, so 8 bytes make 2 frames; bytes 0x01 0x02 read
    // little-endian as 0x0201.
    CHECK(inspectFrameSource(source, "r.RAW", {2, 1}, file, error));
    CHECK(file.format == FrameFormat::raw && file.frameCount == 2 && file.bitDepth == 16);
    FrameReader reader;
    CHECK(openSourceFrames(file, memorySource(raw.data(), raw.size(), fileSourceName("r.RAW")),
                           reader, error));
    const std::uint16_t expected[2][2] = {{0x0201, 0x0403}, {0xfffe, 0x8000}};
    EncodedFrame encoded;
    Frame frame;
    DecodeScratch scratch;
    bool ended = false;
    for (const std::uint16_t* values : expected) {
        CHECK(readNextFrame(reader, encoded, ended, error) && !ended);
        CHECK(decodeFrame(encoded, frame, scratch, error));
        CHECK(sampleOf(frame, 0, 0) == values[0] && sampleOf(frame, 1, 0) == values[1]);
    }
    // After the last frame, the read succeeds and reports the end rather than failing.
    CHECK(readNextFrame(reader, encoded, ended, error) && ended);

    // A 3x1 frame needs 6 bytes, and 8 is not a multiple of 6, so the file is refused at
    // inspection.
    CHECK(!inspectFrameSource(source, "r.raw", {3, 1}, file, error));
    CHECK(error == "'r.raw' is 8 bytes, not a whole number of 3x1 16-bit frames (6 bytes each)");
}

void test_stream_ends_only_between_frames() {
    struct Case {
        std::size_t length;
        int wholeFrames;
        const char* expected;  // null: it ends cleanly
    };
    // A 2x2 16-bit frame is 8 bytes: 0 bytes hold no frame, 16 hold two and end cleanly, and 11
    // hold one frame plus 3 bytes of the second.
    const Case cases[] = {
        {0, 0, "standard input held no frame"},
        {16, 2, nullptr},
        {11, 1, "standard input ended inside frame 2: 3 of its 8 bytes"},
    };
    Bytes bytes(16);
    for (std::size_t index = 0; index < bytes.size(); ++index)
        bytes[index] = static_cast<std::uint8_t>(index);
    for (const Case& stream : cases) {
        FrameReader reader;
        std::string error;
        CHECK(openStreamFrames(memorySource(bytes.data(), stream.length, "standard input"), {2, 2},
                               reader, error));
        EncodedFrame encoded;
        Frame frame;
        DecodeScratch scratch;
        bool ended = false;
        int frames = 0;
        while (readNextFrame(reader, encoded, ended, error) && !ended) {
            CHECK(decodeFrame(encoded, frame, scratch, error));
            // Pixel (1, 1) is the fourth sample, bytes 8f + 6 and 8f + 7 read little-endian; frame
            // 0, for example, gives 0x0706.
            CHECK(sampleOf(frame, 1, 1) == (8 * frames + 6) + ((8 * frames + 7) << 8));
            ++frames;
        }
        CHECK(frames == stream.wholeFrames);
        CHECK(stream.expected == nullptr ? ended && error.empty() : error == stream.expected);
    }
}

void test_frame_size_text() {
    FrameSize size;
    std::string error;
    CHECK(parseFrameSize("640x512", size, error) && size.width == 640 && size.height == 512);
    // X is accepted in either case, and each side may be anything from 1 to 65535.
    CHECK(parseFrameSize("1X65535", size, error) && size.width == 1 && size.height == 65535);
    for (const char* text : {"640y5", "0x5", "65536x1", "x5", "5x", "-5x5", "5x5x5"}) {
        CHECK(!parseFrameSize(text, size, error));
        // Every refusal, whatever its cause, gives the same message quoting the text.
        CHECK(error ==
              "'" + std::string(text) + "': give WxH, each from 1 to 65535 (e.g. 640x512)");
    }
}

}  // namespace

// Each test exits through CHECK with status 1 on its first failure, so reaching the return means
// every check passed.
int main() {
    test_png_decodes_to_its_samples_at_8_and_16_bits();
    test_interlaced_png_decodes_to_its_samples();
    test_bytes_after_the_end_are_ignored();
    test_damaged_png_is_refused_with_its_reason();
    test_pixel_data_past_its_rows_is_refused();
    test_frame_over_the_pixel_limit_is_refused_from_its_header();
    test_pgm_samples_are_big_endian();
    test_raw_file_frames_are_little_endian_in_order();
    test_stream_ends_only_between_frames();
    test_frame_size_text();
    return 0;
}
