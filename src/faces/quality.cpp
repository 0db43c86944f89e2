/*
 * Turns detected faces into records holding an embedding, a box in fractions of the picture and a
 * quality score. analyze_faces cuts one aligned crop per detection, embeds the crops in one call
 * and then scores each, so detections, crops and vectors are matched by index. The score adds a
 * size term, a sharpness term from the Laplacian variance of the crop's grey, and a frontal term
 * from the landmarks.
 */
#include "faces/quality.h"

#include <algorithm>
#include <cmath>

#include "base/result.h"
#include "faces/align.h"
#include "faces/embed.h"

namespace lumetra::faces::quality {
namespace {

using lumetra::runtime::ModelResult;

constexpr float kEpsilon = 1.1920929e-7f;
// A face this many pixels on its smaller side, or this sharp, earns the whole term.
constexpr float kFullSizePixels = 160.0f;
constexpr float kFullSharpness = 400.0f;
// The three weights sum to 1, so a face with full marks on each term reaches 1.
constexpr float kSizeWeight = 0.35f;
constexpr float kSharpnessWeight = 0.35f;
constexpr float kFrontalWeight = 0.3f;

float sharpness_of(const imaging::Image& crop) {
  // Three bytes are read per pixel with no row padding, so the crop must be tightly packed RGB.
  std::vector<float> grey(size_t{crop.width} * crop.height);
  for (size_t i = 0; i < grey.size(); ++i) {
    const uint8_t* p = crop.pixels.data() + 3 * i;
    grey[i] = 0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2];
  }
  return laplacian_variance(grey, crop.width, crop.height);
}

// 0.3 when the nose lies midway between the eyes and mouth corners, less the further it is off.
float frontal_term(const std::array<float, 10>& p) {
  // The landmarks are x, y pairs: two eyes, the nose at index 4, then the mouth corners. With eyes
  // 32 apart and the nose 8 off the middle, 1 - 2 * 8 / 32 gives 0.5, so the term is 0.15.
  const float eyes = std::hypot(p[2] - p[0], p[3] - p[1]);
  if (eyes <= kEpsilon) return 0.0f;
  const float middle = (p[0] + p[2] + p[6] + p[8]) / 4;
  return kFrontalWeight * std::clamp(1 - 2 * std::fabs(p[4] - middle) / eyes, 0.0f, 1.0f);
}

}  // namespace

float face_quality(const imaging::Image& aligned_crop, const DetectedFace& face) {
  const float size_term = std::clamp(std::min(face.w, face.h) / kFullSizePixels, 0.0f, 1.0f);
  const float sharpness_term = std::clamp(sharpness_of(aligned_crop) / kFullSharpness, 0.0f, 1.0f);
  return std::clamp(
      kSizeWeight * size_term + kSharpnessWeight * sharpness_term + frontal_term(face.landmarks),
      0.0f, 1.0f);
}

float laplacian_variance(std::span<const float> grid, size_t width, size_t height) {
  // Must come before the count below: width - 2 would wrap around for an unsigned width under 2.
  if (width < 3 || height < 3 || grid.size() < width * height) return 0.0f;
  // Two passes in double: the one-pass form loses everything to cancellation on flat grids.
  double sum = 0.0;
  const size_t count = (width - 2) * (height - 2);
  auto laplacian = [&](size_t x, size_t y) {
    const size_t i = y * width + x;
    return static_cast<double>(grid[i - width]) + grid[i + width] + grid[i - 1] + grid[i + 1] -
           4.0 * grid[i];
  };
  for (size_t y = 1; y + 1 < height; ++y) {
    for (size_t x = 1; x + 1 < width; ++x) sum += laplacian(x, y);
  }
  const double mean = sum / static_cast<double>(count);
  double squares = 0.0;
  for (size_t y = 1; y + 1 < height; ++y) {
    for (size_t x = 1; x + 1 < width; ++x) {
      const double d = laplacian(x, y) - mean;
      squares += d * d;
    }
  }
  return static_cast<float>(squares / static_cast<double>(count));
}

ModelResult<std::vector<AnalyzedFace>> analyze_faces(FaceModels& models,
                                                     const imaging::Image& picture,
                                                     std::span<const DetectedFace> detections) {
  if (detections.empty()) return std::vector<AnalyzedFace>{};
  std::vector<imaging::Image> crops;
  crops.reserve(detections.size());
  for (const DetectedFace& face : detections) {
    crops.push_back(align::align_face(picture, face.landmarks));
  }
  std::vector<std::vector<float>> vectors = LM_TRY(embed::embed_crops(models, crops));

  const auto width = static_cast<float>(picture.width);
  const auto height = static_cast<float>(picture.height);
  const auto fraction = [](float v, float side) { return std::clamp(v / side, 0.0f, 1.0f); };
  std::vector<AnalyzedFace> analysed;
  const size_t n = std::min(detections.size(), vectors.size());
  analysed.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    const DetectedFace& face = detections[i];
    const float quality = face_quality(crops[i], face);
    // Clamping both edges, not the width, trims a box at the border: x 360 and w 80 in a picture
    // 400 wide give edges 0.9 and 1, so w is 0.1.
    const float x0 = fraction(face.x, width);
    const float y0 = fraction(face.y, height);
    const float x1 = fraction(face.x + face.w, width);
    const float y1 = fraction(face.y + face.h, height);
    analysed.push_back(
        AnalyzedFace{std::move(vectors[i]), x0, y0, x1 - x0, y1 - y0, face.score, quality});
  }
  return analysed;
}

}  // namespace lumetra::faces::quality
