// Runs a fuzzing harness on the files named, once each, without libFuzzer:
// the corpus as regression cases in the ordinary builds (sanitizers, mingw
// under wine). A failed check aborts, as under the fuzzer.
#include <cstdint>
#include <cstdio>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv) {
    for (int index = 1; index < argc; ++index) {
        std::FILE* file = std::fopen(argv[index], "rb");
        if (file == nullptr) {
            std::fprintf(stderr, "cannot open %s\n", argv[index]);
            return 2;
        }
        std::vector<std::uint8_t> bytes;
        int byte = 0;
        while ((byte = std::fgetc(file)) != EOF)
            bytes.push_back(static_cast<std::uint8_t>(byte));
        std::fclose(file);
        LLVMFuzzerTestOneInput(bytes.data(), bytes.size());
        std::printf("%s: ok\n", argv[index]);
    }
    return 0;
}
