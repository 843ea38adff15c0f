// Where frame bytes come from: a file, standard input, or bytes already in
// memory (the fuzzers, the tests). Readers take bytes only through here, so
// every source gives the same messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

enum class ByteSourceKind { memory, file, standardInput };

struct ByteSource {
    ByteSourceKind kind = ByteSourceKind::memory;
    // As messages name it: "'path'" or "standard input".
    std::string name;
    std::string path;  // a file's
    std::FILE* file = nullptr;
    const std::uint8_t* data = nullptr;  // memory's, not owned
    std::size_t size = 0;
    std::size_t position = 0;
};

// "'path'", as messages name a file.
std::string fileSourceName(const std::string& path);

// False with "cannot open 'path': <reason>".
bool openFileSource(const std::string& path, ByteSource& source, std::string& error);
// The bytes are not copied: they must outlive the source. name is as
// messages give it.
ByteSource memorySource(const std::uint8_t* data, std::size_t size, const std::string& name);
ByteSource standardInputSource();

// Up to size bytes, fewer only at the source's end; got says how many.
// False with "cannot read <name>: <reason>".
bool readBytes(ByteSource& source, void* destination, std::size_t size, std::size_t& got,
               std::string& error);
// The bytes a file or memory source holds in all; false for standard input
// or with a one-line reason.
bool sourceSize(const ByteSource& source, std::uint64_t& size, std::string& error);
// Closes a file source; memory and standard input are left as they are.
void closeSource(ByteSource& source);
