#include "imaging/resample.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <numeric>
#include <random>

namespace lumetra::imaging {
namespace {

Image filled(uint32_t w, uint32_t h, PixelFormat format, std::vector<uint8_t> pixel) {
  Image image{w, h, format, {}};
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    image.pixels.insert(image.pixels.end(), pixel.begin(), pixel.end());
  }
  return image;
}

Image gray_row(std::vector<uint8_t> values) {
  return Image{static_cast<uint32_t>(values.size()), 1, PixelFormat::kGray, std::move(values)};
}

TEST(FitWithinTest, OneSideMeetsTheBox) {
  struct Case {
    Size in;
    uint32_t box;
    Size out;
  } cases[] = {
      {{4000, 3000}, 360, {360, 270}}, {{1000, 4000}, 360, {90, 360}},
      {{100, 50}, 360, {360, 180}},    {{10000, 1}, 360, {360, 1}},
      {{1, 1}, 360, {360, 360}},       {{6000, 4000}, 2560, {2560, 1707}},
      {{4000, 3001}, 360, {360, 270}}, {{720, 1}, 360, {360, 1}},
      {{0, 10}, 360, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_within(c.in, c.box), c.out) << c.in.width << "x" << c.in.height;
  }
}

TEST(ResizeAreaTest, ShrinkingAveragesTheCoveredPixels) {
  struct Case {
    std::vector<uint8_t> in;
    uint32_t width;
    std::vector<uint8_t> out;
  } cases[] = {
      {{0, 100, 200, 255}, 2, {50, 228}},  // whole pixels: (200 + 255) / 2 = 227.5
      {{0, 90, 180}, 2, {30, 150}},        // half of the middle pixel each
      {{10, 20, 30, 40, 50, 60}, 1, {35}},
      {{0, 100}, 4, {0, 25, 75, 100}},  // enlarging: bilinear between centres
      {{7, 9, 11}, 3, {7, 9, 11}},      // same size: a copy
  };
  for (const auto& c : cases) {
    Image out = resize_area(gray_row(c.in), {c.width, 1});
    EXPECT_EQ(out.pixels, c.out);
  }
}

TEST(ResizeAreaTest, KeepsTheMeanColourAndTheFormat) {
  std::mt19937 random(3);
  Image image{123, 77, PixelFormat::kRgba, std::vector<uint8_t>(123 * 77 * 4)};
  for (auto& v : image.pixels) v = static_cast<uint8_t>(random());
  auto mean = [](const Image& im, size_t channel) {
    double sum = 0;
    for (size_t i = channel; i < im.pixels.size(); i += im.channels()) sum += im.pixels[i];
    return sum / (static_cast<double>(im.width) * im.height);
  };
  for (Size target : {Size{40, 25}, Size{17, 77}, Size{123, 9}}) {
    Image out = resize_area(image, target);
    ASSERT_EQ(out.size(), target);
    ASSERT_EQ(out.format, PixelFormat::kRgba);
    for (size_t c = 0; c < 4; ++c) EXPECT_NEAR(mean(out, c), mean(image, c), 0.6);
  }
}

TEST(ResizeTriangleTest, KeepsEveryChannelOfAnyFormat) {
  // Grey with alpha: a flat picture stays flat in each channel, whatever the reduction.
  Image flat{50, 30, PixelFormat::kGrayAlpha, {}};
  for (int i = 0; i < 50 * 30; ++i) flat.pixels.insert(flat.pixels.end(), {200, 40});
  Image small = resize_triangle(flat, {16, 16});
  EXPECT_EQ(small.format, PixelFormat::kGrayAlpha);
  ASSERT_EQ(small.pixels.size(), 16u * 16 * 2);
  for (size_t i = 0; i < small.pixels.size(); i += 2) {
    ASSERT_EQ(small.pixels[i], 200) << i;
    ASSERT_EQ(small.pixels[i + 1], 40) << i;
  }
  EXPECT_EQ(resize_triangle(Image{}, {4, 4}).pixels, std::vector<uint8_t>(4 * 4 * 3, 0));
}

TEST(ToRgbTest, RepeatsGreyAndDropsAlphaWithoutCompositing) {
  Image ga{2, 1, PixelFormat::kGrayAlpha, {10, 255, 200, 0}};
  EXPECT_EQ(to_rgb(ga).pixels, (std::vector<uint8_t>{10, 10, 10, 200, 200, 200}));
  Image rgba{1, 1, PixelFormat::kRgba, {0, 255, 0, 0}};
  Image rgb = to_rgb(rgba);
  EXPECT_EQ(rgb.format, PixelFormat::kRgb);
  EXPECT_EQ(rgb.pixels, (std::vector<uint8_t>{0, 255, 0}));
}

TEST(ResizeCatmullRomTest, WeightsAndEdgeCases) {
  Image step{2, 1, PixelFormat::kRgb, {0, 0, 0, 255, 255, 255}};
  Image wide = resize_catmull_rom(step, {4, 1});
  EXPECT_THAT(wide.pixels, testing::ElementsAre(0, 0, 0, 53, 53, 53, 202, 202, 202, 255, 255, 255));

  Image colour = filled(301, 97, PixelFormat::kRgb, {12, 130, 250});
  for (Size to : {Size{48, 16}, Size{700, 500}}) {
    Image out = resize_catmull_rom(colour, to);
    ASSERT_EQ(out.pixels.size(), size_t{to.width} * to.height * 3);
    EXPECT_EQ(out.pixels, filled(to.width, to.height, PixelFormat::kRgb, {12, 130, 250}).pixels);
  }

  EXPECT_EQ(resize_catmull_rom(colour, {301, 97}).pixels, colour.pixels);
  Image none{0, 5, PixelFormat::kRgb, {}};
  EXPECT_EQ(resize_catmull_rom(none, {2, 2}).pixels, std::vector<uint8_t>(12, 0));
}

}  // namespace
}  // namespace lumetra::imaging
