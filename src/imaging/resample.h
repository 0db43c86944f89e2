// Scaling and channel conversion of decoded pictures. Pure functions, safe on any thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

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

// resize_catmull_rom planned once (the filter taps of both axes) and run a band of output rows at
// a time, so that a caller can spread the rows over threads and put each row where it needs it
// without the whole resized picture. Keeps a reference to `image`, which must outlive it and stay
// unchanged; `rows` may run on several threads at once.
class CatmullRomResize {
 public:
  CatmullRomResize(const Image& image, Size target);

  // Writes output rows [begin, end) (end at most the target's height), each target.width × 3
  // bytes exactly as resize_catmull_rom gives them, row y at out + (y - begin) × out_stride.
  void rows(uint32_t begin, uint32_t end, uint8_t* out, size_t out_stride) const;

  // rows() as floats in three planes, as a model's input takes them: the red, green and blue
  // bytes of output pixel x of row y, as floats, at planes[c] + (y - begin) × plane_stride + x
  // for c = 0, 1, 2 (each row target.width floats).
  void planes(uint32_t begin, uint32_t end, const std::array<float*, 3>& planes,
              size_t plane_stride) const;

  // The filter taps along one axis: the source range and normalised weights of each output.
  struct Axis {
    std::vector<uint32_t> first;  // first source index of output i
    std::vector<uint32_t> count;  // how many source indices it reads
    std::vector<float> weights;   // `stride` slots per output
    size_t stride = 0;
  };

 private:
  // The rows [begin, end) handed to `sink`: copy(y, row) for a picture of the target's size,
  // zero(y) for an empty one, eight(y, tile) for rows y to y + 7 interleaved as
  // interleave_eight leaves them, one(y, line) for a row's vertical sums.
  template <class Sink>
  void run(uint32_t begin, uint32_t end, Sink& sink) const;

  const Image& image_;
  Size target_;
  Axis down_;
  Axis across_;
};

// The instruction sets the resizers' kernels may use, each level giving the very bytes of the
// plain code. The CPU's best is used unless a test caps it to compare the paths.
enum class VectorLevel { kPlain, kAvx2, kAvx512 };

// The level every resize uses now: the best the CPU runs, no higher than the cap.
VectorLevel vector_level();

// Caps the level of every later resize (the CPU's best still bounds it) and returns the cap it
// replaces; kAvx512 lifts it. For tests: call it only while no resize runs on any thread.
VectorLevel cap_vector_level(VectorLevel cap);

// The picture as 8-bit RGB: grey is repeated into the three channels and alpha is dropped
// without compositing (transparent areas keep their stored colour).
Image to_rgb(Image image);

}  // namespace lumetra::imaging
