// What the fuzzing harnesses share: a scratch directory of their own, made
// once per process, and the fuzzer's bytes saved there as a file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The process's scratch directory (under TMPDIR), made on first use.
const std::string& scratchDirectory();

// Writes the bytes to <scratch>/<name>, replacing it; aborts if it can't.
std::string writeScratchFile(const std::string& name, const std::uint8_t* data, std::size_t size);
