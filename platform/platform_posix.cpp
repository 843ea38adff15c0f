// POSIX side of the platform layer. Libraries keep their Windows file names
// and are searched the way Windows searches once a DLL directory is set:
// the executable's own directory, then the added directory, then the
// system's default search. The working directory is never searched.
#include "platform.h"

#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <string>
#include <system_error>

namespace {

// The directory given to addLibraryDirectory, kept like the process-wide
// DLL directory on Windows. Empty when none (or none usable) was added.
std::string addedLibraryDirectory;

std::string executableDirectory() {
    std::string path(4096, '\0');
    ssize_t length = readlink("/proc/self/exe", &path[0], path.size());
    if (length <= 0 || static_cast<size_t>(length) >= path.size()) return std::string();
    path.resize(static_cast<size_t>(length));
    return path.substr(0, path.rfind('/'));
}

bool isDirectory(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool isFile(const std::string& path) {
    struct stat info {};
    return stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

LibraryHandle openLibrary(const std::string& path) {
    return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
}

std::string systemMessage(int errorNumber) {
    return std::error_code(errorNumber, std::generic_category()).message();
}

// The directory a path names its file in; "." for a bare name.
std::string parentDirectory(const std::string& path) {
    std::string::size_type slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

// write() until every byte is out: a short write or a signal is no failure.
bool writeAll(int descriptor, const void* bytes, std::size_t size) {
    const char* next = static_cast<const char*>(bytes);
    while (size > 0) {
        ssize_t written = write(descriptor, next, size);
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) {
            if (written == 0) errno = EIO;
            return false;
        }
        next += written;
        size -= static_cast<std::size_t>(written);
    }
    return true;
}

}  // namespace

void addLibraryDirectory(const char* directory) {
    // Only an absolute path: a relative one would be resolved against the
    // working directory, which must stay out of the search.
    std::string candidate(directory);
    addedLibraryDirectory = (!candidate.empty() && candidate[0] == '/' && isDirectory(candidate))
                                ? candidate
                                : std::string();
}

LibraryHandle loadLibrary(const char* fileName) {
    // As on Windows, the first place that holds the file decides: a copy that
    // is there but fails to load is not passed over for one further down.
    std::string ownDirectory = executableDirectory();
    if (!ownDirectory.empty() && isFile(ownDirectory + "/" + fileName))
        return openLibrary(ownDirectory + "/" + fileName);
    if (!addedLibraryDirectory.empty() && isFile(addedLibraryDirectory + "/" + fileName))
        return openLibrary(addedLibraryDirectory + "/" + fileName);
    // A bare name makes dlopen use the default search (LD_LIBRARY_PATH, the
    // cache, the system directories).
    return openLibrary(fileName);
}

ExportAddress resolveExport(LibraryHandle library, const char* exportName) {
    return reinterpret_cast<ExportAddress>(dlsym(library, exportName));
}

void sleepMilliseconds(unsigned milliseconds) {
    timespec remaining{static_cast<time_t>(milliseconds / 1000),
                       static_cast<long>(milliseconds % 1000) * 1000000L};
    // A signal cuts nanosleep short; go on sleeping for what is left.
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

namespace {

// The signal that asked the run to stop; 0 until one has.
volatile std::sig_atomic_t requestedSignal = 0;

const int interruptSignals[] = {SIGINT, SIGTERM, SIGHUP};

void recordInterrupt(int signalNumber) {
    requestedSignal = signalNumber;
    // SA_RESETHAND has given this signal its default action back, so that a
    // second one ends the process; the other signals we watch get it too.
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    for (int other : interruptSignals) {
        struct sigaction current {};
        if (sigaction(other, nullptr, &current) == 0 && current.sa_handler == recordInterrupt)
            sigaction(other, &defaultAction, nullptr);
    }
}

}  // namespace

void watchForInterrupts() {
    struct sigaction action {};
    action.sa_handler = recordInterrupt;
    // Restarted, so that a signal cuts no call of the SDK or of ours short.
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signalNumber : interruptSignals)
        sigaddset(&action.sa_mask, signalNumber);
    for (int signalNumber : interruptSignals) {
        // Ignored from the start (nohup, a background job of a script): so be it.
        struct sigaction current {};
        if (sigaction(signalNumber, nullptr, &current) == 0 && current.sa_handler == SIG_IGN)
            continue;
        sigaction(signalNumber, &action, nullptr);
    }
}

bool interruptRequested() {
    return requestedSignal != 0;
}

int interruptedExitStatus() {
    return 128 + requestedSignal;
}

void ignoreClosedPipes() {
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

namespace {

// A pipe on standard input or output gets the largest buffer the system
// allows an unprivileged process (Linux: 1 MiB, against 64 KiB): a frame
// then crosses in a few system calls, not dozens, each a wake-up of the
// process at the other end. Anything else is left as it is.
void widenPipe(int descriptor) {
#ifdef F_SETPIPE_SZ
    struct stat status {};
    if (fstat(descriptor, &status) == 0 && S_ISFIFO(status.st_mode))
        fcntl(descriptor, F_SETPIPE_SZ, 1 << 20);
#else
    (void)descriptor;
#endif
}

}  // namespace

bool readStandardInput(void* bytes, std::size_t size, std::size_t& got, std::string& error) {
    static const bool widened = (widenPipe(STDIN_FILENO), true);
    (void)widened;
    got = 0;
    auto* next = static_cast<char*>(bytes);
    while (got < size) {
        ssize_t length = read(STDIN_FILENO, next + got, size - got);
        if (length < 0 && errno == EINTR) continue;
        if (length < 0) {
            error = "cannot read standard input: " + systemMessage(errno);
            return false;
        }
        if (length == 0) break;
        got += static_cast<std::size_t>(length);
    }
    return true;
}

bool writeStandardOutput(const void* bytes, std::size_t size, std::string& error) {
    static const bool widened = (widenPipe(STDOUT_FILENO), true);
    (void)widened;
    if (writeAll(STDOUT_FILENO, bytes, size)) return true;
    error = "cannot write to standard output: " + systemMessage(errno);
    return false;
}

namespace {

// Creates a file's temporary file new and writes its bytes; the descriptor
// stays open for the flush. False with a one-line reason, nothing left.
bool writeTemporaryFile(const FileToSave& file, StagedFile& staged, int& descriptor,
                        std::string& error) {
    staged.path = file.path;
    staged.temporaryPath = file.path + ".tmp";
    const char* temporary = staged.temporaryPath.c_str();
    // Left by an interrupted run, or planted: a file or a link goes, and is
    // never written through; anything else stays and makes the save fail.
    struct stat stale {};
    if (lstat(temporary, &stale) == 0 && (S_ISREG(stale.st_mode) || S_ISLNK(stale.st_mode)))
        unlink(temporary);
    // The new file gets the permissions of the one it replaces; a file of
    // its own gets the usual ones, 0666 less the umask.
    struct stat replaced {};
    bool keepMode = stat(file.path.c_str(), &replaced) == 0 && S_ISREG(replaced.st_mode);
    mode_t mode = keepMode ? (replaced.st_mode & 0777) : 0666;
    descriptor = open(temporary, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (descriptor < 0) {
        error = "cannot create '" + staged.temporaryPath + "': " + systemMessage(errno);
        return false;
    }
    // The mode given to open has the umask taken off; put it back as it was.
    if ((!keepMode || fchmod(descriptor, mode) == 0) && writeAll(descriptor, file.bytes, file.size))
        return true;
    error = "cannot write '" + staged.temporaryPath + "': " + systemMessage(errno);
    close(descriptor);
    unlink(temporary);
    return false;
}

}  // namespace

bool stageFiles(const std::vector<FileToSave>& files, std::vector<StagedFile>& staged,
                std::string& error) {
    staged.assign(files.size(), StagedFile());
    std::vector<int> descriptors;
    descriptors.reserve(files.size());
    bool written = true;
    for (std::size_t index = 0; written && index < files.size(); ++index) {
        int descriptor = -1;
        written = writeTemporaryFile(files[index], staged[index], descriptor, error);
        if (written) descriptors.push_back(descriptor);
    }
    // Every file is written before the first is flushed, so that the system
    // can write them out together.
    for (std::size_t index = 0; index < descriptors.size(); ++index) {
        bool flushed = !written || fsync(descriptors[index]) == 0;
        int flushError = errno;
        if (close(descriptors[index]) != 0 && flushed) {
            flushed = false;
            flushError = errno;
        }
        if (!flushed) {
            error =
                "cannot write '" + staged[index].temporaryPath + "': " + systemMessage(flushError);
            written = false;
        }
    }
    if (!written) {
        for (std::size_t index = 0; index < descriptors.size(); ++index)
            unlink(staged[index].temporaryPath.c_str());
        staged.clear();
    }
    return written;
}

bool commitStagedFiles(const std::vector<StagedFile>& staged, std::size_t& committed,
                       std::string& error) {
    committed = 0;
    // Each directory is flushed after its moves, so that the new names
    // survive a power cut. They are opened first: one that can't be opened
    // (no read permission) fails the save before anything is moved, not after.
    std::vector<std::string> directoryNames;
    std::vector<int> directories;
    std::vector<std::size_t> directoryOf(staged.size());
    bool opened = true;
    for (std::size_t index = 0; opened && index < staged.size(); ++index) {
        std::string name = parentDirectory(staged[index].path);
        auto known = std::find(directoryNames.begin(), directoryNames.end(), name);
        directoryOf[index] = static_cast<std::size_t>(known - directoryNames.begin());
        if (known != directoryNames.end()) continue;
        int directory = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (directory < 0) {
            error = "cannot open the directory of '" + staged[index].path +
                    "': " + systemMessage(errno);
            opened = false;
            break;
        }
        directoryNames.push_back(name);
        directories.push_back(directory);
    }
    std::size_t moved = 0;
    while (opened && moved < staged.size() &&
           std::rename(staged[moved].temporaryPath.c_str(), staged[moved].path.c_str()) == 0)
        ++moved;
    if (opened && moved < staged.size())
        error = "cannot replace '" + staged[moved].path + "': " + systemMessage(errno);
    for (std::size_t index = moved; index < staged.size(); ++index)
        unlink(staged[index].temporaryPath.c_str());
    // A file system that can't flush directories says EINVAL; there is
    // nothing more to be done there.
    bool flushed = true;
    for (std::size_t directory = 0; directory < directories.size(); ++directory) {
        bool used = std::any_of(directoryOf.begin(), directoryOf.begin() + static_cast<long>(moved),
                                [&](std::size_t of) { return of == directory; });
        if (used && fsync(directories[directory]) != 0 && errno != EINVAL && flushed) {
            error = "cannot flush the directory '" + directoryNames[directory] +
                    "': " + systemMessage(errno);
            flushed = false;
        }
        close(directories[directory]);
    }
    if (flushed) committed = moved;
    return flushed && moved == staged.size();
}

void discardStagedFile(const StagedFile& staged) {
    unlink(staged.temporaryPath.c_str());
}

std::FILE* openFileForReading(const std::string& path) {
    return std::fopen(path.c_str(), "rb");
}

bool fileIdentity(const std::string& path, FileIdentity& identity) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return false;
    identity.volume = static_cast<std::uint64_t>(info.st_dev);
    identity.file = static_cast<std::uint64_t>(info.st_ino);
    return true;
}
