// Reading what ffmpeg writes on standard error: lines, numbers and the last message. ffmpeg's
// wording changes between versions, so every reader here is lenient. Pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/utf8.h"

namespace lumetra::video {

// The last line of `text` that is not empty after trimming white space, trimmed; empty when none.
std::string last_non_empty_line(std::string_view text);

// A decimal number as text: an optional sign, digits with an optional fraction and exponent, or
// "inf"/"nan"; nothing for anything else, including trailing characters.
std::optional<double> parse_decimal(std::string_view text);

}  // namespace lumetra::video
