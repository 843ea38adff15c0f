// Raw frames: 16-bit little-endian samples, nothing else; files of a whole
// number of frames of a given size, or a stream of them.
#include <cstring>

#include "frames.h"

namespace {

// Stores 1 in a 16-bit value and copies out its first byte in memory, which is 1 only when the low
// byte comes first.
bool hostIsLittleEndian() {
    const std::uint16_t one = 1;
    std::uint8_t first = 0;
    std::memcpy(&first, &one, 1);
    return first == 1;
}

}  // namespace

// A width of 0 means no --size was given. The file must hold a whole, nonzero number of width *
// height * 2 byte frames, counted in 64 bits. At 640x512 a frame is 655,360 bytes, so 1,310,720
// bytes give frameCount 2, while 1,310,721 are refused.
bool inspectRaw(const FrameSize& rawSize, const ByteSource& source, FrameFile& file,
                std::string& error) {
    const std::string name = fileSourceName(file.path);
    if (rawSize.width == 0) {
        error = name + " is a raw file: give its frame size with --size WxH";
        return false;
    }
    if (!withinPixelLimit(file.path, static_cast<std::uint64_t>(rawSize.width),
                          static_cast<std::uint64_t>(rawSize.height), error))
        return false;
    std::uint64_t size = 0;
    if (!sourceSize(source, size, error)) return false;
    const std::uint64_t frameBytes = std::uint64_t{static_cast<std::uint32_t>(rawSize.width)} *
                                     static_cast<std::uint32_t>(rawSize.height) * 2;
    if (size == 0 || size % frameBytes != 0) {
        error = name + " is " + std::to_string(size) + " bytes, not a whole number of " +
                std::to_string(rawSize.width) + "x" + std::to_string(rawSize.height) +
                " 16-bit frames (" + std::to_string(frameBytes) + " bytes each)";
        return false;
    }
    file.format = FrameFormat::raw;
    file.width = rawSize.width;
    file.height = rawSize.height;
    file.bitDepth = 16;
    file.frameCount = static_cast<long long>(size / frameBytes);
    return true;
}

// Reads one frame of streamSize's bytes. Reading nothing after at least one whole frame means the
// stream ended between frames: ended is set and true returned. Reading nothing before any frame,
// or only part of a frame, is refused. For example, 1,000 bytes after 3 whole 640x512 frames name
// frame 4 and its 655,360 bytes.
bool readRawStreamFrame(FrameReader& reader, EncodedFrame& frame, bool& ended, std::string& error) {
    frame.format = FrameFormat::raw;
    frame.name = reader.source.name;
    frame.width = reader.streamSize.width;
    frame.height = reader.streamSize.height;
    frame.bitDepth = 16;
    const std::size_t frameBytes =
        static_cast<std::size_t>(frame.width) * static_cast<std::size_t>(frame.height) * 2;
    frame.bytes.resize(frameBytes);
    std::size_t got = 0;
    if (!readBytes(reader.source, frame.bytes.data(), frameBytes, got, error)) return false;
    if (got == frameBytes) {
        ++reader.framesRead;
        return true;
    }
    if (got == 0 && reader.framesRead > 0) {
        ended = true;
        return true;
    }
    error = got == 0 ? reader.source.name + " held no frame"
                     : reader.source.name + " ended inside frame " +
                           std::to_string(reader.framesRead + 1) + ": " + std::to_string(got) +
                           " of its " + std::to_string(frameBytes) + " bytes";
    return false;
}

// Samples are little-endian in the file, but Frame wants the machine's order. A little-endian host
// copies the bytes as they are; any other host builds each value low byte first, then stores it
// natively. holdsAllSamples first makes sure the bytes exactly fill the samples decodeFrame sized.
bool decodeRaw(const EncodedFrame& encoded, Frame& frame, std::string& error) {
    if (!holdsAllSamples(encoded, error)) return false;
    if (hostIsLittleEndian()) {
        std::memcpy(frame.samples.data(), encoded.bytes.data(), encoded.bytes.size());
        return true;
    }
    const std::uint8_t* bytes = encoded.bytes.data();
    const std::size_t count = encoded.bytes.size() / 2;
    for (std::size_t index = 0; index < count; ++index) {
        const auto value =
            static_cast<std::uint16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
        std::memcpy(frame.samples.data() + 2 * index, &value, 2);
    }
    return true;
}
