// A command's whole command line, in-process: toolMain (the command's own
// source is linked in) with the fuzzer's bytes split at zero bytes into
// arguments, in a scratch directory holding a palette and a few frames.
// Arguments that could reach outside it (a '/', '\' or "..") are skipped.
// scripts/fuzz runs it with -close_fd_mask=3: usage texts and reports would
// flood the log.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "tool_main.h"

namespace {

void setUpScratch() {
    // The working directory: whatever a command writes lands there.
    if (chdir(scratchDirectory().c_str()) != 0) std::abort();
    std::vector<std::uint8_t> palette(1024);
    for (std::size_t index = 0; index < palette.size(); ++index)
        palette[index] = static_cast<std::uint8_t>(index * 7);
    writeScratchFile("official_palette_live.bin", palette.data(), palette.size());
    writeScratchFile("b.bin", palette.data() + 4, palette.size() - 4);
    const char pgm[] = "P5\n3 2\n65535\n\1\2\3\4\5\6\7\10\11\12\13\14";
    writeScratchFile("f.pgm", reinterpret_cast<const std::uint8_t*>(pgm), sizeof pgm - 1);
    writeScratchFile("f.raw", palette.data(), 48);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* /*argc*/, char*** /*argv*/) {
    setUpScratch();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::vector<std::string> words = {"command"};
    std::string word;
    for (std::size_t index = 0; index <= size; ++index) {
        if (index == size || data[index] == 0) {
            words.push_back(word);
            word.clear();
        } else {
            word.push_back(static_cast<char>(data[index]));
        }
    }
    if (words.size() > 16) return 0;
    for (const std::string& argument : words)
        if (argument.find_first_of("/\\") != std::string::npos ||
            argument.find("..") != std::string::npos)
            return 0;
    std::vector<char*> argv;
    for (std::string& argument : words)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    const int status = toolMain(static_cast<int>(words.size()), argv.data());
    if (status < 0 || status > 2) std::abort();
    return 0;
}
