#include "base/utf8.h"

#include <gtest/gtest.h>

namespace lumetra {
namespace {

TEST(Utf8LossyTest, ReplacesEachMaximalInvalidSequence) {
  const std::string kR = "\xEF\xBF\xBD";
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain/caf\xC3\xA9.jpg", "plain/caf\xC3\xA9.jpg"},
      {"\xF0\x9F\x93\xB7", "\xF0\x9F\x93\xB7"},  // a four-byte character
      {"a\xFF"
       "b",
       "a" + kR + "b"},
      {"\xE2\x82", kR},  // a three-byte character cut short: one mark
      {"\xE2\x82x", kR + "x"},
      {"\xC0\xAF", kR + kR},                    // overlong form
      {"\xED\xA0\x80", kR + kR + kR},           // surrogate
      {"\xF4\x90\x80\x80", kR + kR + kR + kR},  // beyond U+10FFFF
  };
  for (const auto& c : cases) EXPECT_EQ(to_utf8_lossy(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace lumetra
