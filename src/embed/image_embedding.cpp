/*
 * Makes one vector from a prepared picture in two model runs: the vision session turns patches
 * into feature rows, then the text session reads a prompt with one placeholder per row together
 * with those features. Unusable encoder output ends the chain as an error value before the text
 * model starts. The vector comes back unscaled; first_normalized is a separate step for callers
 * that compare or keep it.
 */
#include "embed/image_embedding.h"

#include <algorithm>
#include <cmath>

#include "base/result.h"

namespace lumetra::embed {

using runtime::ModelError;

namespace {
constexpr int64_t kPromptStart[] = {2, 255999};
constexpr int64_t kImageTokenId = 258880;
constexpr int64_t kPromptEnd[] = {258882, kEndId};
}  // namespace

std::vector<int64_t> image_prompt(uint32_t image_tokens) {
  std::vector<int64_t> ids(std::begin(kPromptStart), std::end(kPromptStart));
  ids.insert(ids.end(), image_tokens, kImageTokenId);
  ids.insert(ids.end(), std::begin(kPromptEnd), std::end(kPromptEnd));
  return ids;
}

ModelResult<ImageFeatures> run_vision_encoder(runtime::Session& vision,
                                              const image_prep::PreparedImage& prepared) {
  const auto patches = static_cast<int64_t>(prepared.patch_slots());
  // The float patches live only for this run, not while the picture waits to be embedded.
  const image_prep::Patches input = image_prep::to_patches(prepared);
  // The tensors are spans into input, which must therefore stay alive until the run returns.
  const std::vector<runtime::TensorInput> inputs = {
      {"pixel_values",
       {1, patches, image_prep::kValuesPerPatch},
       std::span<const float>(input.pixel_values)},
      {"pixel_position_ids", {1, patches, 2}, std::span<const int64_t>(input.position_ids)},
  };
  static const std::vector<std::string> kOutputs = {"image_features"};
  std::vector<runtime::FloatTensor> outputs = LM_TRY(vision.run(inputs, kOutputs));
  runtime::FloatTensor& output = outputs.front();
  // The dimension count is tested first because the row count below is read from the
  // second-to-last dimension.
  if (output.shape.size() < 2 || !std::all_of(output.values.begin(), output.values.end(),
                                              [](float v) { return std::isfinite(v); })) {
    return runtime::model_fail(ModelError::invalid_output());
  }
  // Counted from the end, so [121, 512] and [1, 121, 512] both give 121 rows.
  const int64_t rows = output.shape[output.shape.size() - 2];
  // Nine patches make a row; more rows than patches cannot describe this picture.
  if (rows > patches) return runtime::model_fail(ModelError::invalid_output());
  return ImageFeatures{static_cast<uint64_t>(rows), std::move(output.values)};
}

ModelResult<std::vector<float>> embed_image(runtime::Session& text, runtime::Session& vision,
                                            const image_prep::PreparedImage& prepared) {
  ImageFeatures features = LM_TRY(run_vision_encoder(vision, prepared));
  // Tighter than the encoder's own bound: 122 rows for 121 image tokens can be fewer than the
  // patches, yet would not fit the 121 placeholders.
  if (features.rows != prepared.image_tokens) {
    return runtime::model_fail(ModelError::invalid_output());
  }
  const std::vector<std::vector<int64_t>> prompt = {image_prompt(prepared.image_tokens)};
  std::vector<std::vector<float>> rows = LM_TRY(run_text_model(text, prompt, &features));
  if (rows.empty()) return runtime::model_fail(ModelError::invalid_output());
  // The batch held one prompt, so the last row is its vector. An element is not moved out
  // implicitly; without the move it would be copied.
  return std::move(rows.back());
}

ModelResult<std::vector<float>> embed_image(runtime::Embedder& embedder,
                                            const image_prep::PreparedImage& prepared) {
  return embed_image(embedder.text.session, embedder.vision.session, prepared);
}

std::vector<float> first_normalized(std::span<const float> values, size_t count) {
  // Taking the smaller length keeps the copy inside values: three values with a count of 256 give
  // three.
  std::vector<float> kept(values.begin(), values.begin() + std::min(values.size(), count));
  float sum = 0.0f;
  for (float v : kept) sum += v * v;
  // Values 3 and 4 sum to 25, so the norm is 5 and they become 0.6 and 0.8. A zero or NaN sum
  // fails the test and leaves the values unscaled.
  if (sum > 0.0f) {
    const float norm = std::sqrt(sum);
    for (float& v : kept) v /= norm;
  }
  return kept;
}

}  // namespace lumetra::embed
