// Scaling and channel conversion of decoded pictures. Pure functions, safe on any thread.
#pragma once

#include <cstdint>

#include "imaging/image.h"

namespace lumetra::imaging {

// The size of `size` scaled by min(box / width, box / height) in double precision, each side
// rounded half away from zero and at least 1: it fits inside box × box with its aspect ratio
// kept and one side equal to box (small pictures are enlarged). A side of 0 gives 0 × 0.
Size fit_within(Size size, uint32_t box);

// `image` resampled to `target` (same pixel format). On each axis that shrinks, every output
// pixel is the average of the source pixels it covers (partly covered ones weighted by their
// share); on an axis that grows, bilinear interpolation between pixel centres. An empty image or
// target gives an all-zero picture of the target size.
Image resize_area(const Image& image, Size target);

// `image` resampled to `target` (same pixel format) with a triangle (linear) filter whose support
// widens with the reduction, so every source pixel contributes. Smoother than resize_area for
// small targets. An empty image or target gives an all-zero picture of the target size.
Image resize_triangle(const Image& image, Size target);

// `image` (RGB) resampled to exactly `target` with Catmull-Rom convolution (support widened by
// the scale when shrinking); the result is RGB. The same size gives an identical copy; a side of
// 0 in the source or the target gives an all-black picture of the target size.
Image resize_catmull_rom(const Image& image, Size target);

// The picture as 8-bit RGB: grey is repeated into the three channels and alpha is dropped
// without compositing (transparent areas keep their stored colour).
Image to_rgb(Image image);

}  // namespace lumetra::imaging
