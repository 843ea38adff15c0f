// JPEG pictures through libjpeg-turbo's TurboJPEG API: the header read
// first and the size checked against the limit before the pixels are
// decoded; a warning (damaged data the decoder would paper over) refuses
// the picture as an error does, and progressive pictures are held to the
// decoder's limit on scans, so that a hostile file cannot make it work
// without end.
#include <memory>

#include <turbojpeg.h>

#include "pictures.h"

namespace {

struct FreeDecoder {
    void operator()(void* decoder) const {
        if (decoder != nullptr) tjDestroy(decoder);
    }
};

std::string decoderMessage(void* decoder) {
    const char* reason = tjGetErrorStr2(decoder);
    return reason != nullptr && *reason != '\0' ? reason : "unknown error";
}

}  // namespace

bool decodeJpegPicture(const std::vector<std::uint8_t>& bytes, const std::string& name,
                       ColourPicture& picture, std::string& error) {
    std::unique_ptr<void, FreeDecoder> decoder(tjInitDecompress());
    if (!decoder) {
        error = "cannot decode " + name + ": out of memory";
        return false;
    }
    const auto size = static_cast<unsigned long>(bytes.size());
    int width = 0;
    int height = 0;
    int subsampling = 0;
    int colourspace = 0;
    if (tjDecompressHeader3(decoder.get(), bytes.data(), size, &width, &height, &subsampling,
                            &colourspace) != 0) {
        error = "cannot decode " + name + ": " + decoderMessage(decoder.get());
        return false;
    }
    if (width <= 0 || height <= 0 ||
        static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) >
            picturePixelLimit) {
        error = name + " is " + std::to_string(width) + "x" + std::to_string(height) +
                " pixels, more than the " + std::to_string(picturePixelLimit) +
                " a picture may have";
        return false;
    }
    if (colourspace == TJCS_CMYK || colourspace == TJCS_YCCK) {
        error = name + " is a CMYK JPEG; RGB and gray pictures are read";
        return false;
    }
    std::vector<std::uint8_t> rgb(static_cast<std::size_t>(width) *
                                  static_cast<std::size_t>(height) * 3);
    if (tjDecompress2(decoder.get(), bytes.data(), size, rgb.data(), width, width * 3, height,
                      TJPF_RGB,
                      TJFLAG_ACCURATEDCT | TJFLAG_STOPONWARNING | TJFLAG_LIMITSCANS) != 0) {
        error = "cannot decode " + name + ": " + decoderMessage(decoder.get());
        return false;
    }
    picture.width = width;
    picture.height = height;
    picture.rgb.swap(rgb);
    return true;
}
