// The vectors indexing stores, one call each: the call takes the embedder lock itself at
// background priority, loads the folder's variant when it is not loaded, runs the model, notes
// the parts that ran on the CPU and keeps at most the first 256 values, L2-normalised.
//
// Thread contract: callable from any thread, but never while the caller holds an EmbedderLock
// (the call waits for that lock).
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/result.h"
#include "embed/image_prep.h"
#include "runtime/model_runtime.h"

namespace lumetra::embed {

// One prepared picture's stored vector. Returns no vector when a model run fails or gives
// unusable output; that is not an error. Errors: as for ModelRuntime::ensure_embedder.
Result<std::optional<std::vector<float>>> embed_image_normalized(
    runtime::ModelRuntime& runtime, const runtime::FolderModelContext& context,
    image_prep::PreparedImage prepared);

// The stored vector of each text (full texts, with their task prefix), in one run. Returns no
// vectors when the run fails or does not give one row per text; that is not an error. Errors: as
// for ModelRuntime::ensure_embedder.
Result<std::optional<std::vector<std::vector<float>>>> embed_texts_normalized(
    runtime::ModelRuntime& runtime, const runtime::FolderModelContext& context,
    std::span<const std::string> texts);

}  // namespace lumetra::embed
