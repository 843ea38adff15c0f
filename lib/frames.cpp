/*
 * Inspects frame files from their names and first bytes, then reads their frames one at a time
 * through a FrameReader and turns each into samples. inspectFrameSource takes a .raw or .bin name
 * as raw, a PNG signature as PNG and "P1" to "P7" as netpbm, and hands the FrameFile to that
 * format's inspector. The open functions reset a FrameReader to a list of files or to one stream.
 * readNextFrame then walks the files in order, opening each at its first frame, and fills an
 * EncodedFrame that decodeFrame sizes and decodes by format. Sources the reader opens by name it
 * also closes; a given source is never closed here.
 */
#include "frames.h"

#include <cstring>

#include <libdeflate.h>

#include "files.h"
#include "png.h"

namespace {

const int largestSide = 65535;
// A PGM's header is read from at most this much of its start.
const std::size_t headerLimit = 4096;

// A PGM's or raw file's samples of its next frame.
bool readFileSamples(FrameReader& reader, EncodedFrame& frame, std::string& error) {
    // The bytes are sized as width * height * (bitDepth / 8) and read in one call. The file's size
    // was checked when it was inspected, so a short read means it has shrunk since then.
    const FrameFile& file = *reader.file;
    frame.bytes.resize(static_cast<std::size_t>(file.width) *
                       static_cast<std::size_t>(file.height) *
                       static_cast<std::size_t>(file.bitDepth / 8));
    std::size_t got = 0;
    if (!readBytes(reader.source, frame.bytes.data(), frame.bytes.size(), got, error)) return false;
    if (got == frame.bytes.size()) return true;
    error = reader.source.name + " ended early: it changed since it was checked";
    return false;
}

// Opens the reader's next file that has frames; false with a reason, or
// true with reader.file null when none is left.
bool startNextFile(FrameReader& reader, std::string& error) {
    // Loops while the current file has no frames left, so a file whose frameCount is 0 is skipped.
    // The previous source is closed before the next is opened, unless it was given. Running past
    // the last file returns true with reader.file null, which readNextFrame takes as the end.
    reader.file = nullptr;
    while (reader.framesLeftInFile == 0) {
        if (!reader.sourceGiven) closeSource(reader.source);
        if (reader.nextFile == reader.files.size()) return true;
        const FrameFile& file = reader.files[reader.nextFile++];
        reader.framesLeftInFile = file.frameCount;
        reader.file = &file;
        if (!reader.sourceGiven && !openFileSource(file.path, reader.source, error)) return false;
        // A PNG or raw file keeps dataOffset 0: its frames start at byte 0, so there is nothing to
        // skip.
        if (file.dataOffset == 0) continue;
        // Past the PGM header, checked when the file was inspected.
        std::vector<std::uint8_t> header(static_cast<std::size_t>(file.dataOffset));
        std::size_t got = 0;
        if (!readBytes(reader.source, header.data(), header.size(), got, error)) return false;
        if (got != header.size()) {
            error = reader.source.name + " ended early: it changed since it was checked";
            return false;
        }
    }
    return true;
}

}  // namespace

// Both sides reach here at most 65,535, so the 64-bit product cannot overflow. For example,
// 8192x8192 is exactly 2^26 and passes, while 8193x8192 is refused.
bool withinPixelLimit(const std::string& path, std::uint64_t width, std::uint64_t height,
                      std::string& error) {
    // Colouring a frame takes about 8 bytes a pixel.
    if (width * height <= framePixelLimit) return true;
    error = fileSourceName(path) + " is " + std::to_string(width) + "x" + std::to_string(height) +
            " pixels (" + std::to_string(width * height) + "), more than the " +
            std::to_string(framePixelLimit) + " a frame may have";
    return false;
}

// The stride is one packed row, width * (bitDepth / 8) bytes, with no padding, matching Frame's
// layout. pixels points into samples, so resizing them leaves this view dangling.
thermpal_gray grayOf(const Frame& frame) {
    thermpal_gray gray{};
    gray.pixels = frame.samples.data();
    gray.width = static_cast<std::uint32_t>(frame.width);
    gray.height = static_cast<std::uint32_t>(frame.height);
    gray.stride =
        static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.bitDepth / 8);
    gray.bit_depth = frame.bitDepth;
    return gray;
}

// Splits at the first x or X, and both sides must be nonempty runs of digits. A side is checked
// against 65,535 before each digit is added, so the long cannot overflow. "640x512" gives 640 and
// 512. "0640x512" is taken too, while "70000x1" and "1x2x3" are refused.
bool parseFrameSize(const std::string& text, FrameSize& size, std::string& error) {
    std::size_t cross = text.find_first_of("xX");
    long sides[2] = {0, 0};
    bool valid = cross != std::string::npos && cross > 0 && cross + 1 < text.size();
    for (int side = 0; valid && side < 2; ++side) {
        std::string digits = side == 0 ? text.substr(0, cross) : text.substr(cross + 1);
        for (char digit : digits) {
            valid = valid && digit >= '0' && digit <= '9' && sides[side] <= largestSide;
            if (valid) sides[side] = sides[side] * 10 + (digit - '0');
        }
        valid = valid && sides[side] >= 1 && sides[side] <= largestSide;
    }
    if (!valid) {
        error = "'" + text + "': give WxH, each from 1 to 65535 (e.g. 640x512)";
        return false;
    }
    size.width = static_cast<int>(sides[0]);
    size.height = static_cast<int>(sides[1]);
    return true;
}

// Compares the last four characters, lower-cased, so "A.BIN" matches; a name shorter than four
// characters never does.
bool isRawFrameName(const std::string& path) {
    if (path.size() < 4) return false;
    std::string suffix = asciiLowerCase(path.substr(path.size() - 4));
    return suffix == ".raw" || suffix == ".bin";
}

bool inspectFrameSource(ByteSource& source, const std::string& path, const FrameSize& rawSize,
                        FrameFile& file, std::string& error) {
    file = FrameFile();
    file.path = path;
    if (isRawFrameName(path)) return inspectRaw(rawSize, source, file, error);
    // Reads at most 4096 bytes; a shorter file just leaves fewer in start. Raw files were already
    // chosen by name, so their contents are never sniffed.
    std::vector<std::uint8_t> start(headerLimit);
    std::size_t got = 0;
    if (!readBytes(source, start.data(), start.size(), got, error)) return false;
    start.resize(got);
    const bool png = start.size() >= sizeof pngSignature &&
                     std::memcmp(start.data(), pngSignature, sizeof pngSignature) == 0;
    const bool netpbm = start.size() >= 2 && start[0] == 'P' && start[1] >= '1' && start[1] <= '7';
    if (!png && !netpbm) {
        error = fileSourceName(path) +
                " is neither a PNG nor a PGM (raw frames need a .raw or .bin name and --size)";
        return false;
    }
    // A --size given with a PNG or netpbm file is refused rather than ignored.
    if (rawSize.width != 0) {
        error = "--size is for raw frames only, and " + fileSourceName(path) + " is a " +
                (png ? "PNG" : "netpbm file");
        return false;
    }
    if (png) return inspectPng(start, file, error);
    return inspectPgm(start, source, file, error);
}

// The source is closed whether the inspection succeeds or fails.
bool inspectFrameFile(const std::string& path, const FrameSize& rawSize, FrameFile& file,
                      std::string& error) {
    ByteSource source;
    if (!openFileSource(path, source, error)) return false;
    const bool inspected = inspectFrameSource(source, path, rawSize, file, error);
    closeSource(source);
    return inspected;
}

// Closing the old reader first keeps a source it opened from staying open. No file is opened until
// the first readNextFrame.
bool openFileFrames(const std::vector<FrameFile>& files, FrameReader& reader,
                    std::string& /*error*/) {
    closeFrameReader(reader);
    reader = FrameReader();
    reader.files = files;
    return true;
}

// sourceGiven stops startNextFile and closeFrameReader from ever closing this source.
bool openSourceFrames(const FrameFile& file, const ByteSource& source, FrameReader& reader,
                      std::string& /*error*/) {
    closeFrameReader(reader);
    reader = FrameReader();
    reader.files = {file};
    reader.source = source;
    reader.sourceGiven = true;
    return true;
}

bool openStreamFrames(const ByteSource& source, const FrameSize& size, FrameReader& reader,
                      std::string& error) {
    closeFrameReader(reader);
    reader = FrameReader();
    reader.source = source;
    reader.sourceGiven = true;
    reader.stream = true;
    reader.streamSize = size;
    // The reader is already set up for the stream when a missing size makes this return false.
    if (size.width > 0 && size.height > 0) return true;
    error = source.name + " holds raw frames: give their size";
    return false;
}

bool openStandardInputFrames(const FrameSize& size, FrameReader& reader, std::string& error) {
    return openStreamFrames(standardInputSource(), size, reader, error);
}

// framesLeftInFile is counted down before the bytes are read, so a failed read still uses up that
// frame. A PNG file keeps the default frameCount of 1, and its bytes are read whole.
bool readNextFrame(FrameReader& reader, EncodedFrame& frame, bool& ended, std::string& error) {
    ended = false;
    if (reader.stream) return readRawStreamFrame(reader, frame, ended, error);
    if (reader.framesLeftInFile == 0) {
        if (!startNextFile(reader, error)) return false;
        if (reader.file == nullptr) {
            ended = true;
            return true;
        }
    }
    const FrameFile& file = *reader.file;
    frame.format = file.format;
    frame.name = reader.source.name;
    frame.width = file.width;
    frame.height = file.height;
    frame.bitDepth = file.bitDepth;
    --reader.framesLeftInFile;
    if (file.format == FrameFormat::png)
        return readPngFrame(reader.source, file, frame.bytes, error);
    return readFileSamples(reader, frame, error);
}

void FreeDecompressor::operator()(libdeflate_decompressor* decompressor) const {
    libdeflate_free_decompressor(decompressor);
}

// The samples are sized before dispatch so that each decoder writes into them. For example,
// 640x512 at 16 bits gives 655,360 bytes.
bool decodeFrame(const EncodedFrame& encoded, Frame& frame, DecodeScratch& scratch,
                 std::string& error) {
    frame.width = encoded.width;
    frame.height = encoded.height;
    frame.bitDepth = encoded.bitDepth;
    frame.samples.resize(static_cast<std::size_t>(encoded.width) *
                         static_cast<std::size_t>(encoded.height) *
                         static_cast<std::size_t>(encoded.bitDepth / 8));
    switch (encoded.format) {
        case FrameFormat::png:
            return decodePng(encoded, frame, scratch, error);
        case FrameFormat::pgm:
            return decodePgm(encoded, frame, error);
        case FrameFormat::raw:
            return decodeRaw(encoded, frame, error);
    }
    return true;
}

// PGM and raw frames must give exactly width * height * (bitDepth / 8) bytes, the size decodeFrame
// gave the samples.
bool holdsAllSamples(const EncodedFrame& encoded, std::string& error) {
    const std::size_t expected = static_cast<std::size_t>(encoded.width) *
                                 static_cast<std::size_t>(encoded.height) *
                                 static_cast<std::size_t>(encoded.bitDepth / 8);
    if (encoded.bytes.size() == expected) return true;
    error = encoded.name + " gave " + std::to_string(encoded.bytes.size()) +
            " bytes for a frame of " + std::to_string(expected);
    return false;
}

// Only a source the reader opened itself is closed. file is cleared because it points into
// reader.files.
void closeFrameReader(FrameReader& reader) {
    if (!reader.sourceGiven) closeSource(reader.source);
    reader.file = nullptr;
}
