// Windows side of the platform layer: the system loader, Sleep, and saving
// and opening files by their UTF-8 names through the wide (UTF-16) calls, so
// that any name Windows allows works. This is the only file of the probe
// and the palette library that calls the Windows API.
#include "platform.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::wstring widen(const std::string& text) {
    if (text.empty()) return std::wstring();
    int length =
        MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(length), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0], length);
    return wide;
}

std::string narrow(const wchar_t* text, int length) {
    int bytes = WideCharToMultiByte(CP_UTF8, 0, text, length, nullptr, 0, nullptr, nullptr);
    std::string utf8(static_cast<std::size_t>(bytes), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, length, &utf8[0], bytes, nullptr, nullptr);
    return utf8;
}

// The system's text for an error code, on one line.
std::string systemMessage(DWORD errorCode) {
    wchar_t* text = nullptr;
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, errorCode, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string message =
        length > 0 ? narrow(text, static_cast<int>(length)) : "error " + std::to_string(errorCode);
    LocalFree(text);
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r' ||
                                message.back() == ' ' || message.back() == '.'))
        message.pop_back();
    return message;
}

// The directory a path names its file in; "." for a bare name.
std::wstring parentDirectory(const std::wstring& path) {
    std::wstring::size_type separator = path.find_last_of(L"\\/");
    if (separator == std::wstring::npos) return L".";
    return path.substr(0, separator + (separator == 0 || path[separator - 1] == L':' ? 1 : 0));
}

bool writeAll(HANDLE file, const void* bytes, std::size_t size) {
    const char* next = static_cast<const char*>(bytes);
    while (size > 0) {
        DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
        DWORD written = 0;
        if (!WriteFile(file, next, chunk, &written, nullptr)) return false;
        if (written == 0) {
            SetLastError(ERROR_WRITE_FAULT);
            return false;
        }
        next += written;
        size -= written;
    }
    return true;
}

// Staged files whose handles are kept open, in the whole process: a few
// hundred at most, so that a run of thousands of frames does not hold
// thousands of files open (under wine its server holds each one too).
constexpr std::size_t mostStagedFilesKeptOpen = 256;
std::atomic<std::size_t> stagedFilesKeptOpen{0};

void closeKeptFile(const StagedFile& staged) {
    if (staged.keptOpen == nullptr) return;
    CloseHandle(static_cast<HANDLE>(staged.keptOpen));
    --stagedFilesKeptOpen;
}

// Renames the open file in one step, replacing what is at destination.
bool renameOpenFile(HANDLE file, const std::wstring& destination) {
    // The name ends the structure. Windows reads it up to its length, wine
    // up to its terminating null: it gets both.
    const std::size_t nameBytes = (destination.size() + 1) * sizeof(wchar_t);
    std::vector<unsigned char> buffer(offsetof(FILE_RENAME_INFO, FileName) + nameBytes);
    auto* rename = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    rename->ReplaceIfExists = TRUE;
    rename->RootDirectory = nullptr;
    rename->FileNameLength = static_cast<DWORD>(destination.size() * sizeof(wchar_t));
    std::memcpy(rename->FileName, destination.c_str(), nameBytes);
    return SetFileInformationByHandle(file, FileRenameInfo, rename,
                                      static_cast<DWORD>(buffer.size())) != 0;
}

// Flushes the directory's own entries too, where the file system allows it
// (the move is written through already; this is for those that ignore that).
void flushDirectory(const std::wstring& directory) {
    HANDLE handle = CreateFileW(directory.c_str(), GENERIC_READ | GENERIC_WRITE,
                                FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return;
    FlushFileBuffers(handle);
    CloseHandle(handle);
}

}  // namespace

void addLibraryDirectory(const char* directory) {
    // Setting a DLL directory also takes the working directory out of the
    // search order, so libraries are never picked up from where we start.
    SetDllDirectoryA(directory);
}

LibraryHandle loadLibrary(const char* fileName) {
    return reinterpret_cast<LibraryHandle>(LoadLibraryA(fileName));
}

ExportAddress resolveExport(LibraryHandle library, const char* exportName) {
    return reinterpret_cast<ExportAddress>(
        GetProcAddress(static_cast<HMODULE>(library), exportName));
}

void sleepMilliseconds(unsigned milliseconds) {
    Sleep(milliseconds);
}

namespace {

// Set by the console control handler, which runs on a thread of its own.
std::atomic<bool> interruptCame{false};

BOOL WINAPI recordInterrupt(DWORD event) {
    bool earlier = interruptCame.exchange(true);
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        // A second one ends the process at once, with the status Ctrl-C
        // gives; the camera may then be left running.
        if (earlier) TerminateProcess(GetCurrentProcess(), STATUS_CONTROL_C_EXIT);
        return TRUE;
    }
    // Closing the window, logoff, shutdown: the system ends the process as
    // soon as this returns, so wait here while the run stops the camera and
    // exits; it has a few seconds before the system ends it anyway.
    Sleep(INFINITE);
    return TRUE;
}

}  // namespace

void watchForInterrupts() {
    SetConsoleCtrlHandler(recordInterrupt, TRUE);
}

bool interruptRequested() {
    return interruptCame.load();
}

int interruptedExitStatus() {
    return static_cast<int>(STATUS_CONTROL_C_EXIT);
}

// Windows has no SIGPIPE: a write to a closed pipe fails, and that is all.
void ignoreClosedPipes() {}

bool readStandardInput(void* bytes, std::size_t size, std::size_t& got, std::string& error) {
    got = 0;
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    auto* next = static_cast<char*>(bytes);
    while (got < size) {
        DWORD chunk = size - got > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size - got);
        DWORD length = 0;
        if (!ReadFile(input, next + got, chunk, &length, nullptr)) {
            // The writing end of a pipe closed: the end of the input.
            if (GetLastError() == ERROR_BROKEN_PIPE) break;
            error = "cannot read standard input: " + systemMessage(GetLastError());
            return false;
        }
        if (length == 0) break;
        got += length;
    }
    return true;
}

bool writeStandardOutput(const void* bytes, std::size_t size, std::string& error) {
    if (writeAll(GetStdHandle(STD_OUTPUT_HANDLE), bytes, size)) return true;
    error = "cannot write to standard output: " + systemMessage(GetLastError());
    return false;
}

bool stageFiles(const std::vector<FileToSave>& files, std::vector<StagedFile>& staged,
                std::string& error) {
    staged.assign(files.size(), StagedFile());
    std::vector<HANDLE> handles;
    handles.reserve(files.size());
    bool written = true;
    for (std::size_t index = 0; written && index < files.size(); ++index) {
        staged[index].path = files[index].path;
        staged[index].temporaryPath = files[index].path + ".tmp";
        std::wstring temporary = widen(staged[index].temporaryPath);
        // Shared with no one until it is moved, by this handle. Written
        // through, as the move by name was: so is the move by handle.
        const DWORD access = GENERIC_WRITE | DELETE;
        const DWORD attributes = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_WRITE_THROUGH;
        HANDLE file =
            CreateFileW(temporary.c_str(), access, 0, nullptr, CREATE_NEW, attributes, nullptr);
        if (file == INVALID_HANDLE_VALUE && GetLastError() == ERROR_FILE_EXISTS) {
            // A stale temporary file (or link) goes, and the file is created
            // new once more; DeleteFileW leaves a directory. Only then: each
            // lookup of a name is a round trip to the system.
            DeleteFileW(temporary.c_str());
            file =
                CreateFileW(temporary.c_str(), access, 0, nullptr, CREATE_NEW, attributes, nullptr);
        }
        if (file == INVALID_HANDLE_VALUE) {
            error = "cannot create '" + staged[index].temporaryPath +
                    "': " + systemMessage(GetLastError());
            written = false;
            break;
        }
        handles.push_back(file);
        if (!writeAll(file, files[index].bytes, files[index].size)) {
            error = "cannot write '" + staged[index].temporaryPath +
                    "': " + systemMessage(GetLastError());
            written = false;
        }
    }
    // Every file is written before the first is flushed, so that the system
    // can write them out together.
    for (std::size_t index = 0; index < handles.size(); ++index) {
        bool flushed = !written || FlushFileBuffers(handles[index]);
        DWORD flushError = GetLastError();
        if (flushed && written && stagedFilesKeptOpen < mostStagedFilesKeptOpen) {
            ++stagedFilesKeptOpen;
            staged[index].keptOpen = handles[index];
            continue;
        }
        if (!CloseHandle(handles[index]) && flushed) {
            flushed = false;
            flushError = GetLastError();
        }
        if (!flushed) {
            error =
                "cannot write '" + staged[index].temporaryPath + "': " + systemMessage(flushError);
            written = false;
        }
    }
    if (!written) {
        for (std::size_t index = 0; index < handles.size(); ++index)
            discardStagedFile(staged[index]);
        staged.clear();
    }
    return written;
}

bool commitStagedFiles(const std::vector<StagedFile>& staged, std::size_t& committed,
                       std::string& error) {
    committed = 0;
    std::vector<std::wstring> directories;
    std::size_t moved = 0;
    for (; moved < staged.size(); ++moved) {
        const StagedFile& file = staged[moved];
        std::wstring destination = widen(file.path);
        bool replaced = file.keptOpen != nullptr
                            ? renameOpenFile(static_cast<HANDLE>(file.keptOpen), destination)
                            : MoveFileExW(widen(file.temporaryPath).c_str(), destination.c_str(),
                                          MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        if (!replaced) {
            error = "cannot replace '" + file.path + "': " + systemMessage(GetLastError());
            break;
        }
        closeKeptFile(file);
        std::wstring directory = parentDirectory(destination);
        if (std::find(directories.begin(), directories.end(), directory) == directories.end())
            directories.push_back(directory);
    }
    for (std::size_t index = moved; index < staged.size(); ++index)
        discardStagedFile(staged[index]);
    // One flush for each directory, after all its moves.
    for (const std::wstring& directory : directories)
        flushDirectory(directory);
    committed = moved;
    return moved == staged.size();
}

void discardStagedFile(const StagedFile& staged) {
    closeKeptFile(staged);
    DeleteFileW(widen(staged.temporaryPath).c_str());
}

std::FILE* openFileForReading(const std::string& path) {
    return _wfopen(widen(path).c_str(), L"rb");
}

bool fileIdentity(const std::string& path, FileIdentity& identity) {
    // No access asked for: the file's attributes only, whoever has it open.
    HANDLE handle =
        CreateFileW(widen(path).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION information{};
    bool known = GetFileInformationByHandle(handle, &information) != 0;
    CloseHandle(handle);
    if (!known) return false;
    identity.volume = information.dwVolumeSerialNumber;
    identity.file =
        (static_cast<std::uint64_t>(information.nFileIndexHigh) << 32) | information.nFileIndexLow;
    return true;
}
