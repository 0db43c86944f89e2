// Picture measures shared by the face work and the video faces feed. Pure functions; callable
// from any thread.
#pragma once

#include <cstddef>
#include <span>

namespace lumetra::faces::quality {

// The variance of the 4-neighbour Laplacian (up + down + left + right − 4 × centre) over the
// interior cells of a `width` × `height` grey grid stored row by row. 0 when the grid is smaller
// than 3 × 3 or `grid` holds fewer than width × height cells.
float laplacian_variance(std::span<const float> grid, size_t width, size_t height);

}  // namespace lumetra::faces::quality
