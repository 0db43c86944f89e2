// Running the embedding model's text model: texts (or id sequences, optionally with image
// features) in, one vector per sequence out. Callers build the full text themselves (with its
// task prefix) and reduce the returned rows (first 256 values, L2-normalised) themselves.
//
// Thread contract: call only while holding the ModelRuntime's embedder lock, after
// ensure_embedder gave the Embedder; then call note_cpu_parts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "runtime/model_error.h"
#include "runtime/model_runtime.h"
#include "runtime/session.h"

namespace lumetra::embed {

using runtime::ModelResult;

inline constexpr size_t kMaxSequenceIds = 2048;
inline constexpr int64_t kEndId = 1;  // ends a cut sequence and every image prompt
inline constexpr int64_t kFeatureWidth = 512;

// The vision encoder's output: `rows` rows of 512 values for the text model.
struct ImageFeatures {
  uint64_t rows = 0;
  std::vector<float> values;
};

// The tokenizer's ids widened for the model; more than 2048 ids are cut to the first 2048,
// whose last id becomes 1.
std::vector<int64_t> model_ids(std::span<const uint32_t> ids);

// Encodes every text (with the special tokens of the tokenizer's post-processor) and embeds them
// in one run. An empty list gives an empty list without a run. Errors: kTokenizer when a text
// cannot be encoded (nothing is run); otherwise as for run_text_model.
ModelResult<std::vector<std::vector<float>>> embed_texts(runtime::Embedder& embedder,
                                                         std::span<const std::string> texts);

// One run of the text model over `sequences` padded with 0 to the longest (mask 0 there), with
// `features` as image_features (an empty [0, 512] tensor when null). Returns the output's values
// split into rows of its last dimension (a final row may be shorter); no sequences give an
// empty list without a run. Errors: kMessage for features whose value count is not rows × 512
// or a failed run; kInvalidOutput for a non-finite value or an output without dimensions or of
// last dimension 0.
ModelResult<std::vector<std::vector<float>>> run_text_model(
    runtime::Session& text, std::span<const std::vector<int64_t>> sequences,
    const ImageFeatures* features);

}  // namespace lumetra::embed
