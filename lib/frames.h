// Gray frames to colour: PNG (8- or 16-bit gray), binary PGM (P5, 8- or
// 16-bit) and raw little-endian 16-bit files of one or more frames, or raw
// 16-bit frames of a given size on standard input. Every file's header and
// size are inspected first. Its frames are then read in order by one thread,
// each frame's bytes alone (a PNG whole), so memory does not grow with
// them; decodeFrame, which any thread may call, turns those bytes into
// samples, checking a PNG whole (CRCs, Adler-32) as it does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "byte_source.h"
#include "thermpal/thermpal.h"

enum class FrameFormat { png, pgm, raw };

// The most pixels a frame may have (64 Mi, e.g. 8192 x 8192): a larger one is
// refused from its header, before any memory is taken for it.
const std::uint64_t framePixelLimit = std::uint64_t{1} << 26;

// Width and height of raw frames; 0 when not given.
struct FrameSize {
    int width = 0;
    int height = 0;
};

// What a frame file holds, from its header and its size.
struct FrameFile {
    std::string path;
    FrameFormat format = FrameFormat::png;
    int width = 0;
    int height = 0;
    int bitDepth = 8;  // 8 or 16
    long long frameCount = 1;
    std::uint64_t dataOffset = 0;  // where a PGM's or raw file's samples start
};

// A frame as read, in order, by one thread: its file's bytes (a PNG whole;
// a PGM's or raw file's samples of that frame), to be decoded by any thread.
struct EncodedFrame {
    FrameFormat format = FrameFormat::png;
    std::string name;  // as messages name it: "'path'" or "standard input"
    int width = 0;
    int height = 0;
    int bitDepth = 8;
    std::vector<std::uint8_t> bytes;
};

// A decoded frame at its own depth: rows top to bottom, width * (bitDepth /
// 8) bytes each, 16-bit samples in the machine's byte order.
struct Frame {
    int width = 0;
    int height = 0;
    int bitDepth = 8;
    std::vector<std::uint8_t> samples;
};

// The library's view of a frame; valid while the frame's samples are.
thermpal_gray grayOf(const Frame& frame);

struct libdeflate_decompressor;
struct FreeDecompressor {
    void operator()(libdeflate_decompressor* decompressor) const;
};

// A decoding thread's buffers, so that frame after frame allocates nothing.
struct DecodeScratch {
    std::vector<std::uint8_t> pixelData;  // a PNG's IDAT chunks' contents
    std::vector<std::uint8_t> rows;       // the same, inflated
    std::vector<std::uint8_t> png;        // the PNG as its decoder is given it
    std::unique_ptr<libdeflate_decompressor, FreeDecompressor> inflater;
};

// The frames of a run, in order: the files given, or raw 16-bit frames of a
// size from a stream until it ends.
struct FrameReader {
    std::vector<FrameFile> files;
    std::size_t nextFile = 0;
    long long framesLeftInFile = 0;
    const FrameFile* file = nullptr;  // the file being read
    ByteSource source;
    bool sourceGiven = false;  // the files' bytes are in source, not opened by name
    bool stream = false;
    FrameSize streamSize;
    long long framesRead = 0;
};

// Reads "WxH" (both from 1 to 65,535); false with a one-line reason that
// starts with the text quoted.
bool parseFrameSize(const std::string& text, FrameSize& size, std::string& error);

// True for a name that ends in .raw or .bin (any case): headerless frames.
bool isRawFrameName(const std::string& path);

// Checks a frame file's header, bit depth, colour type and size against
// rawSize and framePixelLimit. False with a one-line reason naming the file.
bool inspectFrameFile(const std::string& path, const FrameSize& rawSize, FrameFile& file,
                      std::string& error);
// The same of the bytes of source, a file named path (for its raw name and
// in messages); the source is read from its start.
bool inspectFrameSource(ByteSource& source, const std::string& path, const FrameSize& rawSize,
                        FrameFile& file, std::string& error);

// The files' frames, each file opened when its first frame is read.
// Opening the reader itself does not fail: false (with a one-line reason)
// only for frames it cannot read, such as a stream of frames of no size.
bool openFileFrames(const std::vector<FrameFile>& files, FrameReader& reader, std::string& error);
// One inspected file's frames, its bytes read from source from the start.
bool openSourceFrames(const FrameFile& file, const ByteSource& source, FrameReader& reader,
                      std::string& error);
// Raw 16-bit little-endian frames of size from standard input, or from
// source, until it ends.
bool openStandardInputFrames(const FrameSize& size, FrameReader& reader, std::string& error);
bool openStreamFrames(const ByteSource& source, const FrameSize& size, FrameReader& reader,
                      std::string& error);

// The next frame's bytes; ended (and true) when none is left; false with a
// one-line reason when a file turns out damaged or changed since it was
// inspected, or a stream ends inside a frame.
bool readNextFrame(FrameReader& reader, EncodedFrame& frame, bool& ended, std::string& error);
// The frame's samples; a PNG's every chunk CRC, its pixel data's Adler-32
// and its end checked. False with a one-line reason naming the frame's file.
bool decodeFrame(const EncodedFrame& encoded, Frame& frame, DecodeScratch& scratch,
                 std::string& error);
void closeFrameReader(FrameReader& reader);

// Each format's part, for frames.cpp (frame_png.cpp, frame_netpbm.cpp,
// frame_raw.cpp).

// Refuses a frame over framePixelLimit, naming the file.
bool withinPixelLimit(const std::string& path, std::uint64_t width, std::uint64_t height,
                      std::string& error);
// From the first bytes of a file that start with the PNG signature.
bool inspectPng(const std::vector<std::uint8_t>& start, FrameFile& file, std::string& error);
// A PNG file's bytes in one read: all of them, up to the most its frame can
// need.
bool readPngFrame(ByteSource& source, const FrameFile& file, std::vector<std::uint8_t>& bytes,
                  std::string& error);
bool decodePng(const EncodedFrame& encoded, Frame& frame, DecodeScratch& scratch,
               std::string& error);
// From the first bytes of a file that start with "P" and a digit, and the
// size of all of it.
bool inspectPgm(const std::vector<std::uint8_t>& start, const ByteSource& source, FrameFile& file,
                std::string& error);
bool decodePgm(const EncodedFrame& encoded, Frame& frame, std::string& error);
bool inspectRaw(const FrameSize& rawSize, const ByteSource& source, FrameFile& file,
                std::string& error);
// The next raw frame of a stream; ended at its end between frames.
bool readRawStreamFrame(FrameReader& reader, EncodedFrame& frame, bool& ended, std::string& error);
bool decodeRaw(const EncodedFrame& encoded, Frame& frame, std::string& error);
// A PGM's or raw frame's samples are all there.
bool holdsAllSamples(const EncodedFrame& encoded, std::string& error);
