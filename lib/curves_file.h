// The tone curves file that palette-apply saves (--curves) and
// palette-unapply reads: a header line "frame,t1,...,t255", then one line
// per frame, its number from 1 and its curve's 255 thresholds (threshold k
// the smallest value that takes entry k or above).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

std::string curvesFileHeader();
// Appends a frame's line: its number, then its curve's 255 thresholds.
void appendCurveLine(std::string& text, std::size_t frameNumber, const std::uint32_t* thresholds);

// The file's curves, in frame order: each line's frame number must follow
// the one before, and its thresholds rise, from 0 to 65536. False with a
// one-line reason naming the file and the line.
bool readCurvesFile(const std::string& path, std::vector<std::vector<std::uint32_t>>& curves,
                    std::string& error);
