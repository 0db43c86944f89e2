// A video's face tracks as they are stored, and the rules by which storing them again carries the
// decisions made about the faces of an earlier scan over (people::replace_file_faces by time).
//
// Thread contract: plain values and pure functions.
#pragma once

#include <cstdint>
#include <vector>

namespace lumetra::index {

// One face of a track: when and where it was seen, its detector score, quality and embedding.
struct VideoFaceRecord {
  uint32_t time_ms = 0;
  std::vector<float> embedding;
  float x = 0, y = 0, w = 0, h = 0;  // fractions of the frame
  float score = 0;
  float quality = 0;
};

// One appearance of one face in a video, with the faces it keeps.
struct VideoTrackRecord {
  uint32_t start_ms = 0;
  uint32_t end_ms = 0;
  std::vector<VideoFaceRecord> faces;
};

// An old face of a video takes part in a new track when one of the track's faces lies at most
// this far from it in time and overlaps it at least this much (intersection over union).
inline constexpr uint32_t kCarryOverMaxMs = 1500;
inline constexpr float kCarryOverMinOverlap = 0.3f;

}  // namespace lumetra::index
