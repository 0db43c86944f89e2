#include "faces/quality.h"

namespace lumetra::faces::quality {

float laplacian_variance(std::span<const float> grid, size_t width, size_t height) {
  if (width < 3 || height < 3 || grid.size() < width * height) return 0.0f;
  // Two passes in double: the one-pass form loses everything to cancellation on flat grids.
  double sum = 0.0;
  const size_t count = (width - 2) * (height - 2);
  auto laplacian = [&](size_t x, size_t y) {
    const size_t i = y * width + x;
    return static_cast<double>(grid[i - width]) + grid[i + width] + grid[i - 1] + grid[i + 1] -
           4.0 * grid[i];
  };
  for (size_t y = 1; y + 1 < height; ++y) {
    for (size_t x = 1; x + 1 < width; ++x) sum += laplacian(x, y);
  }
  const double mean = sum / static_cast<double>(count);
  double squares = 0.0;
  for (size_t y = 1; y + 1 < height; ++y) {
    for (size_t x = 1; x + 1 < width; ++x) {
      const double d = laplacian(x, y) - mean;
      squares += d * d;
    }
  }
  return static_cast<float>(squares / static_cast<double>(count));
}

}  // namespace lumetra::faces::quality
