// Turning aligned face crops into identity vectors with the loaded recogniser: 128 values per
// face, scaled to unit length, so that faces compare by their dot product.
//
// Thread contract: the caller holds "face lock" (FaceRuntime::ModelsGuard) for every call.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "faces/face_runtime.h"
#include "imaging/image.h"
#include "runtime/model_error.h"

namespace lumetra::faces::embed {

inline constexpr size_t kEmbeddingWidth = 128;

// One recogniser run over all `crops` (112 × 112 RGB, as align_face makes them; at least one):
// one vector per crop in crop order, each divided by its length unless it is all zeros. Errors:
// the runtime's ModelError; kInvalidOutput when the recogniser has no output, a value is not
// finite, or the output does not hold 128 values per crop; kMessage for a crop of another size.
lumetra::runtime::ModelResult<std::vector<std::vector<float>>> embed_faces(
    FaceModels& models, std::span<const imaging::Image> crops);

// The vectors of `crops` in crop order: one run when the recogniser takes a dynamic batch, else
// one run per crop, where the first error discards the vectors made so far. No crops: no run
// and no vectors. Errors: as for embed_faces.
lumetra::runtime::ModelResult<std::vector<std::vector<float>>> embed_crops(
    FaceModels& models, std::span<const imaging::Image> crops);

}  // namespace lumetra::faces::embed
