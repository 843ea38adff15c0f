// Numbers read from option and rule texts, digits only, so that locale,
// signs and exponents play no part.
#pragma once

#include <cstdint>
#include <string>

// A whole number from 0 to largest, digits only. Ten digits fit in 64 bits
// (a long is 32 bits wide on Windows).
bool parseWholeNumber(const std::string& text, std::uint64_t largest, std::uint64_t& number);
// Digits with at most one decimal point.
bool parseDecimal(const std::string& text, double& number);
