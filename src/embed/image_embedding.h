// Embedding a prepared picture: the vision encoder turns its patches into image features, and
// the text model turns a prompt of placeholder ids for those features into the picture's
// vector.
//
// Thread contract: run_vision_encoder and embed_image only while holding the embedder lock.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "embed/image_prep.h"
#include "embed/text_embedding.h"
#include "runtime/model_runtime.h"

namespace lumetra::embed {

inline constexpr size_t kStoredDimensions = 256;

// The text model's prompt for `image_tokens` features: 2, 255999, 258880 × N, 258882, 1.
std::vector<int64_t> image_prompt(uint32_t image_tokens);

// Cuts the prepared picture into patches and runs the vision encoder on them; the patches are
// freed before it returns. Errors: kMessage for inputs that do not
// match their shape or a failed run; kInvalidOutput for a non-finite value, fewer than two
// dimensions, or more feature rows than patches.
ModelResult<ImageFeatures> run_vision_encoder(runtime::Session& vision,
                                              const image_prep::PreparedImage& prepared);

// The picture's full vector (the text model's last row). Errors: those of both runs, and
// kInvalidOutput when the encoder's row count is not the picture's image tokens or the text
// model returns no row.
ModelResult<std::vector<float>> embed_image(runtime::Embedder& embedder,
                                            const image_prep::PreparedImage& prepared);
ModelResult<std::vector<float>> embed_image(runtime::Session& text, runtime::Session& vision,
                                            const image_prep::PreparedImage& prepared);

// The first min(size, count) values scaled to unit length (sum of squares in float, in order);
// an all-zero vector stays zero.
std::vector<float> first_normalized(std::span<const float> values,
                                    size_t count = kStoredDimensions);

}  // namespace lumetra::embed
