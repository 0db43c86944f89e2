#include "base/utf8.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

TEST(Utf8Test, LossyDecodingReplacesEachIllFormedPart) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  for (const Case& c : {
           Case{"", ""},
           Case{"Photos 2024", "Photos 2024"},
           Case{"Caf\xC3\xA9 \xF0\x9F\x93\xB7", "Caf\xC3\xA9 \xF0\x9F\x93\xB7"},  // kept as is
           Case{"Caf\xE9", "Caf\xEF\xBF\xBD"},                                  // Latin-1 byte
           Case{"a\xC0\xAF" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},              // overlong
           Case{"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},        // surrogate
           Case{"x\xE2\x82", "x\xEF\xBF\xBD"},  // truncated at the end: one replacement
           Case{"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
       }) {
    EXPECT_EQ(utf8_lossy(c.in), c.out);
  }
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
