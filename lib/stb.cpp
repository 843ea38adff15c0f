// The one translation unit that holds stb's code. Its include directory is a
// system one, so the library's own warnings do not break a -Werror build.
// Only the in-memory reader is used: files are opened through files.h. PNGs
// are written by formats.cpp with zlib.
#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#include "stb_image.h"
