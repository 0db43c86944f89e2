/*
 * Checks base64_encode and json_float against tables of inputs and their exact expected texts.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "base/base64.h"
#include "base/json_float.h"

namespace lumetra {
namespace {

TEST(Base64Test, RfcVectorsWithPadding) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {"\xff\xfe\xfd", "//79"},
  };
  for (const auto& [in, out] : cases) {
    // The last case has bytes above 0x7f: its 6-bit groups are 63, 63, 59 and 61, which give
    // "//79".
    EXPECT_EQ(base64_encode({reinterpret_cast<const uint8_t*>(in.data()), in.size()}), out) << in;
  }
}

// The text must be the shortest for a float: widened to double, 0.1f would print as
// 0.10000000149011612.
TEST(JsonFloatTest, ShortestTextThatReadsBackAndNullWhenNotFinite) {
  const std::pair<float, std::string> cases[] = {
      {0.1f, "0.1"},
      {0.72f, "0.72"},
      {3.22f, "3.22"},
      {1.0f / 3.0f, "0.33333334"},
      {3.4028235e38f, "3.4028235e+38"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {std::numeric_limits<float>::infinity(), "null"},
      {-std::numeric_limits<float>::infinity(), "null"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(json_float(value).dump(), text) << text;
}

}  // namespace
}  // namespace lumetra
