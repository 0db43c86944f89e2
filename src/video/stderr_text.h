// Reading the numbers ffmpeg writes on standard error. ffmpeg's wording changes between versions,
// so every reader here is lenient. Pure functions.
#pragma once

#include <optional>
#include <string_view>

namespace lumetra::video {

// A decimal number as text: an optional sign, digits with an optional fraction and exponent, or
// "inf"/"nan"; nothing for anything else, including trailing characters.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace lumetra::video
