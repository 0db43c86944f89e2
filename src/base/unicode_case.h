// Unicode case and character classes over UTF-8 text, through ICU: the full lower-case mapping
// (context rules such as the final sigma, one character becoming several) and the alphanumeric
// test that query terms use.
//
// Thread contract: pure functions, safe on any thread.
#pragma once

#include <string>
#include <string_view>

namespace lumetra {

// `text` in lower case by the full Unicode mapping of the root locale: "ΟΔΟΣ" becomes "οδος"
// with a final "ς", U+0130 becomes "i" followed by U+0307. Invalid UTF-8 sequences become
// U+FFFD first.
std::string to_lower_full(std::string_view text);

// Whether `c` has the Alphabetic property or a numeric general category (Nd, Nl, No).
bool is_alphanumeric(char32_t c);

// Whether any character of `text` is alphanumeric.
bool has_alphanumeric(std::string_view text);

}  // namespace lumetra
