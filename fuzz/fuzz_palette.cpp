// The palette reader: the fuzzer's bytes after the first as a palette file,
// read in the byte order the first byte picks, then summarised and compared
// with itself read in the other order.
#include <cstdlib>

#include "compare.h"
#include "fuzz_support.h"
#include "palette.h"
#include "summary.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) return 0;
    const ByteOrder order = (data[0] & 1) != 0 ? ByteOrder::rgba : ByteOrder::bgra;
    const ByteOrder other = order == ByteOrder::rgba ? ByteOrder::bgra : ByteOrder::rgba;
    const std::string path = writeScratchFile("palette.bin", data + 1, size - 1);
    std::string error;
    Palette palette;
    if (!readPalette(path, order, palette, error)) {
        if (error.empty()) std::abort();
        return 0;
    }
    Palette swapped;
    if (!readPalette(path, other, swapped, error)) std::abort();
    if (summaryLines(palette).empty()) std::abort();
    PaletteComparison same = comparePalettes(palette, palette);
    if (same.differingEntries != 0) std::abort();
    comparisonLines(comparePalettes(palette, swapped));
    return 0;
}
