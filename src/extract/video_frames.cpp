/*
 * Each sampled picture becomes a 256-byte grey signature, and both the near-duplicate filter and
 * the thumbnail choice work on those signatures alone, returning positions in the list they were
 * given.
 */
#include "extract/video_frames.h"

#include <algorithm>
#include <cmath>

#include "imaging/resample.h"

namespace lumetra::index::video_frames {

double sampling_interval(double duration_seconds) { return std::max(duration_seconds / 120, 3.0); }

bool needs_full_decode(size_t frames, double duration_seconds, double interval) {
  // Up to an interval of 8 the floor of 12 decides, since 1.5 × 8 = 12; beyond that the first term
  // does. A duration of 0 gives false even for no frames.
  return static_cast<double>(frames) < duration_seconds / std::max(1.5 * interval, 12.0);
}

std::vector<uint8_t> signature(const imaging::Image& picture) {
  const imaging::Image small =
      imaging::resize_triangle(imaging::to_rgb(picture), {kSignatureSide, kSignatureSide});
  std::vector<uint8_t> grey(size_t{kSignatureSide} * kSignatureSide);
  for (size_t i = 0; i < grey.size(); ++i) {
    const uint8_t* px = &small.pixels[i * 3];
    // Rec. 709 luma weights, as for sRGB pictures.
    const float y = 0.2126f * px[0] + 0.7152f * px[1] + 0.0722f * px[2];
    // Adding 0.5 makes the truncating cast round to nearest; white's 255.5 is clamped to 255.
    grey[i] = static_cast<uint8_t>(std::clamp(y + 0.5f, 0.0f, 255.0f));
  }
  return grey;
}

float mean_difference(const std::vector<uint8_t>& last, const std::vector<uint8_t>& next) {
  const size_t n = std::min(last.size(), next.size());
  uint64_t sum = 0;
  for (size_t i = 0; i < n; ++i) sum += static_cast<uint64_t>(std::abs(last[i] - next[i]));
  return static_cast<float>(sum) / static_cast<float>(std::max<size_t>(last.size(), 1));
}

std::vector<size_t> distinct_frames(const std::vector<std::vector<uint8_t>>& signatures) {
  std::vector<size_t> kept;
  for (size_t i = 0; i < signatures.size(); ++i) {
    // Comparing with the last kept frame lets a slow fade add up: after 10, frames at 12 and 14
    // are dropped and 16 is kept.
    if (kept.empty() ||
        mean_difference(signatures[kept.back()], signatures[i]) >= kDistinctDifference) {
      kept.push_back(i);
    }
  }
  return kept;
}

size_t thumbnail_frame(const std::vector<std::vector<uint8_t>>& signatures) {
  for (size_t i = 0; i < signatures.size(); ++i) {
    uint64_t sum = 0;
    for (uint8_t v : signatures[i]) sum += v;
    if (static_cast<double>(sum) / 256.0 >= kThumbnailBrightness) return i;
  }
  return 0;
}

}  // namespace lumetra::index::video_frames
