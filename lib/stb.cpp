// The one translation unit that holds stb's code. Its include directory is a
// system one, so the library's own warnings do not break a -Werror build.
// Only the in-memory reader and writer are used: files are opened and saved
// through files.h.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include "stb_image.h"

#include <zlib.h>

#include <cstdlib>

namespace {

// zlib's deflate in place of stb's own, which is several times slower and
// compresses less (measured with the apply benchmark). The run-length
// strategy with the Sub filter, as OpenCV writes PNGs by default: on noisy
// thermal frames it is several times faster than the default strategy at
// the same level and within a few per cent of its size. The buffer is
// malloc'd, as stb frees it.
unsigned char* zlibCompress(const unsigned char* data, int length, int* compressedLength,
                            int level) {
    z_stream stream{};
    if (deflateInit2(&stream, level, Z_DEFLATED, 15, 8, Z_RLE) != Z_OK) return nullptr;
    uLong size = deflateBound(&stream, static_cast<uLong>(length));
    auto* compressed = static_cast<unsigned char*>(std::malloc(size));
    if (compressed == nullptr) {
        deflateEnd(&stream);
        return nullptr;
    }
    stream.next_in = const_cast<unsigned char*>(data);
    stream.avail_in = static_cast<uInt>(length);
    stream.next_out = compressed;
    stream.avail_out = static_cast<uInt>(size);
    bool finished = deflate(&stream, Z_FINISH) == Z_STREAM_END;
    *compressedLength = static_cast<int>(stream.total_out);
    deflateEnd(&stream);
    if (!finished) {
        std::free(compressed);
        return nullptr;
    }
    return compressed;
}

}  // namespace

#define STBIW_ZLIB_COMPRESS zlibCompress
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STBI_WRITE_NO_STDIO
#include "stb_image_write.h"
