#include "faces/quality.h"

#include <gtest/gtest.h>

#include <vector>

#include "faces/face_models_fixture.h"

namespace lumetra::faces::quality {
namespace {

TEST(LaplacianVarianceTest, InteriorCellsOnly) {
  // Interior cells of this 4 × 3 grid: Laplacians 23 and 28, variance 6.25. With a zero border
  // they are -4 and 1: the same variance, as the border only enters as neighbours.
  const std::vector<float> grid = {9, 9, 9, 9,  //
                                   9, 1, 0, 9,  //
                                   9, 9, 9, 9};
  const std::vector<float> flat(12, 9.0f);
  EXPECT_FLOAT_EQ(laplacian_variance(std::vector<float>{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, 4, 3),
                  6.25f);
  EXPECT_FLOAT_EQ(laplacian_variance(flat, 4, 3), 0.0f);
  EXPECT_FLOAT_EQ(laplacian_variance(grid, 4, 3), 6.25f);
  // Too small, or fewer cells than the size says.
  EXPECT_EQ(laplacian_variance(grid, 2, 6), 0.0f);
  EXPECT_EQ(laplacian_variance(grid, 12, 1), 0.0f);
  EXPECT_EQ(laplacian_variance(grid, 4, 4), 0.0f);
}

// One-pixel black and white squares: far sharper than the sharpness term's full mark.
imaging::Image checkerboard(uint32_t width, uint32_t height) {
  imaging::Image picture{width, height, imaging::PixelFormat::kRgb, {}};
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t v = (x + y) % 2 == 0 ? 255 : 0;
      picture.pixels.insert(picture.pixels.end(), {v, v, v});
    }
  }
  return picture;
}

TEST(AnalyzeFacesTest, ScoresSizeSharpnessAndFrontalityAndClampsTheBox) {
  struct Case {
    const char* name;
    bool sharp;
    float x, y, side;
    float eye_gap;  // between the eyes, which sit level
    float nose_offset;
    float quality;
    float box[4];
  };
  // Eyes, nose and mouth corners around (200, 150) of a 400 × 300 picture; the nose's x is the
  // mean of the other four's unless offset.
  const Case cases[] = {
      {"large sharp frontal", true, 100, 50, 200, 32, 0, 1.0f, {0.25f, 50 / 300.0f, 0.5f, 2 / 3.0f}},
      {"small sharp frontal", true, 160, 110, 80, 32, 0, 0.825f, {0.4f, 110 / 300.0f, 0.2f, 80 / 300.0f}},
      {"eyes at one point", true, 100, 50, 200, 0, 0, 0.7f, {0.25f, 50 / 300.0f, 0.5f, 2 / 3.0f}},
      {"flat frontal", false, 100, 50, 200, 32, 0, 0.65f, {0.25f, 50 / 300.0f, 0.5f, 2 / 3.0f}},
      {"flat, nose a quarter gap off", false, 100, 50, 200, 32, 8, 0.5f, {0.25f, 50 / 300.0f, 0.5f, 2 / 3.0f}},
      {"past the right edge", false, 360, 30, 80, 32, 0, 0.475f, {0.9f, 0.1f, 0.1f, 80 / 300.0f}},
      {"outside the picture", false, 500, -100, 50, 32, 0, 0.409375f, {1.0f, 0.0f, 0.0f, 0.0f}},
  };
  const imaging::Image sharp = checkerboard(400, 300);
  const imaging::Image flat = test::filled(400, 300, 128, 128, 128);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DetectedFace face{c.x, c.y, c.side, c.side, {}, 0.93f};
    const float half = c.eye_gap / 2;
    const float points[10] = {200 - half, 130, 200 + half, 130, 200 + c.nose_offset, 150,
                              186,        170, 214,        170};
    std::copy(std::begin(points), std::end(points), face.landmarks.begin());
    auto faces = analyze_faces(test::stand_in_models(), c.sharp ? sharp : flat,
                               std::vector{face});
    ASSERT_TRUE(faces) << faces.error().describe();
    ASSERT_EQ(faces->size(), 1u);
    const AnalyzedFace& analysed = (*faces)[0];
    EXPECT_NEAR(analysed.quality, c.quality, 1e-5);
    EXPECT_EQ(analysed.score, 0.93f);
    EXPECT_NEAR(analysed.x, c.box[0], 1e-6);
    EXPECT_NEAR(analysed.y, c.box[1], 1e-6);
    EXPECT_NEAR(analysed.w, c.box[2], 1e-6);
    EXPECT_NEAR(analysed.h, c.box[3], 1e-6);
  }
}

}  // namespace
}  // namespace lumetra::faces::quality
