// The frame readers, from memory: the fuzzer's bytes as a PNG or PGM file
// (found from their content), or, with FUZZ_RAW_FRAMES, as a raw file whose
// frame size the first two bytes give (1 to 256 a side). Every frame the
// bytes hold is read and decoded; bytes refused must come with a reason.
#include <cstdlib>

#include "frames.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FrameSize rawSize;
#ifdef FUZZ_RAW_FRAMES
    if (size < 2) return 0;
    rawSize.width = data[0] + 1;
    rawSize.height = data[1] + 1;
    const std::string path = "frame.raw";
    data += 2;
    size -= 2;
#else
    const std::string path = "frame";
#endif
    std::string error;
    FrameFile file;
    ByteSource source = memorySource(data, size, fileSourceName(path));
    if (!inspectFrameSource(source, path, rawSize, file, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    FrameReader reader;
    if (!openSourceFrames(file, memorySource(data, size, fileSourceName(path)), reader, error))
        std::abort();
    EncodedFrame encoded;
    Frame frame;
    DecodeScratch scratch;
    long long frames = 0;
    for (bool ended = false;;) {
        // A PGM's or raw file's size was checked: reading it must not fail.
        // A PNG's bytes are checked as they are decoded.
        if (!readNextFrame(reader, encoded, ended, error)) std::abort();
        if (ended) break;
        ++frames;
        if (!decodeFrame(encoded, frame, scratch, error)) {
            if (error.empty() || file.format != FrameFormat::png) std::abort();
            break;
        }
        const std::size_t rowBytes =
            static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.bitDepth / 8);
        if (frame.samples.size() != rowBytes * static_cast<std::size_t>(frame.height) ||
            grayOf(frame).stride != rowBytes)
            std::abort();
    }
    if (frames > file.frameCount) std::abort();
    closeFrameReader(reader);
    return 0;
}
