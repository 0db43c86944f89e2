/*
 * Sorts positions instead of values, so that dominant_face can compare the two largest sizes and
 * still return an index into the caller's list.
 */
#include "faces/face_order.h"

#include <algorithm>
#include <compare>
#include <numeric>

namespace lumetra::faces::group {

std::vector<size_t> sort_indices_by_value(std::span<const float> values) {
  std::vector<size_t> order(values.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    // A plain > is no valid sort order once a NaN appears; strong_order ranks NaNs and signed
    // zeros too.
    return std::is_gt(std::strong_order(values[a], values[b]));
  });
  return order;
}

std::optional<size_t> dominant_face(std::span<const float> sizes, std::optional<size_t> chosen) {
  if (chosen && *chosen < sizes.size()) return chosen;
  if (sizes.empty()) return std::nullopt;
  const std::vector<size_t> order = sort_indices_by_value(sizes);
  if (order.size() == 1) return order[0];
  if (sizes[order[0]] >= 2.0f * sizes[order[1]]) return order[0];
  return std::nullopt;
}

}  // namespace lumetra::faces::group
