/*
 * Lower-cases UTF-8 text and classifies its characters with ICU. Lower-casing goes from UTF-8 to
 * UTF-16, through ICU and back, while the alphanumeric tests work on single code points. No state
 * is kept between calls.
 */
#include "base/unicode_case.h"

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utypes.h>

#include "base/utf8.h"

namespace lumetra {

namespace {

// ICU's UTF-16 form of `text`, invalid sequences replaced by U+FFFD.
std::u16string to_utf16(std::string_view text) {
  const std::string valid = utf8_lossy(text);
  std::u16string out;
  // UTF-8 never takes fewer bytes than UTF-16 takes units, so this capacity is enough.
  out.reserve(valid.size());
  std::string_view rest = valid;
  while (!rest.empty()) {
    const char32_t c = pop_code_point(rest);
    if (c < 0x10000) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      // Code points above U+FFFF become a surrogate pair: U+1F600 leaves 0xF600, whose upper bits
      // 0x3D give 0xD83D and whose lower ten bits 0x200 give 0xDE00.
      out.push_back(static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
    }
  }
  return out;
}

}  // namespace

std::string to_lower_full(std::string_view text) {
  const std::u16string source = to_utf16(text);
  if (source.empty()) return {};
  // Lower-casing can grow the text (U+0130 takes two units); one retry with ICU's size suffices.
  std::u16string lowered(source.size() + 8, u'\0');
  for (int attempt = 0; attempt < 2; ++attempt) {
    UErrorCode status = U_ZERO_ERROR;
    const int32_t n =
        u_strToLower(reinterpret_cast<UChar*>(lowered.data()), static_cast<int32_t>(lowered.size()),
                     reinterpret_cast<const UChar*>(source.data()),
                     static_cast<int32_t>(source.size()), "", &status);
    if (status == U_BUFFER_OVERFLOW_ERROR) {
      // On overflow n is the full length needed, so the second attempt fits exactly. The missing
      // room for a terminator is only a warning to ICU, not a failure.
      lowered.assign(static_cast<size_t>(n), u'\0');
      continue;
    }
    if (U_FAILURE(status)) break;
    lowered.resize(static_cast<size_t>(n));
    // ICU only ever writes valid UTF-16 from valid input.
    return utf16_to_utf8(lowered).value_or(std::string());
  }
  // If ICU fails, the text keeps its case but is still valid UTF-8.
  return utf8_lossy(text);
}

bool is_alphanumeric(char32_t c) {
  const auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  const int8_t type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

bool has_alphanumeric(std::string_view text) {
  // pop_code_point shortens the local view, which moves the loop forward.
  while (!text.empty()) {
    if (is_alphanumeric(pop_code_point(text))) return true;
  }
  return false;
}

}  // namespace lumetra
