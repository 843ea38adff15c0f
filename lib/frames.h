// Gray frames to colour: PNG (8- or 16-bit gray), binary PGM (P5, 8- or
// 16-bit) and raw little-endian 16-bit files of one or more frames. Every
// file's header and size are inspected first; its frames are then read one
// at a time, so memory does not grow with them. A PNG's pixel data is
// decoded and verified (CRCs, Adler-32) only when its frame is read, by
// decodeFrame, which any thread may call: PNGs decode in parallel.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

enum class FrameFormat { png, pgm, raw };

// The most pixels a frame may have (64 Mi, e.g. 8192 x 8192): a larger one is
// refused from its header, before any memory is taken for it.
const std::uint64_t framePixelLimit = std::uint64_t{1} << 26;

// Width and height of the frames in raw files (--size WxH); 0 when not given.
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
    // A small PNG whole, as read when it was inspected (when asked to keep
    // it): its frame is decoded from here, the file not opened again.
    std::vector<std::uint8_t> contents;
};

struct libdeflate_decompressor;
struct FreeDecompressor {
    void operator()(libdeflate_decompressor* decompressor) const;
};

// What decoding a PNG frame fills besides its values: kept by the thread
// that decodes, so that frame after frame allocates nothing.
struct PngScratch {
    std::vector<std::uint8_t> pixelData;  // the IDAT chunks' contents
    std::vector<std::uint8_t> rows;       // the same, inflated
    std::vector<std::uint8_t> pending;    // the rows as the decoder is given them
    std::unique_ptr<libdeflate_decompressor, FreeDecompressor> inflater;
};

struct Frame {
    int width = 0;
    int height = 0;
    int bitDepth = 8;
    std::vector<std::uint16_t> values;  // rows top to bottom
    // The PNG file whose pixels decodeFrame is still to read into values,
    // and its bytes when they were kept from its inspection; empty once
    // the pixels are there.
    std::string pngToDecode;
    std::vector<std::uint8_t> pngBytes;
};

// An open frame file, read frame after frame.
struct FrameReader {
    FrameFile file;
    std::FILE* handle = nullptr;
    long long framesRead = 0;
    std::vector<std::uint8_t> bytes;
};

// Reads "WxH" (both from 1 to 65,535); false with a one-line reason.
bool parseFrameSize(const std::string& text, FrameSize& size, std::string& error);

// True for a name that ends in .raw or .bin (any case): headerless frames.
bool isRawFrameName(const std::string& path);

// Checks a frame file's header, bit depth, colour type and size against
// rawSize and framePixelLimit; with keepSmallPng, a PNG of less than 4 KiB
// (all of it read to check its header) is kept whole in file.contents.
// False with a one-line reason naming the file.
bool inspectFrameFile(const std::string& path, const FrameSize& rawSize, FrameFile& file,
                      std::string& error, bool keepSmallPng = false);

bool openFrameReader(const FrameFile& file, FrameReader& reader, std::string& error);
// Reads the next of the file's frames; false with a one-line reason when the
// file turns out damaged or changed since it was inspected. A PNG's frame is
// only named here (pngToDecode): decodeFrame reads it.
bool readNextFrame(FrameReader& reader, Frame& frame, std::string& error);
// Reads and decodes the PNG a frame names, checking every chunk's CRC and
// the pixel data's Adler-32; true at once for a frame already read. False
// with a one-line reason naming the file. scratch is the calling thread's.
bool decodeFrame(Frame& frame, PngScratch& scratch, std::string& error);
void closeFrameReader(FrameReader& reader);
