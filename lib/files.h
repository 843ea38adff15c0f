// Files of the palette commands: names in UTF-8 on every platform, inputs
// opened through the platform layer, outputs saved through its one save path.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

struct OutputFile {
    std::string path;
    std::vector<std::uint8_t> bytes;
};

// The C library's text for an errno value.
std::string systemMessage(int errorNumber);

// Opens a file for reading; null with "cannot open '<path>': <reason>".
std::FILE* openForReading(const std::string& path, std::string& error);

bool isDirectory(const std::string& path);
// The size in bytes of a file; false with "cannot read '<path>': <reason>".
bool fileSize(const std::string& path, std::uint64_t& size, std::string& error);

// The file name without its folder and its last extension.
std::string fileStem(const std::string& path);
// The name with A to Z made lower case, for comparing names as Windows does
// (other letters are left as they are).
std::string asciiLowerCase(std::string name);
// directory/name; just name when the directory is empty.
std::string joinPath(const std::string& directory, const std::string& name);

// Checks that --out-dir names an existing directory; empty means the
// working directory. False with a one-line reason.
bool checkOutputDirectory(const std::string& directory, std::string& error);

// The first output that is one of the inputs under its own or another name
// (hard links and links included): writing it would destroy that input.
// False when there is none. Each name is looked up once.
bool outputOverwritesInput(const std::vector<std::string>& outputs,
                           const std::vector<std::string>& inputs, std::string& error);

// Saves every output whole, as one batch: all are written under temporary
// names and flushed to disk together before the first is moved into place,
// so a failure while writing leaves every earlier file as it was; then each
// directory is flushed once after its moves. committed, when given, counts
// the outputs moved into place and made durable (on a failed move, those
// before it).
bool saveOutputs(const std::vector<OutputFile>& outputs, std::string& error,
                 std::size_t* committed = nullptr);
