// BMP files built byte by byte: row order, the sizes a header may not claim, palette edges and
// the declared size that splits ffmpeg's stream of frames.
#include <gtest/gtest.h>

#include <cstring>

#include "imaging/decode.h"
#include "tests/support/bmp_file.h"

namespace lumetra::imaging {
namespace {

using test::put_le16;
using test::put_le32;
using test::two_by_two_bmp;

std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

TEST(DecodeBmpTest, ReadsRowsInEitherOrder) {
  const std::vector<uint8_t> expected = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  for (bool top_down : {false, true}) {
    const std::string bmp = two_by_two_bmp(top_down);
    auto decoded = decode_bytes(as_bytes(bmp));
    ASSERT_TRUE(decoded) << decoded.error().message();
    const Image& image = decoded->image;
    EXPECT_EQ(image.width, 2u);
    EXPECT_EQ(image.height, 2u);
    EXPECT_EQ(image.format, PixelFormat::kRgb);
    EXPECT_EQ(image.pixels, expected) << "top down: " << top_down;
  }
}

TEST(DecodeBmpTest, RefusesSizesThatDoNotFit) {
  const std::string good = two_by_two_bmp(false);
  auto with = [&](size_t at, uint32_t value, bool wide = true) {
    std::string b = good;
    wide ? put_le32(b, at, value) : put_le16(b, at, value);
    return b;
  };
  struct Case {
    const char* name;
    std::string bytes;
  };
  const Case cases[] = {
      {"empty", ""},
      {"not BMP", "PK" + good.substr(2)},
      {"header cut", good.substr(0, 30)},
      {"pixels cut", good.substr(0, good.size() - 1)},
      {"huge width", with(18, 0x7FFFFFFF)},
      {"huge height", with(22, 0x7FFFFFFF)},
      {"lowest height", with(22, 0x80000000)},
      {"no width", with(18, 0)},
      {"pixel offset past the end", with(10, 0xFFFFFFF0)},
      {"header size past the end", with(14, 0xFFFFFF00)},
      {"odd header size", with(14, 20)},
      {"run-length compressed", with(30, 1)},
      {"2 bits per pixel", with(28, 2, false)},
  };
  for (const Case& c : cases) {
    auto decoded = decode_bytes(as_bytes(c.bytes));
    ASSERT_FALSE(decoded) << c.name;
    EXPECT_EQ(decoded.error().kind(), AppError::Kind::kUnreadableImage) << c.name;
  }

  // An 8-bit picture whose pixels name a colour the palette lacks: those pixels are black.
  std::string pal = two_by_two_bmp(false);
  put_le16(pal, 28, 8);
  put_le32(pal, 46, 1);  // one palette entry
  put_le32(pal, 10, 58);
  pal.insert(54, std::string("\x10\x20\x30\0", 4));  // B, G, R
  auto decoded = decode_bytes(as_bytes(pal));
  ASSERT_TRUE(decoded) << decoded.error().message();
  // Rows of 4 bytes: the bottom one names entries 255 and 0, the top one 255 and 255.
  const std::vector<uint8_t> expected = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0x30, 0x20, 0x10};
  EXPECT_EQ(decoded->image.pixels, expected);
  // A palette said to hold more entries than its bit depth can name is read up to that depth's
  // count; this one's file is too short for 256 entries.
  put_le32(pal, 46, 257);
  decoded = decode_bytes(as_bytes(pal));
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().kind(), AppError::Kind::kUnreadableImage);
}

TEST(DecodeBmpTest, DeclaredSize) {
  EXPECT_EQ(bmp_declared_size(as_bytes(two_by_two_bmp(false))), 70u);
  EXPECT_EQ(bmp_declared_size(as_bytes("BM\x06")), std::nullopt);
  EXPECT_EQ(bmp_declared_size(as_bytes(std::string_view("BM\x06\0\0\0", 6))), 6u);
  EXPECT_EQ(bmp_declared_size(as_bytes(std::string_view("XM\x06\0\0\0", 6))), std::nullopt);
}

}  // namespace
}  // namespace lumetra::imaging
