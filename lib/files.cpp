/*
 * Wraps filesystem access for the palette commands, taking paths as UTF-8 strings and turning
 * failures into one-line messages. Reading goes through the platform layer's open call. Output
 * checks come first: checkOutputDirectory, then outputOverwritesInput. saveOutputs then stages
 * every file before committing any of them.
 */
#include "files.h"

#include <cerrno>
#include <filesystem>
#include <map>
#include <system_error>
#include <utility>

#include "platform.h"

namespace fs = std::filesystem;

namespace {

// UTF-8 in, the platform's own path out (UTF-16 on Windows).
fs::path nativePath(const std::string& path) {
    return fs::u8path(path);
}

bool exists(const std::string& path) {
    std::error_code failure;
    // The error_code overload does not throw. A path that cannot be checked counts as not
    // existing.
    return fs::exists(nativePath(path), failure);
}

}  // namespace

std::string systemMessage(int errorNumber) {
    // Uses the generic category, so the message is the portable errno text.
    return std::error_code(errorNumber, std::generic_category()).message();
}

std::FILE* openForReading(const std::string& path, std::string& error) {
    std::FILE* file = openFileForReading(path);
    // The message is built from errno as the failed open left it.
    if (file == nullptr) error = "cannot open '" + path + "': " + systemMessage(errno);
    return file;
}

bool isDirectory(const std::string& path) {
    std::error_code failure;
    return fs::is_directory(nativePath(path), failure);
}

bool fileSize(const std::string& path, std::uint64_t& size, std::string& error) {
    std::error_code failure;
    // On failure, size holds the library's error value. Callers must test the return value before
    // using size.
    size = fs::file_size(nativePath(path), failure);
    if (failure) error = "cannot read '" + path + "': " + failure.message();
    return !failure;
}

std::string fileStem(const std::string& path) {
    // Only the last extension is dropped, so "dir/pal.tar.gz" gives "pal.tar".
    return nativePath(path).stem().u8string();
}

std::string asciiLowerCase(std::string name) {
    for (char& letter : name)
        if (letter >= 'A' && letter <= 'Z') letter = static_cast<char>(letter - 'A' + 'a');
    return name;
}

std::string joinPath(const std::string& directory, const std::string& name) {
    if (directory.empty()) return name;
    return (nativePath(directory) / nativePath(name)).u8string();
}

bool checkOutputDirectory(const std::string& directory, std::string& error) {
    if (directory.empty() || isDirectory(directory)) return true;
    error = "output directory '" + directory +
            (exists(directory) ? "' is not a directory" : "' does not exist");
    return false;
}

bool outputOverwritesInput(const std::vector<std::string>& outputs,
                           const std::vector<std::string>& inputs, std::string& error) {
    // Each name is looked up once, and the inputs only when some output is
    // there already (on Windows a file's identity is a costly question).
    using Key = std::pair<std::uint64_t, std::uint64_t>;
    std::vector<std::pair<Key, const std::string*>> existing;
    for (const std::string& output : outputs) {
        FileIdentity identity;
        if (fileIdentity(output, identity))
            existing.push_back({{identity.volume, identity.file}, &output});
    }
    if (existing.empty()) return false;
    std::map<Key, const std::string*> inputFiles;
    for (const std::string& input : inputs) {
        FileIdentity identity;
        if (fileIdentity(input, identity))
            inputFiles.insert({{identity.volume, identity.file}, &input});
    }
    // Scans in output order, so the first clashing output is reported.
    for (const auto& output : existing) {
        auto input = inputFiles.find(output.first);
        if (input != inputFiles.end()) {
            error = "'" + *output.second + "' would overwrite the input '";
            error += *input->second + "'";
            return true;
        }
    }
    return false;
}

bool saveOutputs(const std::vector<OutputFile>& outputs, std::string& error,
                 std::size_t* committed) {
    std::vector<FileToSave> files(outputs.size());
    for (std::size_t index = 0; index < outputs.size(); ++index)
        files[index] = {outputs[index].path, outputs[index].bytes.data(),
                        outputs[index].bytes.size()};
    std::vector<StagedFile> staged;
    std::size_t moved = 0;
    // Commit runs only when every file was staged. If staging fails, committed reports 0.
    bool saved = stageFiles(files, staged, error) && commitStagedFiles(staged, moved, error);
    if (committed != nullptr) *committed = moved;
    return saved;
}
