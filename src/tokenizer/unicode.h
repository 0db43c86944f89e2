// The Unicode helpers of the tokenizer: UTF-8 decoding and repair, the character classes its
// splitting rules use, case folding and the four normalisation forms (through utf8proc).
// Plain functions without state; safe to call from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace lumetra::tokenizer::unicode {

// A decoded code point and the number of bytes it took. Invalid input decodes as U+FFFD
// taking one byte.
struct Decoded {
  char32_t code_point;
  size_t length;
};
// Decodes the code point starting at `text[pos]`; `pos` must be below text.size().
Decoded decode(std::string_view text, size_t pos);
// Whether `text` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view text);
// `text` with every byte that is not part of a well-formed sequence replaced by U+FFFD.
std::string repair_utf8(std::string_view text);
// Appends the UTF-8 form of `cp` to `out`.
void append_utf8(std::string& out, char32_t cp);

// The White_Space property.
bool is_whitespace(char32_t cp);
// Letters (general categories L*).
bool is_letter(char32_t cp);
// Numbers (general categories N*).
bool is_number(char32_t cp);
// Characters of words: letters, marks, decimal digits and connector punctuation such as '_'.
bool is_word_char(char32_t cp);

enum class Form { kNfc, kNfd, kNfkc, kNfkd };
// `text` (well-formed UTF-8) in normalisation form `form`.
std::string normalize(std::string_view text, Form form);
// `text` (well-formed UTF-8) with every code point lowercased.
std::string lowercase(std::string_view text);

}  // namespace lumetra::tokenizer::unicode
