/*
 * Checks the alignment against cases whose answer follows from the geometry, with no stored
 * reference picture. Landmarks on the template or at one point must give an exact window of the
 * source, a small source must leave black around it, and a turned picture must give the same crop
 * as the upright one. The helpers build a patterned picture and compare a crop with a window of
 * it.
 */
#include "faces/align.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "faces/face_models_fixture.h"

namespace lumetra::faces::align {
namespace {

// The template points in crop pixels: eyes, nose tip, mouth corners.
constexpr std::array<float, 10> kTemplatePoints = {38.2946f, 51.6963f, 73.5318f, 51.5014f,
                                                   56.0252f, 71.7366f, 41.5493f, 92.3655f,
                                                   70.7299f, 92.2041f};

// A picture whose every pixel differs from its neighbours, so a shifted window would show.
imaging::Image pattern(uint32_t width, uint32_t height) {
  imaging::Image picture{width, height, imaging::PixelFormat::kRgb, {}};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      // The casts wrap modulo 256, so the pattern holds for sizes whose products exceed a byte.
      picture.pixels.insert(picture.pixels.end(),
                            {static_cast<uint8_t>(x * 7 + y * 3), static_cast<uint8_t>(x * y),
                             static_cast<uint8_t>(200 - y)});
    }
  }
  return picture;
}

const uint8_t* at(const imaging::Image& image, uint32_t x, uint32_t y) {
  return image.pixels.data() + (size_t{y} * image.width + x) * 3;
}

// The crop must be the picture's window whose top-left pixel is (left, top).
void expect_window(const imaging::Image& crop, const imaging::Image& picture, uint32_t left,
                   uint32_t top) {
  // The size is asserted first, because the loops index the crop by kCropSide without a bounds
  // check.
  ASSERT_EQ(crop.width, kCropSide);
  ASSERT_EQ(crop.height, kCropSide);
  for (uint32_t y = 0; y < kCropSide; ++y) {
    for (uint32_t x = 0; x < kCropSide; ++x) {
      for (size_t c = 0; c < 3; ++c) {
        ASSERT_EQ(at(crop, x, y)[c], at(picture, left + x, top + y)[c])
            << "at " << x << ", " << y << " channel " << c;
      }
    }
  }
}

// The points are the template's own offsets plus its centre, so the fit is the identity up to
// float error, which rounding to whole bytes absorbs.
TEST(AlignFace, LandmarksOnTheTemplateKeepTheTopLeftWindow) {
  const imaging::Image picture = pattern(150, 130);
  expect_window(align_face(picture, kTemplatePoints), picture, 0, 0);
}

TEST(AlignFace, LandmarksAtOnePointGiveTheUnscaledWindowAroundIt) {
  // The template centre falls on (20 + 56.02616, 30 + 71.90078): the window from (20, 30).
  const imaging::Image picture = pattern(200, 180);
  // The landmarks have next to no spread, so the fallback a = 1, b = 0 applies and tx = 56.02616 -
  // 76.02616 = -20: crop column 0 reads picture column 20.
  std::array<float, 10> point{};
  for (size_t i = 0; i < 5; ++i) {
    point[2 * i] = 20 + kTemplateCentreX;
    point[2 * i + 1] = 30 + kTemplateCentreY;
  }
  expect_window(align_face(picture, point), picture, 20, 30);
}

TEST(AlignFace, APictureSmallerThanTheCropLeavesBlack) {
  const imaging::Image picture = test::filled(50, 40, 255, 255, 255);
  const imaging::Image crop = align_face(picture, kTemplatePoints);
  for (uint32_t y = 0; y < kCropSide; ++y) {
    for (uint32_t x = 0; x < kCropSide; ++x) {
      // On column 50 and row 40 a tiny error in the fit can blend white with the black outside, so
      // those pixels are compared with themselves and accept any value.
      const uint8_t expected = (x < 50 && y < 40)   ? 255
                               : (x > 50 || y > 40) ? 0
                                                    : at(crop, x, y)[0];
      ASSERT_EQ(at(crop, x, y)[0], expected) << "at " << x << ", " << y;
    }
  }
}

TEST(AlignFace, ATurnedFaceComesOutUpright) {
  // The same face turned a quarter clockwise: pixel (x, y) moves to (height - 1 - y, x).
  const imaging::Image upright = pattern(160, 140);
  // Width and height swap: the 160 × 140 picture becomes 140 × 160, and its pixel (0, 0) lands at
  // (139, 0).
  imaging::Image turned{upright.height, upright.width, imaging::PixelFormat::kRgb,
                        std::vector<uint8_t>(upright.pixels.size())};
  for (uint32_t y = 0; y < upright.height; ++y) {
    for (uint32_t x = 0; x < upright.width; ++x) {
      std::copy_n(at(upright, x, y), 3,
                  turned.pixels.data() + (size_t{x} * turned.width + (upright.height - 1 - y)) * 3);
    }
  }
  // The shift by (10, 5) puts the crop window inside the picture, so both crops show pattern up to
  // their edges. The turned landmarks follow the same mapping as the pixels.
  std::array<float, 10> shifted = kTemplatePoints;
  std::array<float, 10> turned_points{};
  for (size_t i = 0; i < 5; ++i) {
    shifted[2 * i] += 10;
    shifted[2 * i + 1] += 5;
    turned_points[2 * i] = static_cast<float>(upright.height - 1) - shifted[2 * i + 1];
    turned_points[2 * i + 1] = shifted[2 * i];
  }
  const imaging::Image expected = align_face(upright, shifted);
  const imaging::Image crop = align_face(turned, turned_points);
  for (size_t i = 0; i < crop.pixels.size(); ++i) {
    // The turned fit has a near 0 and b near -1, so samples land close to whole pixels but not
    // exactly on them; one level allows for the rounding.
    ASSERT_LE(std::abs(crop.pixels[i] - expected.pixels[i]), 1) << "byte " << i;
  }
}

}  // namespace
}  // namespace lumetra::faces::align
