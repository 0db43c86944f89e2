/*
 * Checks the sizing rule by itself, then the full path from a picture through prepare_image and
 * to_patches to the encoder's arrays. The pictures are built in memory with known colours, so
 * expected values can be worked out by hand. Padding, patch order, channel order and format
 * conversion are read straight from the flat output vectors.
 */
#include "embed/image_prep.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace lumetra::embed::image_prep {
namespace {

using imaging::Image;
using imaging::PixelFormat;

// Repeats `pixel` once per picture position, so its length must match the number of channels in
// `format`.
Image filled(uint32_t w, uint32_t h, PixelFormat format, std::vector<uint8_t> pixel) {
  Image image{w, h, format, {}};
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    image.pixels.insert(image.pixels.end(), pixel.begin(), pixel.end());
  }
  return image;
}

TEST(TargetSizeTest, SizesOfTheExamples) {
  struct Case {
    uint32_t w, h, budget;
    Size expected;
  };
  // The 10000 × 10 pair and its transpose reach the two branches where a side floors to 0. 1 × 1
  // shows that small pictures are enlarged, and 0 × 0 must match it because a zero side counts as
  // 1.
  const Case cases[] = {
      {4032, 3024, 140, {624, 480}}, {1920, 1080, 140, {720, 384}}, {100, 100, 140, {528, 528}},
      {1, 1, 140, {528, 528}},       {10000, 10, 140, {6720, 48}},  {10, 10000, 140, {48, 6720}},
      {4032, 3024, 280, {912, 672}}, {0, 0, 140, {528, 528}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(target_size(c.w, c.h, c.budget), c.expected) << c.w << "x" << c.h << " @" << c.budget;
  }
}

TEST(TargetSizeTest, NeverExceedsThePatchBudget) {
  // The sides sit on and next to multiples of 48, around 6720 (the longest side at 140 tokens, 48
  // × 140) and up to the largest 32-bit value, where rounding or narrow arithmetic would show.
  const uint32_t sides[] = {1,    2,    3,     7,        47,     48,      49,         97,   100,
                            479,  480,  481,   1000,     1079,   3024,    4032,       6719, 6720,
                            6721, 9999, 65535, 1u << 20, 123457, 3000017, 4294967295u};
  for (uint32_t budget : {140u, 280u}) {
    for (uint32_t w : sides) {
      for (uint32_t h : sides) {
        Size s = target_size(w, h, budget);
        SCOPED_TRACE(testing::Message() << w << "x" << h << " @" << budget);
        // An ASSERT ends the test at the first bad combination, and the trace above names it,
        // instead of reporting up to 1250 failures.
        ASSERT_LE(uint64_t{s.width / 16} * (s.height / 16), 9u * budget);
        ASSERT_EQ(s.width % 48, 0u);
        ASSERT_EQ(s.height % 48, 0u);
        ASSERT_GE(std::min(s.width, s.height), 48u);
      }
    }
  }
}

TEST(PrepareImageTest, PositionIdsFollowThePatchGrid) {
  // The aspect ratio of a 4032 × 3024 photo gives the same 624 × 480 grid: 39 × 30 patches.
  PreparedImage p = prepare_image(filled(1008, 756, PixelFormat::kRgb, {10, 20, 30}), 140);
  EXPECT_EQ(p.image_tokens, 130u);
  const Patches cut = to_patches(p);
  // The arrays have the budget's 9 × 140 = 1260 slots, although the picture fills 1170 of them.
  ASSERT_EQ(cut.position_ids.size(), 1260u * 2);
  ASSERT_EQ(cut.pixel_values.size(), 1260u * 768);
  EXPECT_THAT(std::vector<int64_t>(cut.position_ids.begin(), cut.position_ids.begin() + 6),
              testing::ElementsAre(0, 0, 1, 0, 2, 0));
  // Entries 38 and 39 straddle the end of the first patch row: column 38 of row 0, then column 0
  // of row 1.
  EXPECT_THAT(
      std::vector<int64_t>(cut.position_ids.begin() + 38 * 2, cut.position_ids.begin() + 40 * 2),
      testing::ElementsAre(38, 0, 0, 1));
  // The last real patch is 29 × 39 + 38 = 1169; the 90 slots after it must be padding.
  EXPECT_EQ(cut.position_ids[1169 * 2], 38);
  EXPECT_EQ(cut.position_ids[1169 * 2 + 1], 29);
  for (size_t i = 1170 * 2; i < cut.position_ids.size(); ++i) ASSERT_EQ(cut.position_ids[i], -1);
  for (size_t i = 1170 * 768; i < cut.pixel_values.size(); ++i) {
    ASSERT_EQ(cut.pixel_values[i], 0.0f);
  }
}

TEST(PrepareImageTest, PatchValuesRunOverRowsPixelsAndChannels) {
  // 528 × 528 is its own target size at 140 tokens, so the pixels reach the patches unchanged.
  Image image{528, 528, PixelFormat::kRgb, {}};
  for (uint32_t y = 0; y < 528; ++y) {
    for (uint32_t x = 0; x < 528; ++x) {
      // Red carries x and green carries y, so a value read back tells which pixel it came from.
      // The corner is 255 to check that the top of the range maps to exactly 1.
      image.pixels.push_back(x == 0 && y == 0 ? 255 : x % 256);
      image.pixels.push_back(y % 256);
      image.pixels.push_back(0);
    }
  }
  PreparedImage p = prepare_image(image, 140);
  EXPECT_EQ(p.image_tokens, 121u);
  const Patches cut = to_patches(p);
  EXPECT_EQ(cut.pixel_values[0], 1.0f);  // 255
  EXPECT_EQ(cut.pixel_values[2], 0.0f);
  EXPECT_EQ(cut.pixel_values[3], static_cast<float>(1 / 255.0));
  // Patch 34 is column 1 of patch row 1; its pixel (row 2, column 5) is image pixel (21, 18).
  const size_t at = 34 * 768 + (2 * 16 + 5) * 3;
  EXPECT_EQ(cut.pixel_values[at], static_cast<float>(21 / 255.0));
  EXPECT_EQ(cut.pixel_values[at + 1], static_cast<float>(18 / 255.0));
  EXPECT_EQ(cut.position_ids[34 * 2], 1);
  EXPECT_EQ(cut.position_ids[34 * 2 + 1], 1);
}

TEST(PrepareImageTest, OtherFormatsBecomeRgbWithoutAlpha) {
  struct Case {
    PixelFormat format;
    std::vector<uint8_t> pixel;
    uint8_t r, g, b;
  };
  // Alpha is 0 in the formats that have it, so blending or premultiplying by alpha would change
  // the expected colours.
  const Case cases[] = {{PixelFormat::kGray, {200}, 200, 200, 200},
                        {PixelFormat::kGrayAlpha, {90, 0}, 90, 90, 90},
                        {PixelFormat::kRgba, {1, 2, 3, 0}, 1, 2, 3}};
  for (const Case& c : cases) {
    // The 3 × 2 picture is enlarged to 672 × 432, but a single colour survives resampling
    // unchanged.
    const Patches cut = to_patches(prepare_image(filled(3, 2, c.format, c.pixel), 140));
    EXPECT_EQ(cut.pixel_values[0], static_cast<float>(c.r / 255.0));
    EXPECT_EQ(cut.pixel_values[1], static_cast<float>(c.g / 255.0));
    // Index 767 is the blue sample of the first patch's last pixel, so this also covers the end of
    // a patch.
    EXPECT_EQ(cut.pixel_values[767], static_cast<float>(c.b / 255.0));
  }
}

}  // namespace
}  // namespace lumetra::embed::image_prep
