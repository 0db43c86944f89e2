// The frame rules of video extraction: how often a video is sampled, when the keyframes were too
// sparse and every frame must be decoded, which frames are near-duplicates of the one before, and
// which frame becomes the thumbnail. Each frame is compared through a 16 × 16 grey signature, so
// these steps cost little next to decoding. Pure functions, safe on any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "imaging/image.h"

namespace lumetra::index::video_frames {

inline constexpr uint32_t kSignatureSide = 16;
inline constexpr float kDistinctDifference = 6.0f;    // mean byte difference of a distinct frame
inline constexpr double kThumbnailBrightness = 30.0;  // mean grey value of a thumbnail frame

// Seconds between sampled frames: max(duration / 120, 3), so about 120 frames at most.
double sampling_interval(double duration_seconds);

// The most frames one sampling pass keeps: the first and one per interval over the probed
// duration. It binds only a video that runs longer than its probe said (or had no duration).
inline constexpr size_t kMaxSampledFrames = 121;

// Whether a keyframes-only pass that returned `frames` frames was too sparse, so that the video
// is sampled again with every frame decoded: frames < duration / max(1.5 × interval, 12).
bool needs_full_decode(size_t frames, double duration_seconds, double interval);

// `picture` reduced to 16 × 16 with a triangle filter and turned into 8-bit grey: 256 bytes.
std::vector<uint8_t> signature(const imaging::Image& picture);

// The mean absolute difference of the first min(both lengths) bytes, over the length of `last`
// (at least 1).
float mean_difference(const std::vector<uint8_t>& last, const std::vector<uint8_t>& next);

// The positions of the frames to keep, in order: the first, and every later frame whose
// signature differs from that of the last kept frame by a mean of at least 6.
std::vector<size_t> distinct_frames(const std::vector<std::vector<uint8_t>>& signatures);

// Of the given signatures, the position of the first whose mean grey value is at least 30, or 0
// when none is that bright. `signatures` must not be empty.
size_t thumbnail_frame(const std::vector<std::vector<uint8_t>>& signatures);

}  // namespace lumetra::index::video_frames
