/*
 * Turns texts into model vectors: embed_texts tokenises and shortens them, then run_text_model
 * pads the sequences into one batch, runs the session and splits its flat output into rows.
 * run_text_model can also be called directly with ready id sequences and image features. A failure
 * at one step abandons the whole batch, so no partial results are returned.
 */
#include "embed/text_embedding.h"

#include <algorithm>
#include <cmath>

#include "base/result.h"

namespace lumetra::embed {

using runtime::ModelError;
using runtime::TensorInput;

std::vector<int64_t> model_ids(std::span<const uint32_t> ids) {
  std::vector<int64_t> wide(ids.begin(), ids.begin() + std::min(ids.size(), kMaxSequenceIds));
  // Exactly 2048 ids pass unchanged. With 3000, the first 2047 are kept and the end id takes the
  // last place, so a cut sequence still ends properly.
  if (ids.size() > kMaxSequenceIds) wide.back() = kEndId;
  return wide;
}

ModelResult<std::vector<std::vector<float>>> embed_texts(runtime::Embedder& embedder,
                                                         std::span<const std::string> texts) {
  std::vector<std::vector<int64_t>> sequences;
  sequences.reserve(texts.size());
  for (const std::string& text : texts) {
    auto ids = embedder.tokenizer.encode(text, /*add_special_tokens=*/true);
    if (!ids) return runtime::model_fail(ModelError::tokenizer(std::move(ids).error()));
    sequences.push_back(model_ids(*ids));
  }
  return run_text_model(embedder.text.session, sequences, nullptr);
}

ModelResult<std::vector<std::vector<float>>> run_text_model(
    runtime::Session& text, std::span<const std::vector<int64_t>> sequences,
    const ImageFeatures* features) {
  // Declared at function scope because the input spans refer to this storage until the run is
  // over.
  const std::vector<float> none;
  const std::vector<float>& feature_values = features ? features->values : none;
  const std::vector<int64_t> feature_shape = {features ? static_cast<int64_t>(features->rows) : 0,
                                              kFeatureWidth};
  // Comes before the empty-list return, so mismatched features are reported even when there is
  // nothing to run.
  LM_TRY(runtime::check_tensor(feature_shape, feature_values.size()));
  if (sequences.empty()) return std::vector<std::vector<float>>{};

  size_t longest = 0;
  for (const auto& s : sequences) longest = std::max(longest, s.size());
  // Row i starts at i × longest. Lengths 3 and 5 give ten ids, and the first row's mask is 1 1 1 0
  // 0, which tells padding from a real id of 0.
  std::vector<int64_t> ids(sequences.size() * longest, 0);
  std::vector<int64_t> mask(sequences.size() * longest, 0);
  for (size_t i = 0; i < sequences.size(); ++i) {
    std::copy(sequences[i].begin(), sequences[i].end(), ids.begin() + i * longest);
    std::fill_n(mask.begin() + i * longest, sequences[i].size(), 1);
  }
  const std::vector<int64_t> batch_shape = {static_cast<int64_t>(sequences.size()),
                                            static_cast<int64_t>(longest)};
  const std::vector<int64_t> empty_shape = {0, kFeatureWidth};
  // These entries hold spans, not copies, so `ids`, `mask` and the feature values must stay alive
  // and unresized until the run returns.
  const std::vector<TensorInput> inputs = {
      {"input_ids", batch_shape, std::span<const int64_t>(ids)},
      {"attention_mask", batch_shape, std::span<const int64_t>(mask)},
      {"image_features", feature_shape, std::span<const float>(feature_values)},
      {"video_features", empty_shape, std::span<const float>()},
      {"audio_features", empty_shape, std::span<const float>()},
  };
  static const std::vector<std::string> kOutputs = {"sentence_embedding"};
  std::vector<runtime::FloatTensor> outputs = LM_TRY(text.run(inputs, kOutputs));
  runtime::FloatTensor& output = outputs.front();

  // One NaN or infinity rejects the output of the entire batch, not just the row it is in.
  if (!std::all_of(output.values.begin(), output.values.end(),
                   [](float v) { return std::isfinite(v); })) {
    return runtime::model_fail(ModelError::invalid_output());
  }
  // A last dimension of 0 forms no rows at all: unusable, like an output without dimensions.
  if (output.shape.empty() || output.shape.back() <= 0) {
    return runtime::model_fail(ModelError::invalid_output());
  }
  // The check above must come first: a width of 0 would keep the loop below from advancing.
  const size_t width = static_cast<size_t>(output.shape.back());
  std::vector<std::vector<float>> rows;
  // Rows follow the last dimension alone: shape [2, 4] gives two rows of 4, but [2, 3, 4] gives
  // six. The count is not compared with the number of sequences here, so callers that pair them
  // must check it.
  for (size_t at = 0; at < output.values.size(); at += width) {
    const size_t end = std::min(at + width, output.values.size());
    rows.emplace_back(output.values.begin() + at, output.values.begin() + end);
  }
  return rows;
}

}  // namespace lumetra::embed
