/*
 * Reads settings from SIMSDK_-prefixed environment variables as numbers or text, gives
 * steady-clock milliseconds, and appends printf-formatted lines to the shared log file, with one
 * mutex serializing the writers within a process.
 */
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "sim.h"

namespace {
std::mutex logMutex;

const char* setting(const char* name) {
    std::string variable = std::string("SIMSDK_") + name;
    return std::getenv(variable.c_str());
}
}  // namespace

long long settingNumber(const char* name, long long fallback) {
    const char* text = setting(name);
    if (text == nullptr || *text == '\0') return fallback;
    char* end = nullptr;
    // Base 0 lets strtoll read 0x-prefixed hex as well as decimal; a leading 0 is read as octal.
    long long value = std::strtoll(text, &end, 0);
    // Any trailing text rejects the whole value, so 40ms gives the fallback, not 40.
    return *end == '\0' ? value : fallback;
}

std::string settingText(const char* name, const char* fallback) {
    const char* text = setting(name);
    return text != nullptr ? std::string(text) : std::string(fallback);
}

long long steadyMilliseconds() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// printf-style, so that log lines read like the formats that write them.
void logLine(const char* format, ...) {  // NOLINT(cert-dcl50-cpp)
    const char* path = setting("LOG");
    // An unset or empty SIMSDK_LOG turns logging off before the mutex is taken.
    if (path == nullptr || *path == '\0') return;
    std::lock_guard<std::mutex> lock(logMutex);
    // Opened per line: both libraries append to the same file.
    std::FILE* log = std::fopen(path, "ab");
    if (log == nullptr) return;
    va_list arguments;
    va_start(arguments, format);
    std::vfprintf(log, format, arguments);
    va_end(arguments);
    std::fputc('\n', log);
    std::fclose(log);
}
