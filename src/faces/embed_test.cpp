#include "faces/embed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "faces/align.h"
#include "faces/face_models_fixture.h"
#include "faces/quality.h"

namespace lumetra::faces::embed {
namespace {

using lumetra::runtime::ModelErrorKind;

// The initial 0.0f makes the sum a float. For unit vectors the result is the cosine of the angle
// between them.
float dot(const std::vector<float>& a, const std::vector<float>& b) {
  return std::inner_product(a.begin(), a.end(), b.begin(), 0.0f);
}

imaging::Image crop_of(uint8_t r, uint8_t g, uint8_t b) {
  return test::filled(align::kCropSide, align::kCropSide, r, g, b);
}

// The stand-in recogniser maps a crop's mean colour through orthonormal rows, so two faces'
// vectors meet at the angle between their mean colours.
TEST(EmbedCrops, AFaceVectorIsItsMeanColoursDirection) {
  // The second crop is the first at half brightness, so scaling to unit length must make their
  // vectors equal. Blue shares only one channel with the first, and black has no direction at all.
  const std::vector<imaging::Image> crops = {crop_of(200, 100, 50), crop_of(100, 50, 25),
                                             crop_of(0, 0, 255), crop_of(0, 0, 0)};
  auto vectors = embed_crops(test::stand_in_models(), crops);
  ASSERT_TRUE(vectors) << vectors.error().describe();
  ASSERT_EQ(vectors->size(), 4u);
  for (const std::vector<float>& v : *vectors) ASSERT_EQ(v.size(), kEmbeddingWidth);
  const std::vector<float>& orange = (*vectors)[0];
  EXPECT_NEAR(dot(orange, orange), 1.0f, 1e-5);
  EXPECT_NEAR(dot(orange, (*vectors)[1]), 1.0f, 1e-5);
  // Only the blue channel contributes: 50 × 255 / (229.13 × 255), about 0.218.
  EXPECT_NEAR(dot(orange, (*vectors)[2]), 50 / std::sqrt(200.0f * 200 + 100 * 100 + 50 * 50), 1e-5);
  // A black crop gives zeros, which stay zeros.
  for (float v : (*vectors)[3]) EXPECT_EQ(v, 0.0f);

  auto none = embed_crops(test::stand_in_models(), {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(EmbedCrops, OneRunPerCropGivesTheBatchsVectors) {
  const std::vector<imaging::Image> crops = {crop_of(10, 200, 30), crop_of(90, 90, 90),
                                             crop_of(250, 0, 120)};
  // Both references can be used side by side because the fixture holds a separate runtime for each
  // recogniser name. The two assertions on dynamic_batch make sure that the calls below really
  // take different branches of embed_crops.
  FaceModels& single = test::stand_in_models("face_recognizer_single.onnx");
  ASSERT_FALSE(single.dynamic_batch);
  ASSERT_TRUE(test::stand_in_models().dynamic_batch);
  auto batched = embed_crops(test::stand_in_models(), crops);
  auto one_by_one = embed_crops(single, crops);
  ASSERT_TRUE(batched) << batched.error().describe();
  ASSERT_TRUE(one_by_one) << one_by_one.error().describe();
  ASSERT_EQ(one_by_one->size(), crops.size());
  for (size_t k = 0; k < crops.size(); ++k) {
    for (size_t i = 0; i < kEmbeddingWidth; ++i) {
      EXPECT_NEAR((*one_by_one)[k][i], (*batched)[k][i], 1e-6) << "crop " << k << " value " << i;
    }
  }
}

// Two faces painted side by side, each detection's landmarks on its own colour.
TEST(AnalyzeFaces, EmbedsEachDetectionInOrderOrFailsThePicture) {
  // The left half stays blue and the loop turns the right half, x from 200, red.
  imaging::Image picture = test::filled(400, 200, 0, 0, 255);
  for (uint32_t y = 0; y < 200; ++y) {
    for (uint32_t x = 200; x < 400; ++x) {
      uint8_t* p = picture.pixels.data() + (size_t{y} * 400 + x) * 3;
      p[0] = 255;
      p[2] = 0;
    }
  }
  // Builds an 80-pixel box centred on (cx, 100). Even entries of `points` are x offsets and odd
  // ones y offsets, so on(300) puts its first landmark at (284, 80), well inside the red half.
  auto on = [](float cx) {
    DetectedFace face{cx - 40, 60, 80, 80, {}, 0.95f};
    const float points[10] = {-16, -20, 16, -20, 0, 0, -14, 20, 14, 20};
    for (size_t i = 0; i < 10; ++i) face.landmarks[i] = points[i] + (i % 2 == 0 ? cx : 100);
    return face;
  };
  // The right-hand face comes first, so a result ordered by position in the picture would fail the
  // colour checks below.
  const std::vector<DetectedFace> detections = {on(300), on(100)};
  auto faces = quality::analyze_faces(test::stand_in_models(), picture, detections);
  ASSERT_TRUE(faces) << faces.error().describe();
  ASSERT_EQ(faces->size(), 2u);
  auto red = embed_crops(test::stand_in_models(), std::vector{crop_of(255, 0, 0)});
  auto blue = embed_crops(test::stand_in_models(), std::vector{crop_of(0, 0, 255)});
  ASSERT_TRUE(red && blue);
  EXPECT_NEAR(dot((*faces)[0].embedding, (*red)[0]), 1.0f, 1e-5);
  EXPECT_NEAR(dot((*faces)[1].embedding, (*blue)[0]), 1.0f, 1e-5);
  EXPECT_EQ((*faces)[0].score, 0.95f);

  for (const char* recognizer : {"face_recognizer_wide.onnx", "face_recognizer_nan.onnx"}) {
    SCOPED_TRACE(recognizer);
    auto failed = quality::analyze_faces(test::stand_in_models(recognizer), picture, detections);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind(), ModelErrorKind::kInvalidOutput);
  }
  // The recogniser that has just failed with two faces must succeed with none, so the error comes
  // from embedding faces and not from loading the model.
  auto nothing =
      quality::analyze_faces(test::stand_in_models("face_recognizer_nan.onnx"), picture, {});
  ASSERT_TRUE(nothing);
  EXPECT_TRUE(nothing->empty());
}

}  // namespace
}  // namespace lumetra::faces::embed
