/*
 * Packs RGB crops into one planar float batch, runs the recogniser on it and cuts the flat output
 * back into a separate vector for each crop. embed_crops picks between a single batched run and a
 * run per crop. Both ways go through embed_faces, so the input checks, output checks and scaling
 * are the same whichever is taken. No state is kept here between calls.
 */
#include "faces/embed.h"

#include <cmath>
#include <string>

#include "base/result.h"
#include "faces/align.h"

namespace lumetra::faces::embed {
namespace {

using lumetra::runtime::FloatTensor;
using lumetra::runtime::ModelError;
using lumetra::runtime::ModelResult;

constexpr size_t kSide = align::kCropSide;
constexpr size_t kPlane = kSide * kSide;

}  // namespace

ModelResult<std::vector<std::vector<float>>> embed_faces(FaceModels& models,
                                                         std::span<const imaging::Image> crops) {
  const size_t n = crops.size();
  std::vector<float> input(n * 3 * kPlane);
  for (size_t k = 0; k < n; ++k) {
    const imaging::Image& crop = crops[k];
    if (crop.width != kSide || crop.height != kSide || crop.format != imaging::PixelFormat::kRgb ||
        crop.pixels.size() < 3 * kPlane) {
      return lumetra::runtime::model_fail(ModelError::message("a face crop is not 112 × 112 RGB"));
    }
    float* planes = input.data() + k * 3 * kPlane;
    // Splits interleaved bytes into three planes and leaves the values at 0 to 255. Pixel 1, held
    // in bytes 3 to 5, goes to planes[1], planes[kPlane + 1] and planes[2 * kPlane + 1].
    for (size_t at = 0; at < kPlane; ++at) {
      planes[at] = crop.pixels[3 * at];
      planes[kPlane + at] = crop.pixels[3 * at + 1];
      planes[2 * kPlane + at] = crop.pixels[3 * at + 2];
    }
  }

  const std::vector<std::string> names = LM_TRY(models.recogniser.output_names());
  if (names.empty()) return lumetra::runtime::model_fail(ModelError::invalid_output());
  // The tensor only views `input`, so that vector must stay alive and keep its size until the run
  // returns.
  const lumetra::runtime::TensorInput tensor{models.recogniser_input,
                                             {static_cast<int64_t>(n), 3, kSide, kSide},
                                             std::span<const float>(input)};
  const std::vector<FloatTensor> outputs =
      LM_TRY(models.recogniser.run(std::span(&tensor, 1), std::span(names).first(1)));
  const std::vector<float>& values = outputs.at(0).values;
  for (float v : values) {
    if (!std::isfinite(v)) return lumetra::runtime::model_fail(ModelError::invalid_output());
  }
  // Testing n first keeps the division from being by zero.
  if (n == 0 || values.size() / n != kEmbeddingWidth) {
    return lumetra::runtime::model_fail(ModelError::invalid_output());
  }

  std::vector<std::vector<float>> vectors;
  vectors.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    std::vector<float> vector(values.begin() + static_cast<ptrdiff_t>(k * kEmbeddingWidth),
                              values.begin() + static_cast<ptrdiff_t>((k + 1) * kEmbeddingWidth));
    // Summing in double keeps large values usable: 1e30 squares to 1e60, which a float cannot
    // hold.
    double squares = 0;
    for (float v : vector) squares += double{v} * v;
    if (squares > 0) {
      const auto length = static_cast<float>(std::sqrt(squares));
      for (float& v : vector) v /= length;
    }
    vectors.push_back(std::move(vector));
  }
  return vectors;
}

ModelResult<std::vector<std::vector<float>>> embed_crops(FaceModels& models,
                                                         std::span<const imaging::Image> crops) {
  if (crops.empty()) return std::vector<std::vector<float>>{};
  if (models.dynamic_batch) return embed_faces(models, crops);
  std::vector<std::vector<float>> vectors;
  vectors.reserve(crops.size());
  for (size_t k = 0; k < crops.size(); ++k) {
    // A span of one crop makes n equal to 1, and success then yields exactly one vector, which
    // at(0) relies on.
    std::vector<std::vector<float>> one = LM_TRY(embed_faces(models, crops.subspan(k, 1)));
    vectors.push_back(std::move(one.at(0)));
  }
  return vectors;
}

}  // namespace lumetra::faces::embed
