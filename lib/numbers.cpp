/*
 * Turns digit strings into whole or decimal numbers, refusing signs, spaces and exponents before
 * converting.
 */
#include "numbers.h"

#include <algorithm>
#include <cstdlib>

bool parseWholeNumber(const std::string& text, std::uint64_t largest, std::uint64_t& number) {
    // Ten digits at most keep the value below 10^10, so the 64-bit sum cannot overflow before the
    // check against largest.
    if (text.empty() || text.size() > 10) return false;
    number = 0;
    for (char digit : text) {
        if (digit < '0' || digit > '9') return false;
        number = number * 10 + static_cast<std::uint64_t>(digit - '0');
    }
    return number <= largest;
}

bool parseDecimal(const std::string& text, double& number) {
    std::size_t points = std::count(text.begin(), text.end(), '.');
    bool digitsOnly = std::all_of(text.begin(), text.end(), [](char letter) {
        return letter == '.' || (letter >= '0' && letter <= '9');
    });
    if (text.empty() || points > 1 || !digitsOnly || text == ".") return false;
    number = std::strtod(text.c_str(), nullptr);
    return true;
}
