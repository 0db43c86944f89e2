/*
 * Checks lower-casing and the alphanumeric test against tables of inputs and expected results.
 */
#include "base/unicode_case.h"

#include <gtest/gtest.h>

#include <string>

namespace lumetra {
namespace {

TEST(UnicodeCase, LowersByTheFullMapping) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"", ""},
      {"Anna SMITH", "anna smith"},
      {"ΟΔΟΣ ΣΑ", "οδος σα"},               // final sigma at a word's end only
      {"\u0130stanbul", "i\u0307stanbul"},  // one character becomes two
      {"ÄÖÜ ẞ", "äöü ß"},
      {"a\xFF"
       "B",
       "a\uFFFD"
       "b"},  // invalid bytes become U+FFFD
  };
  for (const Case& c : cases) EXPECT_EQ(to_lower_full(c.in), c.out) << c.in;
}

TEST(UnicodeCase, AlphanumericIsAlphabeticOrNumeric) {
  struct Case {
    std::string text;
    bool alnum;
  };
  // Single characters reach is_alphanumeric through has_alphanumeric; "--x--" shows that one match
  // is enough.
  const Case cases[] = {
      {"-", false}, {"&", false}, {"…!?", false},  {"", false},
      {"a", true},  {"é", true},  {"7", true},     {"Ⅻ", true},  // Nl
      {"½", true},  {"漢", true}, {"--x--", true},
  };
  for (const Case& c : cases) EXPECT_EQ(has_alphanumeric(c.text), c.alnum) << c.text;
}

}  // namespace
}  // namespace lumetra
