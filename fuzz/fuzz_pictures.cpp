// The coloured-picture readers, from memory: the fuzzer's bytes as a PNG or
// JPEG picture (found from their content). Bytes refused must come with a
// reason; a picture read must hold exactly its pixels.
#include <cstdlib>

#include "pictures.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    ByteSource source = memorySource(data, size, "'picture'");
    ColourPicture picture;
    std::string error;
    if (!readColourPicture(source, picture, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    if (picture.width <= 0 || picture.height <= 0 ||
        static_cast<std::uint64_t>(picture.width) * static_cast<std::uint64_t>(picture.height) >
            picturePixelLimit ||
        picture.rgb.size() !=
            3 * static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height))
        std::abort();
    return 0;
}
