#include "base/utf8.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

TEST(Utf8Test, InvalidSequencesBecomeReplacementCharacters) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},              // truncated 3-byte sequence: one replacement
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},  // overlong form: each byte replaced
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const Case& c : cases) EXPECT_EQ(to_utf8_lossy(c.in), c.out) << c.in;
}

TEST(Utf8Test, WordsSplitAtUnicodeWhiteSpace) {
  // U+00A0 no-break space, U+2003 em space, U+3000 ideographic space; U+200B is not white space.
  std::string text =
      " one\ttwo\xC2\xA0three\xE2\x80\x83"
      "four\xE3\x80\x80"
      "five\xE2\x80\x8Bsix \n";
  std::vector<std::string_view> want = {"one", "two", "three", "four", "five\xE2\x80\x8Bsix"};
  EXPECT_EQ(split_white_space(text), want);
  EXPECT_TRUE(split_white_space(" \n ").empty());
  EXPECT_EQ(trim_white_space("\xC2\xA0 a b\xE2\x80\x83"), "a b");
  EXPECT_EQ(trim_white_space("  "), "");
  EXPECT_EQ(count_characters("caf\xC3\xA9 \xF0\x9F\x98\x80"), 6u);
}

TEST(Utf8Test, Utf16DecodingRefusesUnpairedSurrogates) {
  EXPECT_EQ(utf16_to_utf8(u"caf\u00e9 \U0001D400"), "caf\xC3\xA9 \xF0\x9D\x90\x80");
  const char16_t lone_high[] = {u'a', 0xD835, u'b'};
  const char16_t lone_low[] = {0xDC00};
  EXPECT_EQ(utf16_to_utf8(std::u16string_view(lone_high, 3)), std::nullopt);
  EXPECT_EQ(utf16_to_utf8(std::u16string_view(lone_low, 1)), std::nullopt);
}

}  // namespace
}  // namespace lumetra
