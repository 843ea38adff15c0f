// The frame readers: the fuzzer's bytes as a PNG or PGM file (found from
// their content), or, with FUZZ_RAW_FRAMES, as a raw file whose frame size
// the first two bytes give (1 to 256 a side). Every frame the file holds is
// read and coloured; a file refused must come with a reason. A small PNG is
// decoded from the bytes its inspection kept, a larger one from the file.
#include <cstdlib>

#include "colouring.h"
#include "frames.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FrameSize rawSize;
#ifdef FUZZ_RAW_FRAMES
    if (size < 2) return 0;
    rawSize.width = data[0] + 1;
    rawSize.height = data[1] + 1;
    const std::string path = writeScratchFile("frame.raw", data + 2, size - 2);
#else
    const std::string path = writeScratchFile("frame", data, size);
#endif
    std::string error;
    FrameFile file;
    if (!inspectFrameFile(path, rawSize, file, error, true)) {
        if (error.empty()) std::abort();
        return 0;
    }
    FrameReader reader;
    if (!openFrameReader(file, reader, error)) std::abort();
    Palette palette = {};
    RangeRule rule;
    Frame frame;
    PngScratch scratch;
    std::vector<std::uint8_t> rgb;
    RangeUsed used;
    for (long long index = 0; index < file.frameCount; ++index) {
        // A PGM's or raw file's size was checked: reading it now must not
        // fail. A PNG's pixel data is checked as it is decoded.
        if (!readNextFrame(reader, frame, error)) std::abort();
        if (!decodeFrame(frame, scratch, error)) {
            if (error.empty() || file.format != FrameFormat::png) std::abort();
            break;
        }
        colourFrame(frame, rule, palette, rgb, used);
        if (rgb.size() != frame.values.size() * 3) std::abort();
    }
    closeFrameReader(reader);
    return 0;
}
