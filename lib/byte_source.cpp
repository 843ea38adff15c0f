/*
 * Implements the three kinds of byte source behind one interface: file sources are opened by path,
 * memory and standard-input sources are built by value, and readBytes and sourceSize dispatch on
 * the kind. Memory reads walk a borrowed buffer by advancing position. File reads go through
 * stdio, and standard input is handed to readStandardInput. closeSource releases the FILE handle
 * and nulls it, so closing again does nothing.
 */
#include "byte_source.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "files.h"
#include "platform.h"

std::string fileSourceName(const std::string& path) {
    return "'" + path + "'";
}

bool openFileSource(const std::string& path, ByteSource& source, std::string& error) {
    // The old FILE is closed first: resetting source on the next line would otherwise drop the
    // handle without closing it.
    closeSource(source);
    source = ByteSource();
    source.kind = ByteSourceKind::file;
    source.name = fileSourceName(path);
    source.path = path;
    source.file = openForReading(path, error);
    return source.file != nullptr;
}

ByteSource memorySource(const std::uint8_t* data, std::size_t size, const std::string& name) {
    ByteSource source;
    source.kind = ByteSourceKind::memory;
    source.name = name;
    source.data = data;
    source.size = size;
    return source;
}

ByteSource standardInputSource() {
    ByteSource source;
    source.kind = ByteSourceKind::standardInput;
    source.name = "standard input";
    return source;
}

bool readBytes(ByteSource& source, void* destination, std::size_t size, std::size_t& got,
               std::string& error) {
    got = 0;
    switch (source.kind) {
        case ByteSourceKind::memory:
            // position only grows by what remains, so it never passes size. With size 10 and
            // position 8, a request for 5 gets 2; the next read gets 0 and still returns true.
            got = std::min(size, source.size - source.position);
            if (got > 0) std::memcpy(destination, source.data + source.position, got);
            source.position += got;
            return true;
        case ByteSourceKind::standardInput:
            return readStandardInput(destination, size, got, error);
        case ByteSourceKind::file:
            break;
    }
    // A short count without ferror is end of file, which is reported as success.
    got = std::fread(destination, 1, size, source.file);
    if (got != size && std::ferror(source.file) != 0) {
        // errno can be 0 after a stdio failure; EIO keeps a reason in the message.
        const int readError = errno != 0 ? errno : EIO;
        error = "cannot read " + source.name + ": " + systemMessage(readError);
        return false;
    }
    return true;
}

bool sourceSize(const ByteSource& source, std::uint64_t& size, std::string& error) {
    switch (source.kind) {
        case ByteSourceKind::memory:
            size = source.size;
            return true;
        case ByteSourceKind::file:
            // The size comes from the path, not from the open handle.
            return fileSize(source.path, size, error);
        case ByteSourceKind::standardInput:
            break;
    }
    error = source.name + " has no size before it ends";
    return false;
}

void closeSource(ByteSource& source) {
    if (source.file != nullptr) std::fclose(source.file);
    source.file = nullptr;
}
