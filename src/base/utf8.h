// UTF-8 text helpers shared by the readers of outside text (PDF pages, text read in pictures, file
// paths): decoding with replacement, Unicode white space, counting characters. Pure functions, safe
// on any thread.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lumetra {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// Whether `c` has the Unicode White_Space property.
bool is_white_space(char32_t c);

// Decodes the character at the start of `text` and removes its bytes from `text`. An invalid or
// truncated sequence yields U+FFFD and consumes its longest valid-looking prefix (at least one
// byte). `text` must not be empty.
char32_t pop_code_point(std::string_view& text);

// Appends the UTF-8 form of `c` (which must be a Unicode scalar value) to `out`.
void append_utf8(std::string& out, char32_t c);

// `bytes` with every invalid UTF-8 sequence replaced by U+FFFD.
std::string utf8_lossy(std::string_view bytes);

// The bytes of `path` as UTF-8 text, invalid sequences replaced by U+FFFD: the form a path is
// stored and shown in.
std::string path_utf8(const std::filesystem::path& path);

// The number of characters (Unicode scalar values) of `text`; invalid sequences count as one each.
size_t count_characters(std::string_view text);

// `text` without the white space at either end.
std::string_view trim_white_space(std::string_view text);

// The words of `text`: its non-empty runs between white-space characters, in order.
std::vector<std::string_view> split_white_space(std::string_view text);

// The UTF-8 form of UTF-16 text; nothing when it holds an unpaired surrogate.
std::optional<std::string> utf16_to_utf8(std::u16string_view text);

// The lines of `text`, split at line feeds, each without a carriage return before its line feed;
// a last line without a line feed counts too.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace lumetra
