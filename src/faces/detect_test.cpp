#include "faces/detect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "base/sha256.h"
#include "tests/support/face_models.h"
#include "tests/support/temp_dir.h"
#include "tests/support/vector_levels.h"

namespace lumetra::faces::detect {
namespace {

// The stand-in detector's box: 1.5 strides wide and high, so 48 pixels at stride 32.
constexpr float kBox = 48.0f;

// Stand-in models loaded once per detector for the whole test program, which runs one test at a
// time, so the models are used without holding the lock.
FaceModels& models(const std::string& detector) {
  struct Loaded {
    test::TempDir root;
    FaceRuntime runtime;
  };
  static std::map<std::string, std::unique_ptr<Loaded>> all;
  std::unique_ptr<Loaded>& loaded = all[detector];
  if (!loaded) loaded = std::make_unique<Loaded>();
  test::install_stand_in_face_models(loaded->root.path(), detector);
  FaceRuntime::ModelsGuard lock = loaded->runtime.lock_interactive();
  auto result = load_face_models(lock, loaded->root.path(), 1);
  if (!result) throw std::runtime_error(result.error().message());
  return **result;
}

// A black RGB picture with a square of `side` pixels at (x, y) in the colour `rgb`.
imaging::Image square(uint32_t width, uint32_t height, uint32_t x, uint32_t y, uint32_t side,
                      std::array<uint8_t, 3> rgb) {
  imaging::Image picture{width, height, imaging::PixelFormat::kRgb,
                         std::vector<uint8_t>(size_t{width} * height * 3, 0)};
  for (uint32_t row = y; row < y + side; ++row) {
    for (uint32_t col = x; col < x + side; ++col)
      std::copy(rgb.begin(), rgb.end(), picture.pixels.begin() + (size_t{row} * width + col) * 3);
  }
  return picture;
}

imaging::Image red_square(uint32_t width, uint32_t height, uint32_t x, uint32_t y, uint32_t side) {
  return square(width, height, x, y, side, {255, 0, 0});
}

DetectedFace box(float x, float y, float w, float h, float score, float marker = 0) {
  DetectedFace face{x, y, w, h, {}, score};
  face.landmarks[0] = marker;
  return face;
}

TEST(DetectFaces, FeedsThePicturePaddedToMultiplesOf32AndMapsBack) {
  struct Case {
    uint32_t width, height, target;
    uint32_t input_width, input_height;
    double scale;
  };
  const Case cases[] = {
      {100, 50, 640, 128, 64, 1.0},
      {1920, 1080, 1280, 1280, 736, 1280.0 / 1920},
      {1920, 1080, 640, 640, 384, 640.0 / 1920},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.target);
    // Every cell of this stand-in reports a box of the input's size; of equal scores the first
    // cell's comes first.
    auto faces = detect_faces(models("face_detector_size.onnx"),
                              red_square(c.width, c.height, 0, 0, 0), c.target, 0.5f);
    ASSERT_TRUE(faces) << faces.error().describe();
    ASSERT_FALSE(faces->empty());
    const DetectedFace& face = (*faces)[0];
    EXPECT_EQ(std::lround(face.w * c.scale), c.input_width);
    EXPECT_EQ(std::lround(face.h * c.scale), c.input_height);
    EXPECT_NEAR(face.x * c.scale, 16.0 - c.input_width / 2.0, 0.01);
  }
}

// Noise over the whole byte range with a bright and a dark bar, so that the filter's overshoot is
// clamped at both ends and its taps cross hard edges.
imaging::Image noisy_bars(uint32_t width, uint32_t height) {
  imaging::Image picture{width, height, imaging::PixelFormat::kRgb, {}};
  picture.pixels.resize(size_t{width} * height * 3);
  std::mt19937 random(11);
  for (uint8_t& byte : picture.pixels) byte = static_cast<uint8_t>(random() >> 24);
  for (uint32_t y = height / 3; y < height / 2; ++y) {
    std::fill_n(picture.pixels.begin() + size_t{y} * width * 3 + width, width, uint8_t{255});
    std::fill_n(picture.pixels.begin() + size_t{y} * width * 3, width / 3, uint8_t{0});
  }
  return picture;
}

TEST(DetectFaces, PreparesTheSameInputBytesOnEveryVectorLevel) {
  // Every box stored so far was found in these inputs: the planes of each size, as bytes, must
  // stay exactly what they were, whichever kernels this CPU or a later change runs.
  struct Case {
    uint32_t width, height, target;
    const char* digest;  // SHA-256 of the float planes
  };
  const Case cases[] = {
      {1603, 1201, 1280, "5dd59ff9c55272ff2ea7a972995962bdd2fef19cefce378b7cd5758e5a593078"},
      {1603, 1201, 640, "430a0ee6a0c0f6ce33946326bf1694de557d50fd7c54c762ba436cff2aa627d5"},
      {1603, 1201, 320, "7db8805eb7ed61f390e8fdb378e2d8d02067eb0549b74f12e6ba9c5d382ff1aa"},
      {907, 1319, 640, "9d0e3d90018672575188cf877076ccdd8d5ff2dab92a08b28ecaa4e7402161fb"},
      {907, 1319, 1280, "24e8a3f262e0c1a7d349bf91f6b4d54fdecd2f4910ab2a4ce04ac9d5e79f5260"},
      {601, 413, 640,
       "a288acbd8d13e5e03759edb3b1a6bf8705c0a696954c51b96610f6e4f74e4b3f"},  // kept at its size,
                                                                             // padded
  };
  FaceModels& detector = models("face_detector.onnx");
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height << " at " << c.target);
    const imaging::Image picture = noisy_bars(c.width, c.height);
    test::for_each_vector_level([&] {
      ASSERT_TRUE(detect_faces(detector, picture, c.target, 0.5f));
      auto sha = Sha256::start();
      ASSERT_TRUE(sha);
      sha->update(detector.detector_input.data(), detector.detector_input.size() * sizeof(float));
      EXPECT_EQ(hex_lower(sha->finish()), c.digest);
    });
  }
}

TEST(DetectFaces, FindsARedSquareWithItsLandmarks) {
  auto faces =
      detect_faces(models("face_detector.onnx"), red_square(256, 128, 64, 32, 32), 640, 0.5f);
  ASSERT_TRUE(faces) << faces.error().describe();
  ASSERT_EQ(faces->size(), 1u);
  const DetectedFace& face = (*faces)[0];
  EXPECT_FLOAT_EQ(face.score, 1.0f);
  EXPECT_NEAR(face.x, 80 - kBox / 2, 1e-3);
  EXPECT_NEAR(face.y, 48 - kBox / 2, 1e-3);
  EXPECT_NEAR(face.w, kBox, 1e-3);
  EXPECT_NEAR(face.landmarks[0], face.x + 38.2946f / 112 * kBox, 1e-3);
  EXPECT_NEAR(face.landmarks[9], face.y + 92.2041f / 112 * kBox, 1e-3);
  EXPECT_TRUE(
      detect_faces(models("face_detector.onnx"), red_square(0, 10, 0, 0, 0), 640, 0.5f)->empty());
}

TEST(DetectFaces, ARunSeesNothingOfTheLargerPictureBeforeIt) {
  // The input buffer is kept from run to run: a white picture fills every plane of a 640 × 640
  // input, then a black 330 × 200 one is fed as 352 × 224, whose padding must read zero again
  // (stale white there would score 22 / 32 of a cell's columns, or 24 / 32 of its rows).
  FaceModels& detector = models("face_detector.onnx");
  auto white = detect_faces(detector, square(640, 640, 0, 0, 640, {255, 255, 255}), 640, 0.5f);
  ASSERT_TRUE(white) << white.error().describe();
  EXPECT_FALSE(white->empty());
  auto black = detect_faces(detector, red_square(330, 200, 0, 0, 0), 640, 0.5f);
  ASSERT_TRUE(black) << black.error().describe();
  EXPECT_TRUE(black->empty());
}

TEST(DetectFaces, FixedInputScalesThePictureToIt) {
  // 192 × 128 into 96 × 64: s = 0.5, and the target size is ignored.
  auto faces =
      detect_faces(models("face_detector_fixed.onnx"), red_square(192, 128, 0, 0, 64), 1280, 0.5f);
  ASSERT_TRUE(faces) << faces.error().describe();
  ASSERT_EQ(faces->size(), 1u);
  EXPECT_NEAR((*faces)[0].w, kBox * 2, 1e-3);
  EXPECT_NEAR((*faces)[0].x, (16 - kBox / 2) * 2, 1e-3);
  auto kept =
      detect_multiscale(models("face_detector_fixed.onnx"), red_square(192, 128, 0, 0, 64), 90);
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->size(), 1u);
}

TEST(DetectFaces, ANotANumberScoreIsNoFace) {
  // The stand-in scores a red cell 1 and makes its class score NaN where the cell has green, its
  // objectness NaN where it has blue.
  struct Case {
    const char* name;
    std::array<uint8_t, 3> rgb;
    float threshold;
    size_t faces;
  };
  const Case cases[] = {
      {"red", {255, 0, 0}, 0.3f, 1},
      {"class score NaN", {255, 255, 0}, 0.3f, 0},
      {"objectness NaN", {255, 0, 255}, 0.3f, 0},
      {"both NaN", {255, 255, 255}, 0.3f, 0},
      {"class score NaN at 0.9", {255, 255, 0}, kMultiscaleThreshold, 0},
  };
  for (const Case& c : cases) {
    auto faces = detect_faces(models("face_detector_nan.onnx"), square(64, 64, 0, 0, 32, c.rgb),
                              640, c.threshold);
    ASSERT_TRUE(faces) << c.name << ": " << faces.error().describe();
    EXPECT_EQ(faces->size(), c.faces) << c.name;
    for (const DetectedFace& face : *faces) EXPECT_FLOAT_EQ(face.score, 1.0f) << c.name;
  }
}

TEST(DetectFaces, ANotANumberInTheBoxOrALandmarkIsNoFace) {
  // The stand-in scores a red cell 1 and makes its box's centre x NaN where the cell has green,
  // its first landmark's x NaN where it has blue.
  struct Case {
    const char* name;
    std::array<uint8_t, 3> rgb;
    size_t faces;
  };
  const Case cases[] = {
      {"red", {255, 0, 0}, 1},
      {"box NaN", {255, 255, 0}, 0},
      {"landmark NaN", {255, 0, 255}, 0},
  };
  FaceModels& nan_box = models("face_detector_nan_box.onnx");
  for (const Case& c : cases) {
    const imaging::Image picture = square(64, 64, 0, 0, 32, c.rgb);
    auto faces = detect_faces(nan_box, picture, 640, 0.5f);
    ASSERT_TRUE(faces) << c.name << ": " << faces.error().describe();
    EXPECT_EQ(faces->size(), c.faces) << c.name;
    auto whole = detect_multiscale(nan_box, picture, 8.0f);
    ASSERT_TRUE(whole) << c.name << ": " << whole.error().describe();
    EXPECT_EQ(whole->size(), c.faces) << c.name;
  }
}

TEST(DetectFaces, MissingOrNonFloatOutputsFailTheRun) {
  const imaging::Image picture = red_square(64, 64, 0, 0, 32);
  auto missing = detect_faces(models("face_detector_no_kps32.onnx"), picture, 640, 0.5f);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), lumetra::runtime::ModelErrorKind::kInvalidOutput);
  auto integer = detect_faces(models("face_detector_int.onnx"), picture, 640, 0.5f);
  ASSERT_FALSE(integer);
  EXPECT_EQ(integer.error().kind(), lumetra::runtime::ModelErrorKind::kMessage);
}

TEST(SuppressOverlaps, KeepsTheBetterOfOverlapsAboveThreeTenths) {
  struct Case {
    std::vector<DetectedFace> candidates;
    std::optional<size_t> max_count;
    std::vector<float> kept_markers;
  };
  const Case cases[] = {
      // 30 / 100 overlap exactly 0.3 of the union: both kept; 40 / 100 drops the weaker.
      {{box(0, 0, 10, 10, 0.9f, 1), box(0, 0, 3, 10, 0.8f, 2)}, {}, {1, 2}},
      {{box(0, 0, 4, 10, 0.8f, 2), box(0, 0, 10, 10, 0.9f, 1)}, {}, {1}},
      // Equal scores keep the earlier.
      {{box(0, 0, 10, 10, 0.9f, 1), box(1, 0, 10, 10, 0.9f, 2)}, {}, {1}},
      {{box(0, 0, 1, 1, 0.5f, 1), box(5, 5, 1, 1, 0.7f, 2), box(9, 9, 1, 1, 0.6f, 3)}, 2, {2, 3}},
  };
  for (const Case& c : cases) {
    std::vector<float> markers;
    for (const DetectedFace& face : suppress_overlaps(c.candidates, c.max_count)) {
      markers.push_back(face.landmarks[0]);
    }
    EXPECT_EQ(markers, c.kept_markers);
  }
}

TEST(DetectMultiscale, MergesTwoSizesAndFallsBackTo320) {
  // A small picture: the 1280 and 640 runs see the same input and report the face once.
  const imaging::Image small = red_square(256, 128, 64, 32, 32);
  auto once = detect_multiscale(models("face_detector.onnx"), small, 40);
  ASSERT_TRUE(once) << once.error().describe();
  ASSERT_EQ(once->size(), 1u);
  // A side exactly at the minimum passes; one just above it is found at no size.
  const float side = std::min((*once)[0].w, (*once)[0].h);
  EXPECT_EQ(detect_multiscale(models("face_detector.onnx"), small, side)->size(), 1u);
  EXPECT_TRUE(
      detect_multiscale(models("face_detector.onnx"), small, std::nextafter(side, 1e9f))->empty());

  // 128 red pixels in 1280 × 640: boxes of 48 at 1280, of 96 at 640, one of 192 at 320.
  const imaging::Image large = red_square(1280, 640, 128, 128, 128);
  auto without_fallback = detect_multiscale(models("face_detector.onnx"), large, 90);
  ASSERT_TRUE(without_fallback);
  ASSERT_FALSE(without_fallback->empty());
  for (const DetectedFace& face : *without_fallback) EXPECT_LT(face.w, 100);
  auto fallback = detect_multiscale(models("face_detector.onnx"), large, 100);
  ASSERT_TRUE(fallback);
  ASSERT_EQ(fallback->size(), 1u);
  EXPECT_NEAR((*fallback)[0].w, kBox * 4, 1e-2);
}

TEST(DetectMultiscale, TheSmallerInputsOfALargePictureAreAsGoodAsResizedFromIt) {
  // A picture larger than the 1280 run's input is resized once; the 640 and 320 inputs come from
  // that copy. They must sit where the direct ones sit, at their sizes, and differ from them by
  // no more than the rounding of a second filter: a few levels at a hard edge, under one on
  // average.
  FaceModels& detector = models("face_detector.onnx");
  const imaging::Image picture = noisy_bars(2603, 1901);
  ASSERT_TRUE(detect_multiscale(detector, picture, 40));
  const std::vector<float> derived = detector.detector_input;
  // The last run's input is left: the 640 run's when faces were found, else the 320 run's.
  const uint32_t target = derived.size() == size_t{3} * 640 * 480 ? 640 : 320;
  ASSERT_TRUE(detect_faces(detector, picture, target, kMultiscaleThreshold));
  const std::vector<float>& direct = detector.detector_input;
  ASSERT_EQ(derived.size(), direct.size());
  float largest = 0;
  double total = 0;
  for (size_t i = 0; i < direct.size(); ++i) {
    const float d = std::fabs(derived[i] - direct[i]);
    largest = std::max(largest, d);
    total += d;
  }
  EXPECT_LE(largest, 6.0f);
  EXPECT_LT(total / static_cast<double>(direct.size()), 1.0);
}

}  // namespace
}  // namespace lumetra::faces::detect
