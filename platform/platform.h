// The few operating-system services the probe and the palette commands need,
// one implementation per platform (platform_windows.cpp, platform_posix.cpp);
// the build picks one. Paths are UTF-8 on every platform.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

using LibraryHandle = void*;
using ExportAddress = void (*)();

// Adds a directory that later loadLibrary calls search. The result is not
// reported: a directory that can't be added leaves the usual search order.
void addLibraryDirectory(const char* directory);

// Loads a library by file name (no directory). Null when it can't be loaded.
LibraryHandle loadLibrary(const char* fileName);

// Address of a named export of a loaded library; null when it is missing.
ExportAddress resolveExport(LibraryHandle library, const char* exportName);

// Sleeps at least the given number of milliseconds.
void sleepMilliseconds(unsigned milliseconds);

// Ctrl-C, Ctrl-Break, closing the console window (logoff, shutdown) on
// Windows; SIGINT, SIGTERM and SIGHUP on POSIX: from this call on, the first
// such request to stop only sets a flag, which the run checks where it can
// stop cleanly; it must then exit soon (on Windows, a closed window gives it
// a few seconds). A second Ctrl-C or signal ends the process at once. A
// signal the process was started with ignored stays ignored.
void watchForInterrupts();

// True once a request to stop has come.
bool interruptRequested();

// The exit status of a run cut short that way: 128 plus the signal's number
// on POSIX (130 for SIGINT, 143 for SIGTERM, 129 for SIGHUP), Windows' own
// status for a program ended by Ctrl-C (STATUS_CONTROL_C_EXIT) on Windows.
int interruptedExitStatus();

// Makes writing to a pipe whose reader has gone a failed write, as it is on
// Windows, rather than the end of the process (SIGPIPE).
void ignoreClosedPipes();

// Raw bytes from standard input, straight from the system (no C runtime
// buffer, no line-end translation on Windows): up to size bytes, fewer only
// at its end; got says how many. False with a one-line reason.
bool readStandardInput(void* bytes, std::size_t size, std::size_t& got, std::string& error);

// Raw bytes to standard output, all of them, in as few system calls as the
// system allows. False with a one-line reason (its reader gone included).
bool writeStandardOutput(const void* bytes, std::size_t size, std::string& error);

// A file's new content, written and made durable under the temporary name
// "<path>.tmp" beside it, not yet moved over the file itself.
struct StagedFile {
    std::string path;
    std::string temporaryPath;
    // The platform's own handle to the file, where it keeps one open until
    // the file is committed or discarded (Windows, for up to a few hundred
    // files at once: the file is then moved by its handle, the very file
    // written, with no second lookup of its name). Each staged file is
    // committed or discarded once.
    void* keptOpen = nullptr;
};

// One file to save: its name and its new content.
struct FileToSave {
    std::string path;
    const void* bytes = nullptr;
    std::size_t size = 0;
};

// Writes each file's bytes to a temporary file that this call creates new (a
// name that is already taken, a link planted there included, makes it fail,
// never write elsewhere), with the permissions of the file it will replace;
// then flushes them all to disk, together, before returning. A stale
// temporary file or link is removed first; anything else of that name is
// left alone. On failure nothing is left behind and error holds one line
// saying why.
bool stageFiles(const std::vector<FileToSave>& files, std::vector<StagedFile>& staged,
                std::string& error);

// Moves staged files over their destinations in order, each in one step, so
// a destination is the old file whole or the new one whole; then makes the
// moves durable, one flush for each directory. committed counts the files
// moved and made durable. On failure the files not moved are removed,
// their destinations are as they were, and the ones moved before are still
// made durable.
bool commitStagedFiles(const std::vector<StagedFile>& staged, std::size_t& committed,
                       std::string& error);

// Removes a staged file that is not to be committed.
void discardStagedFile(const StagedFile& staged);

// stageFiles and commitStagedFiles for one file: the one way a single file
// is saved.
inline bool saveFile(const std::string& path, const void* bytes, std::size_t size,
                     std::string& error) {
    std::vector<StagedFile> staged;
    std::size_t committed = 0;
    return stageFiles({{path, bytes, size}}, staged, error) &&
           commitStagedFiles(staged, committed, error);
}

// Opens a file for reading in binary mode; null (errno set) when it can't be.
std::FILE* openFileForReading(const std::string& path);

// What tells one file from every other, whichever name leads to it: the
// device and inode number on POSIX, the volume's serial number and the file
// index on Windows.
struct FileIdentity {
    std::uint64_t volume = 0;
    std::uint64_t file = 0;
};

// The identity of the file that path leads to, links followed; false when
// there is none (or it cannot be read). One lookup of the name.
bool fileIdentity(const std::string& path, FileIdentity& identity);
