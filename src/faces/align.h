// Straightening a detected face onto the recogniser's 112 × 112 layout: a least-squares
// similarity fit of the five landmarks onto a fixed template and an inverse bilinear warp.
//
// Thread contract: pure functions, safe to call from any number of threads at once.
#pragma once

#include <array>
#include <cstdint>

#include "imaging/image.h"

namespace lumetra::faces::align {

inline constexpr uint32_t kCropSide = 112;

// The template's centroid, where the landmarks' mean lands in the crop.
inline constexpr float kTemplateCentreX = 56.02616f;
inline constexpr float kTemplateCentreY = 71.90078f;

// The 112 × 112 RGB crop of `picture` (converted to RGB first when it is not) whose template
// points the five `landmarks` (x, y pairs in the picture's pixels, in DetectedFace order) fall
// on as nearly as a rotation, a uniform scale and a shift allow. Parts of the crop outside the
// picture are black; landmarks all at one point give the unscaled crop centred there.
imaging::Image align_face(const imaging::Image& picture, const std::array<float, 10>& landmarks);

}  // namespace lumetra::faces::align
