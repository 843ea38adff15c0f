/*
 * Compares two palettes entry by entry. Each differing entry's sRGB colours are converted to Lab
 * and measured with CIEDE2000; the differences are counted, the largest and the mean are kept,
 * and, when any entry differs, B is tested as a reversal, red/blue swap or rotation of A.
 * comparePalettes must run first: comparisonLines turns its result into report lines, and
 * makeDifferencePicture draws both swatches above a gray strip built from its deltaE values.
 */
#include "compare.h"

#include <cmath>
#include <cstdio>

#include "colour.h"
#include "formats.h"

namespace {

const int bandHeight = 32;
const int pictureBands = 3;
// Gray levels of the difference strip: black for equal colours, 96 for differences at or below
// visibleDeltaE, and 160 to 255 scaled by how far deltaE rises above it.
const std::uint8_t equalLevel = 0;
const std::uint8_t invisibleLevel = 96;
const std::uint8_t visibleLevelLow = 160;
const std::uint8_t visibleLevelHigh = 255;
// Differences of this deltaE and more are drawn white.
const double saturatingDeltaE = 10.0;

bool sameColour(const Colour& first, const Colour& second) {
    return first.red == second.red && first.green == second.green && first.blue == second.blue;
}

Colour swapRedBlue(const Colour& colour) {
    return Colour{colour.blue, colour.green, colour.red};
}

// Whether B's entry k is A's entry source(k), with red and blue swapped
// when asked, for every entry.
template <typename Source>
bool holdsForEveryEntry(const Palette& a, const Palette& b, bool swap, Source source) {
    for (int entry = 0; entry < entryCount; ++entry) {
        Colour expected = a.colours[source(entry)];
        if (swap) expected = swapRedBlue(expected);
        if (!sameColour(b.colours[entry], expected)) return false;
    }
    return true;
}

// The smallest rotation taking A to B, +k (up) or -k (down), up preferred
// when both are 128; 0 when there is none.
int smallestRotation(const Palette& a, const Palette& b, bool swap) {
    // Distances rise from 1, so the first match is the smallest rotation; distance 0 is never
    // tried, so identical palettes give 0. At distance 128, +128 and -128 are the same rotation
    // and +128 is tried first.
    for (int distance = 1; distance <= entryCount / 2; ++distance) {
        for (int shift : {distance, -distance}) {
            auto source = [shift](int entry) {
                // The double modulo keeps a negative difference in range. Example: shift +3, entry
                // 1 gives (1-3)%256 = -2, +256 = 254, so B's entry 1 must be A's entry 254, and
                // B's entry 3 is A's entry 0.
                return ((entry - shift) % entryCount + entryCount) % entryCount;
            };
            if (holdsForEveryEntry(a, b, swap, source)) return shift;
        }
    }
    return 0;
}

PaletteRelations findRelations(const Palette& a, const Palette& b) {
    PaletteRelations relations;
    auto reversedSource = [](int entry) { return entryCount - 1 - entry; };
    auto sameSource = [](int entry) { return entry; };
    relations.reversed = holdsForEveryEntry(a, b, false, reversedSource);
    relations.swapped = holdsForEveryEntry(a, b, true, sameSource);
    relations.rotation = smallestRotation(a, b, false);
    // A combination is named only when no single rearrangement explains B:
    // for a gray A, swapping changes nothing and would add a second name.
    if (!relations.reversed && !relations.swapped && relations.rotation == 0) {
        relations.reversedSwapped = holdsForEveryEntry(a, b, true, reversedSource);
        relations.swappedRotation = smallestRotation(a, b, true);
    }
    return relations;
}

std::string formatted(const char* format, double value) {
    char text[64];
    // A text longer than 63 characters is cut off, since snprintf stops at the buffer's size.
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string rotationText(int rotation) {
    std::string count = std::to_string(std::abs(rotation));
    std::string entries = count + (std::abs(rotation) == 1 ? " entry" : " entries");
    if (rotation > 0)
        return "B is A rotated up by " + entries + ": B's entry " + count + " is A's entry 0";
    // Rotation -5 reads "B is A rotated down by 5 entries: B's entry 0 is A's entry 5".
    return "B is A rotated down by " + entries + ": B's entry 0 is A's entry " + count;
}

std::vector<std::string> relationLines(const PaletteRelations& relations) {
    std::vector<std::string> lines;
    const std::string prefix = "relation: ";
    if (relations.reversed)
        lines.push_back(prefix + "B is A reversed: B's entry k is A's entry 255-k\n");
    if (relations.swapped)
        lines.push_back(prefix + "B is A with red and blue swapped (the other byte order)\n");
    if (relations.rotation != 0) lines.push_back(prefix + rotationText(relations.rotation) + "\n");
    if (relations.reversedSwapped)
        lines.push_back(prefix +
                        "B is A reversed, with red and blue swapped: B's entry k is A's entry "
                        "255-k\n");
    if (relations.swappedRotation != 0)
        lines.push_back(prefix + rotationText(relations.swappedRotation) +
                        ", with red and blue swapped\n");
    // Keeps the relation section from being empty when no rearrangement matched.
    if (lines.empty()) lines.push_back(prefix + "none found\n");
    return lines;
}

std::uint8_t differenceLevel(bool coloursDiffer, double deltaE) {
    if (!coloursDiffer) return equalLevel;
    if (deltaE <= visibleDeltaE) return invisibleLevel;
    // Worked case with visibleDeltaE 1 and saturation at 10: deltaE 5.5 gives fraction 4.5/9 =
    // 0.5, so 160 + 0.5*95 = 207.5, rounded to 208; deltaE 10 or more gives fraction 1 and level
    // 255.
    double fraction = std::fmin(deltaE - visibleDeltaE, saturatingDeltaE - visibleDeltaE) /
                      (saturatingDeltaE - visibleDeltaE);
    return static_cast<std::uint8_t>(
        std::lround(visibleLevelLow + fraction * (visibleLevelHigh - visibleLevelLow)));
}

}  // namespace

PaletteComparison comparePalettes(const Palette& a, const Palette& b) {
    PaletteComparison comparison;
    double total = 0;
    for (int entry = 0; entry < entryCount; ++entry) {
        const Colour& first = a.colours[entry];
        const Colour& second = b.colours[entry];
        // Counted before the equal-colour skip, so a fourth-byte difference is tallied even in
        // entries whose colours match.
        if (entryBytes(a, entry)[3] != entryBytes(b, entry)[3]) ++comparison.fourthByteDifferences;
        // Equal entries keep deltaE 0 and skip the Lab conversion.
        if (sameColour(first, second)) continue;
        double deltaE = ciede2000(labFromSrgb(first), labFromSrgb(second));
        comparison.deltaE[entry] = deltaE;
        total += deltaE;
        ++comparison.differingEntries;
        if (deltaE > visibleDeltaE) ++comparison.visiblyDifferingEntries;
        // The largestEntry < 0 test records the first differing entry even if its deltaE is 0; the
        // strict > keeps the earliest entry on ties.
        if (comparison.largestEntry < 0 || deltaE > comparison.largestDeltaE) {
            comparison.largestEntry = entry;
            comparison.largestDeltaE = deltaE;
        }
    }
    // Divides by every entry, so equal entries pull the mean toward 0.
    comparison.meanDeltaE = total / entryCount;
    // Skipped for identical palettes, so their relations stay all false and 0.
    if (comparison.differingEntries > 0) comparison.relations = findRelations(a, b);
    return comparison;
}

std::vector<std::string> comparisonLines(const PaletteComparison& comparison) {
    bool identical = comparison.differingEntries == 0;
    std::vector<std::string> lines;
    lines.push_back(std::string("colours: ") + (identical ? "identical" : "different") + "\n");
    lines.push_back("entries differing: " + std::to_string(comparison.differingEntries) + " of " +
                    std::to_string(entryCount) + "\n");
    std::string largest = "largest delta E00: " + formatted("%.4f", comparison.largestDeltaE);
    // When identical, largestEntry is still -1 and is left out; the value prints as 0.0000.
    if (!identical) largest += " at entry " + std::to_string(comparison.largestEntry);
    lines.push_back(largest + "\n");
    lines.push_back("mean delta E00: " + formatted("%.4f", comparison.meanDeltaE) + "\n");
    lines.push_back(
        "entries differing visibly: " + std::to_string(comparison.visiblyDifferingEntries) +
        " (delta E00 above " + formatted("%.0f", visibleDeltaE) + ")\n");
    lines.push_back(comparison.fourthByteDifferences == 0
                        ? std::string("fourth byte: the same in every entry\n")
                        : "fourth byte: differs in " +
                              std::to_string(comparison.fourthByteDifferences) +
                              (comparison.fourthByteDifferences == 1 ? " entry" : " entries") +
                              " (not a colour, not counted)\n");
    if (!identical) {
        for (const std::string& line : relationLines(comparison.relations))
            lines.push_back(line);
    }
    return lines;
}

bool makeDifferencePicture(const Palette& a, const Palette& b, const PaletteComparison& comparison,
                           std::vector<std::uint8_t>& png) {
    std::vector<std::uint8_t> pixels = swatchPixels(a, bandHeight);
    std::vector<std::uint8_t> second = swatchPixels(b, bandHeight);
    // B's swatch rows follow A's, and the strip's rows follow both. Each row is entryCount pixels
    // of 3 bytes, matching the width passed to encodePng.
    pixels.insert(pixels.end(), second.begin(), second.end());
    std::vector<std::uint8_t> strip(static_cast<std::size_t>(entryCount) * 3);
    for (int entry = 0; entry < entryCount; ++entry) {
        std::uint8_t level = differenceLevel(!sameColour(a.colours[entry], b.colours[entry]),
                                             comparison.deltaE[entry]);
        for (int channel = 0; channel < 3; ++channel)
            strip[static_cast<std::size_t>(entry) * 3 + channel] = level;
    }
    for (int row = 0; row < bandHeight; ++row)
        pixels.insert(pixels.end(), strip.begin(), strip.end());
    // Height is pictureBands * bandHeight = 96 rows: A, B, then the strip.
    return encodePng(pixels.data(), entryCount, pictureBands * bandHeight, png);
}
