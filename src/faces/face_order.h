// Ordering the faces of one picture by size, and picking the picture's dominant face. Pure
// functions; callable from any thread.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace lumetra::faces::group {

// The positions 0 … n − 1 of `values`, largest value first, under the IEEE total order of
// floats; equal values keep their positions in ascending order.
std::vector<size_t> sort_indices_by_value(std::span<const float> values);

// The face a search by this picture uses: `chosen` when it is a position in `sizes`; else the
// only face; else the largest when it is at least twice the next; else none.
std::optional<size_t> dominant_face(std::span<const float> sizes, std::optional<size_t> chosen);

}  // namespace lumetra::faces::group
