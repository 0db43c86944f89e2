/*
 * Feeds the decoder small pictures built in memory, first as they are and then with single header
 * fields overwritten or bytes cut off. The damaged ones start from a picture that decodes, so each
 * refusal comes from the one change made.
 */
#include "video/bmp.h"

#include <gtest/gtest.h>

#include <cstring>

#include "tests/support/bmp_file.h"

namespace lumetra::video {
namespace {

using test::put_le16;
using test::put_le32;
using test::two_by_two_bmp;

TEST(DecodeBmpTest, ReadsRowsInEitherOrder) {
  // Red and green above blue and white: four different colours, so swapped rows, columns or
  // channels would show.
  const std::vector<uint8_t> expected = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  for (bool top_down : {false, true}) {
    auto image = decode_bmp(two_by_two_bmp(top_down));
    ASSERT_TRUE(image) << image.error();
    EXPECT_EQ(image->width, 2u);
    EXPECT_EQ(image->height, 2u);
    EXPECT_EQ(image->format, imaging::PixelFormat::kRgb);
    EXPECT_EQ(image->pixels, expected) << "top down: " << top_down;
  }
}

TEST(DecodeBmpTest, RefusesSizesThatDoNotFit) {
  const std::string good = two_by_two_bmp(false);
  // Overwrites one little-endian field: 4 bytes, or 2 when `wide` is false, as for the bit depth
  // at 28.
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
    auto image = decode_bmp(c.bytes);
    EXPECT_FALSE(image) << c.name;
  }

  // An 8-bit picture whose pixels name a colour the palette lacks.
  std::string pal = two_by_two_bmp(false);
  // The fields are set before the insertion, while the header is in place. The 4 new bytes at 54
  // are the single palette entry, which moves the pixels to 58. The old colour bytes now serve as
  // indices, and those above 0 have no entry.
  put_le16(pal, 28, 8);
  put_le32(pal, 46, 1);  // one palette entry
  put_le32(pal, 10, 58);
  pal.insert(54, std::string(4, '\0'));
  auto image = decode_bmp(pal);
  ASSERT_FALSE(image);
  EXPECT_EQ(image.error(), "BMP palette index out of range");
  // 8 bits can name 256 colours, so 257 is one too many.
  put_le32(pal, 46, 257);
  EXPECT_EQ(decode_bmp(pal).error(), "BMP palette larger than its bit depth");
}

TEST(DecodeBmpTest, DeclaredSize) {
  // 14 + 40 header bytes and two rows of 8 bytes, 6 used and 2 padding, make 70.
  EXPECT_EQ(bmp_declared_size(two_by_two_bmp(false)), 70u);
  EXPECT_EQ(bmp_declared_size("BM\x06"), std::nullopt);
  // The explicit length keeps the zero bytes, at which a plain literal would end.
  EXPECT_EQ(bmp_declared_size(std::string("BM\x06\0\0\0", 6)), 6u);
  EXPECT_EQ(bmp_declared_size(std::string("XM\x06\0\0\0", 6)), std::nullopt);
}

}  // namespace
}  // namespace lumetra::video
