#include "faces/drawn_face.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <numeric>

#include "faces/detect.h"
#include "faces/embed.h"
#include "faces/face_models_fixture.h"
#include "tests/support/face_models.h"
#include "tests/support/temp_dir.h"

namespace lumetra::faces {
namespace {

// The stand-in detector scores a 32-pixel cell by its mean red, with a 48-pixel box centred on
// the cell. The pictures are 640 × 640 and green where nothing is painted, so that a crop has a
// colour and nothing else is red.
class DrawnFaceTest : public ::testing::Test {
 protected:
  void SetUp() override { lumetra::test::install_stand_in_face_models(tmp_.path()); }
  // The idle unloader keeps the runtime for three minutes; the models' threads go now.
  void TearDown() override { runtime_->unload(); }

  Result<lumetra::runtime::ModelResult<AnalyzedFace>> analyse(const imaging::Image& picture,
                                                              index::FaceBox rect) {
    return analyze_drawn_face(*runtime_, tmp_.path(), 1, picture, rect);
  }

  // The analysis as it came out, failing the test on an error.
  AnalyzedFace analysed(const imaging::Image& picture, index::FaceBox rect) {
    auto result = analyse(picture, rect);
    EXPECT_TRUE(result && *result);
    if (!result || !*result) return {};
    return **result;
  }

  lumetra::test::TempDir tmp_;
  std::shared_ptr<FaceRuntime> runtime_ = std::make_shared<FaceRuntime>();
};

imaging::Image green() { return test::filled(640, 640, 0, 160, 0); }

// Paints the 32-pixel cell (column, row) of the picture's grid with this much red.
void paint_cell(imaging::Image& picture, uint32_t column, uint32_t row, uint8_t red,
                uint32_t side = 32) {
  for (uint32_t y = row * 32; y < row * 32 + side; ++y) {
    for (uint32_t x = column * 32; x < column * 32 + side; ++x) {
      uint8_t* p = picture.pixels.data() + (size_t{y} * picture.width + x) * 3;
      p[0] = red;
      p[1] = 0;
      p[2] = 0;
    }
  }
}

// The drawn rectangle [224, 416) × [224, 416): its search region starts at 128, a multiple of 32,
// and is 384 pixels wide, so the region's cells are the picture's.
constexpr index::FaceBox kRect{224 / 640.0f, 224 / 640.0f, 192 / 640.0f, 192 / 640.0f};

float length(const std::vector<float>& v) {
  return std::sqrt(std::inner_product(v.begin(), v.end(), v.begin(), 0.0f));
}

TEST_F(DrawnFaceTest, ATightRectangleTakesTheDetectionsScoreAndQualityWithTheDrawnBox) {
  imaging::Image picture = green();
  paint_cell(picture, 9, 9, 255);
  const AnalyzedFace face = analysed(picture, kRect);

  // The same detection found on the whole picture, analysed the ordinary way.
  auto detected = detect::detect_faces(test::stand_in_models(), picture, 640, 0.3f);
  ASSERT_TRUE(detected);
  ASSERT_EQ(detected->size(), 1u);
  auto expected = quality::analyze_faces(test::stand_in_models(), picture, *detected);
  ASSERT_TRUE(expected);
  EXPECT_FLOAT_EQ(face.score, (*expected)[0].score);
  EXPECT_FLOAT_EQ(face.quality, (*expected)[0].quality);
  EXPECT_GT(face.quality, 0.0f);
  EXPECT_EQ(face.embedding, (*expected)[0].embedding);
  EXPECT_FLOAT_EQ(face.x, kRect.x);
  EXPECT_FLOAT_EQ(face.y, kRect.y);
  EXPECT_FLOAT_EQ(face.w, kRect.w);
  EXPECT_FLOAT_EQ(face.h, kRect.h);
}

TEST_F(DrawnFaceTest, WithoutAFittingDetectionTheTemplateGivesAVectorAndNoScore) {
  struct Case {
    const char* name;
    bool paint;  // a face whose centre (208, 304) lies left of the rectangle, its box inside it
  };
  for (const Case c : {Case{"nothing red", false}, Case{"a centre outside", true}}) {
    SCOPED_TRACE(c.name);
    imaging::Image picture = green();
    if (c.paint) paint_cell(picture, 6, 9, 255);
    const AnalyzedFace face = analysed(picture, kRect);
    EXPECT_EQ(face.score, 0.0f);
    EXPECT_EQ(face.quality, 0.0f);
    ASSERT_EQ(face.embedding.size(), embed::kEmbeddingWidth);
    EXPECT_NEAR(length(face.embedding), 1.0f, 1e-5);
    EXPECT_FLOAT_EQ(face.w, kRect.w);
  }
}

TEST_F(DrawnFaceTest, OfTwoCentresInsideTheOneOverlappingMoreWins) {
  // Cell 7's face (full red, the detector's first) sticks out of the rectangle on the left;
  // cell 9's (fainter) lies wholly inside it.
  imaging::Image picture = green();
  paint_cell(picture, 7, 9, 255);
  paint_cell(picture, 9, 9, 200);
  const AnalyzedFace face = analysed(picture, kRect);
  // The detector's score is the square root of class times objectness.
  EXPECT_NEAR(face.score, std::sqrt(200 / 255.0f), 1e-4);
}

TEST_F(DrawnFaceTest, RectanglesAtTheEdgesAreClampedAndThinOnesTakeOnePixel) {
  struct Case {
    const char* name;
    index::FaceBox rect;
    index::FaceBox box;
  };
  const Case cases[] = {
      {"bottom-right corner", {0.95f, 0.95f, 0.1f, 0.1f}, {0.95f, 0.95f, 0.05f, 0.05f}},
      {"top-left corner", {0.0f, 0.0f, 0.05f, 0.05f}, {0.0f, 0.0f, 0.05f, 0.05f}},
      {"thinner than a pixel", {0.5f, 0.5f, 0.0001f, 0.1f}, {0.5f, 0.5f, 1 / 640.0f, 0.1f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const AnalyzedFace face = analysed(green(), c.rect);
    EXPECT_NEAR(face.x, c.box.x, 1e-6);
    EXPECT_NEAR(face.y, c.box.y, 1e-6);
    EXPECT_NEAR(face.w, c.box.w, 1e-6);
    EXPECT_NEAR(face.h, c.box.h, 1e-6);
    EXPECT_EQ(face.embedding.size(), embed::kEmbeddingWidth);
  }
}

TEST_F(DrawnFaceTest, ASmallRectangleIsLookedAtEnlarged) {
  // A 30-pixel red face: at its own size no 32-pixel cell is red enough (at most 17 × 17 of
  // 1024 pixels), enlarged to 320 whole cells are.
  imaging::Image picture = green();
  for (uint32_t y = 300; y < 330; ++y) {
    for (uint32_t x = 300; x < 330; ++x) {
      uint8_t* p = picture.pixels.data() + (size_t{y} * 640 + x) * 3;
      p[0] = 255;
      p[1] = 0;
    }
  }
  const AnalyzedFace face =
      analysed(picture, {300 / 640.0f, 300 / 640.0f, 30 / 640.0f, 30 / 640.0f});
  EXPECT_GT(face.score, 0.9f);
  EXPECT_GT(face.quality, 0.0f);
}

TEST_F(DrawnFaceTest, MissingModelsFailAndStillStartTheUnloader) {
  lumetra::test::TempDir empty;
  auto result = analyze_drawn_face(*runtime_, empty.path(), 1, green(), kRect);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message(), "Download the face models first.");
  EXPECT_TRUE(runtime_->unloader_running());
}

}  // namespace
}  // namespace lumetra::faces
