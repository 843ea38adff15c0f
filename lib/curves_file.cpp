/*
 * Writes and reads the tone curves file, a comma-separated text with one line per frame holding
 * its 255 thresholds. The writer side is curvesFileHeader, then appendCurveLine once per frame,
 * with frames numbered from 1 and in order, because readCurvesFile accepts a line only when its
 * number is the next one expected. Reading loads the whole file into memory, then checks each line
 * field by field.
 */
#include "curves_file.h"

#include <cstdio>
#include <sstream>

#include "files.h"
#include "numbers.h"

namespace {

const int thresholdCount = 255;
// Far more than the lines of any run of frames hold.
const std::uint64_t largestFile = std::uint64_t{64} << 20;

}  // namespace

std::string curvesFileHeader() {
    std::string header = "frame";
    for (int entry = 1; entry <= thresholdCount; ++entry)
        header += ",t" + std::to_string(entry);
    return header + "\n";
}

// thresholds must point at 255 values. For example, frame 3 gives "3,v1,...,v255" and a newline,
// with no spaces.
void appendCurveLine(std::string& text, std::size_t frameNumber, const std::uint32_t* thresholds) {
    text += std::to_string(frameNumber);
    for (int index = 0; index < thresholdCount; ++index) {
        text += ',';
        text += std::to_string(thresholds[index]);
    }
    text += '\n';
}

bool readCurvesFile(const std::string& path, std::vector<std::vector<std::uint32_t>>& curves,
                    std::string& error) {
    // On failure, curves keeps the lines accepted before the bad one. An empty file succeeds with
    // no curves.
    curves.clear();
    std::uint64_t size = 0;
    if (!fileSize(path, size, error)) return false;
    if (size > largestFile) {
        error = "'" + path + "' is " + std::to_string(size) + " bytes, far more than curves take";
        return false;
    }
    std::FILE* file = openForReading(path, error);
    if (file == nullptr) return false;
    std::string text(static_cast<std::size_t>(size), '\0');
    const std::size_t got = std::fread(&text[0], 1, text.size(), file);
    std::fclose(file);
    // fread can return fewer bytes than the reported size, so the text is cut to what was actually
    // read.
    text.resize(got);
    std::istringstream lines(text);
    std::string line;
    long long lineNumber = 0;
    while (std::getline(lines, line)) {
        ++lineNumber;
        // Strips the CR of a CRLF line end, so files saved on Windows parse the same way.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // Blank lines are skipped anywhere. The header is recognised only on the first line, by
        // its "frame," start.
        if (line.empty() || (lineNumber == 1 && line.compare(0, 6, "frame,") == 0)) continue;
        const std::string where = "'" + path + "' line " + std::to_string(lineNumber);
        std::vector<std::uint32_t> thresholds;
        std::istringstream fields(line);
        std::string field;
        std::uint64_t frame = 0;
        // The frame number must be exactly one more than the curves read so far. The third data
        // line, for example, must start with "3,".
        if (!std::getline(fields, field, ',') || !parseWholeNumber(field, 1u << 30, frame) ||
            frame != curves.size() + 1) {
            error = where + " starts with '" + field.substr(0, 20) + "', not frame " +
                    std::to_string(curves.size() + 1);
            return false;
        }
        while (std::getline(fields, field, ',')) {
            std::uint64_t number = 0;
            // Each threshold must be in 0..65536 and no smaller than the one before it, so "5,4"
            // fails at the 4.
            if (!parseWholeNumber(field, 65536, number) ||
                (!thresholds.empty() && number < thresholds.back())) {
                error = where + ": '" + field.substr(0, 20) +
                        "' is not a threshold (0 to 65536, none below the one before)";
                return false;
            }
            thresholds.push_back(static_cast<std::uint32_t>(number));
        }
        if (thresholds.size() != static_cast<std::size_t>(thresholdCount)) {
            error = where + " holds " + std::to_string(thresholds.size()) + " thresholds, not 255";
            return false;
        }
        curves.push_back(thresholds);
    }
    return true;
}
