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

}  // namespace
}  // namespace lumetra
