/*
 * Converts between UTF-8, UTF-16 and code points, and trims, counts and splits text. The UTF-8
 * readers that need whole characters loop over pop_code_point, which consumes at least one byte
 * per call, so each loop ends even on malformed input. Trimming and splitting return views into
 * the caller's bytes, which must outlive them; the conversions build new strings through
 * append_utf8.
 */
#include "base/utf8.h"

namespace lumetra {

bool is_white_space(char32_t c) {
  switch (c) {
    case 0x09:
    case 0x0A:
    case 0x0B:
    case 0x0C:
    case 0x0D:
    case 0x20:
    case 0x85:
    case 0xA0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000:
      return true;
    default:
      // U+200B, the zero-width space, lies just past this range and so counts as text.
      return c >= 0x2000 && c <= 0x200A;
  }
}

char32_t pop_code_point(std::string_view& text) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) {
    text.remove_prefix(1);
    return lead;
  }
  size_t length = 0;
  char32_t c = 0;
  // The second byte's allowed range excludes overlong forms and surrogates.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
    c = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    c = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    c = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    // A stray continuation byte (0x80 to 0xBF), 0xC0, 0xC1 or anything above 0xF4 cannot start a
    // character, so it is dropped alone.
    text.remove_prefix(1);
    return kReplacementCharacter;
  }
  for (size_t i = 1; i < length; ++i) {
    // Only the i bytes accepted so far are consumed; the offending byte stays to be decoded as a
    // possible lead. E2 82 78 gives one replacement, then "x".
    if (i >= text.size() || byte(i) < low || byte(i) > high) {
      text.remove_prefix(i);
      return kReplacementCharacter;
    }
    c = (c << 6) | (byte(i) & 0x3F);
    // The narrowed range applies to the second byte alone; later ones may be any continuation
    // byte.
    low = 0x80;
    high = 0xBF;
  }
  text.remove_prefix(length);
  return c;
}

void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    // U+00E9 splits into 3 and 0x29, giving C3 A9.
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  // Only a first guess: a single invalid byte grows to the three bytes of U+FFFD.
  out.reserve(bytes.size());
  while (!bytes.empty()) append_utf8(out, pop_code_point(bytes));
  return out;
}

std::string path_utf8(const std::filesystem::path& path) { return utf8_lossy(path.native()); }

size_t count_characters(std::string_view text) {
  size_t n = 0;
  while (!text.empty()) {
    pop_code_point(text);
    ++n;
  }
  return n;
}

std::string_view trim_white_space(std::string_view text) {
  std::string_view rest = text;
  while (!rest.empty()) {
    std::string_view after = rest;
    if (!is_white_space(pop_code_point(after))) break;
    rest = after;
  }
  // From the end: find where the last non-space character ends.
  size_t end = 0;
  for (std::string_view scan = rest; !scan.empty();) {
    bool space = is_white_space(pop_code_point(scan));
    if (!space) end = rest.size() - scan.size();
  }
  return rest.substr(0, end);
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  size_t word_start = std::string_view::npos;
  std::string_view scan = text;
  while (!scan.empty()) {
    // Taken before the pop, so it is the offset where this character starts.
    size_t at = text.size() - scan.size();
    bool space = is_white_space(pop_code_point(scan));
    if (space && word_start != std::string_view::npos) {
      words.push_back(text.substr(word_start, at - word_start));
      word_start = std::string_view::npos;
    } else if (!space && word_start == std::string_view::npos) {
      word_start = at;
    }
  }
  if (word_start != std::string_view::npos) words.push_back(text.substr(word_start));
  return words;
}

std::optional<std::string> utf16_to_utf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 >= text.size() || text[i + 1] < 0xDC00 || text[i + 1] > 0xDFFF) return std::nullopt;
      // D83D DCF7 gives 0x10000 + 0xF400 + 0xF7 = U+1F4F7.
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    append_utf8(out, c);
  }
  return out;
}

std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    // Text ending in a line feed leaves through the loop condition instead, so "a\n" yields one
    // line, without an empty one after it.
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

}  // namespace lumetra
