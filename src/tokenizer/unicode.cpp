/*
 * Works on UTF-8 one code point at a time: decode turns bytes into a code point and a length, and
 * the validity check, the repair and the lowercasing advance by that length. The pair of U+FFFD
 * with length 1 is the shared signal for a bad byte, so decode and its callers must agree on it.
 * The character classes test ASCII by hand and ask utf8proc's category tables for the rest, while
 * normalisation hands the whole text to utf8proc.
 */
#include "tokenizer/unicode.h"

#include "base/c_handle.h"
#include "base/utf8.h"

#include <cstdlib>

#include <utf8proc.h>

namespace lumetra::tokenizer::unicode {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_continuation(unsigned char b) { return (b & 0xC0) == 0x80; }

utf8proc_category_t category(char32_t cp) {
  return utf8proc_category(static_cast<utf8proc_int32_t>(cp));
}

}  // namespace

// Collects six payload bits per continuation byte after the lead byte. For E2 82 AC, cp goes 0x2,
// 0x82, 0x20AC, and the length is 3. Every failure consumes just one byte, so the length is never
// zero and loops over it always end.
Decoded decode(std::string_view text, size_t pos) {
  const auto b0 = static_cast<unsigned char>(text[pos]);
  if (b0 < 0x80) return {b0, 1};
  size_t length;
  char32_t cp;
  char32_t min;
  // C0 and C1 are left out because they could only start overlong forms, and F5 and above because
  // they would exceed U+10FFFF.
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    length = 2, cp = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    length = 3, cp = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    length = 4, cp = b0 & 0x07, min = 0x10000;
  } else {
    return {kReplacement, 1};
  }
  // Subtracting is sound because pos is below text.size(); this check must precede the loop, which
  // reads up to length - 1 bytes ahead.
  if (text.size() - pos < length) return {kReplacement, 1};
  for (size_t i = 1; i < length; ++i) {
    const auto b = static_cast<unsigned char>(text[pos + i]);
    // Skipping only the lead byte keeps what follows: E2 41 yields U+FFFD and then 'A'.
    if (!is_continuation(b)) return {kReplacement, 1};
    cp = (cp << 6) | (b & 0x3F);
  }
  // The lead byte alone can't rule these out: E0 80 80 gives 0, below min 0x800, and F4 90 80 80
  // gives 0x110000.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {kReplacement, 1};
  return {cp, length};
}

bool is_valid_utf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const Decoded d = decode(text, pos);
    // A genuine U+FFFD takes three bytes; the replacement for a bad byte takes one.
    if (d.code_point == kReplacement && d.length == 1) return false;
    pos += d.length;
  }
  return true;
}

std::string repair_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 8);
  for (size_t pos = 0; pos < text.size();) {
    const Decoded d = decode(text, pos);
    if (d.code_point == kReplacement && d.length == 1) {
      // One bad byte grows to three here, so the output can outgrow the reserved size; the string
      // then reallocates.
      append_utf8(out, kReplacement);
    } else {
      out.append(text.substr(pos, d.length));
    }
    pos += d.length;
  }
  return out;
}

// Does not check cp: the caller must pass a value up to U+10FFFF that is not a surrogate, or the
// bytes are not well-formed UTF-8.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

bool is_whitespace(char32_t cp) { return is_white_space(cp); }

bool is_letter(char32_t cp) {
  // Setting bit 0x20 maps 'A'-'Z' onto 'a'-'z'; the neighbours '@' and '[' become 0x60 and 0x7B,
  // just outside the range.
  if (cp < 0x80) return (cp | 0x20) >= 'a' && (cp | 0x20) <= 'z';
  switch (category(cp)) {
    case UTF8PROC_CATEGORY_LU:
    case UTF8PROC_CATEGORY_LL:
    case UTF8PROC_CATEGORY_LT:
    case UTF8PROC_CATEGORY_LM:
    case UTF8PROC_CATEGORY_LO:
      return true;
    default:
      return false;
  }
}

bool is_number(char32_t cp) {
  if (cp < 0x80) return cp >= '0' && cp <= '9';
  switch (category(cp)) {
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_NL:
    case UTF8PROC_CATEGORY_NO:
      return true;
    default:
      return false;
  }
}

// Narrower than is_number: U+00BD (one half) is a number but not a word character. Marks count, so
// a decomposed accent stays in its word.
bool is_word_char(char32_t cp) {
  if (cp < 0x80) return is_letter(cp) || (cp >= '0' && cp <= '9') || cp == '_';
  if (is_letter(cp)) return true;
  switch (category(cp)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_MC:
    case UTF8PROC_CATEGORY_ME:
    case UTF8PROC_CATEGORY_ND:
    case UTF8PROC_CATEGORY_PC:
      return true;
    default:
      return false;
  }
}

std::string normalize(std::string_view text, Form form) {
  int options = UTF8PROC_STABLE;
  switch (form) {
    case Form::kNfc:
      options |= UTF8PROC_COMPOSE;
      break;
    case Form::kNfd:
      options |= UTF8PROC_DECOMPOSE;
      break;
    case Form::kNfkc:
      options |= UTF8PROC_COMPOSE | UTF8PROC_COMPAT;
      break;
    case Form::kNfkd:
      options |= UTF8PROC_DECOMPOSE | UTF8PROC_COMPAT;
      break;
  }
  utf8proc_uint8_t* raw = nullptr;
  const utf8proc_ssize_t n = utf8proc_map(reinterpret_cast<const utf8proc_uint8_t*>(text.data()),
                                          static_cast<utf8proc_ssize_t>(text.size()), &raw,
                                          static_cast<utf8proc_option_t>(options));
  // utf8proc_map allocates the result with malloc, so it must be released with free, after the
  // copy below.
  CHandle<utf8proc_uint8_t, &std::free> owned(raw);
  // The input is well-formed, so the only failure left is running out of memory.
  if (n < 0) throw std::bad_alloc();
  return std::string(reinterpret_cast<const char*>(owned.get()), static_cast<size_t>(n));
}

std::string lowercase(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const auto b = static_cast<unsigned char>(text[pos]);
    if (b < 0x80) {
      out.push_back(static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b));
      ++pos;
      continue;
    }
    const Decoded d = decode(text, pos);
    // The mapping is one code point to one, but the byte length may change: the Kelvin sign U+212A
    // takes three bytes and becomes a one-byte 'k'.
    append_utf8(
        out, static_cast<char32_t>(utf8proc_tolower(static_cast<utf8proc_int32_t>(d.code_point))));
    pos += d.length;
  }
  return out;
}

}  // namespace lumetra::tokenizer::unicode
