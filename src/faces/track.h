// The face tracks of a video: what the video tracker keeps of each face it follows, the same
// tracks as they are stored (library/video_faces.h), and what one regrouping of faces into people
// changed.
//
// Thread contract: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imaging/image.h"
#include "library/video_faces.h"

namespace lumetra::faces {

// The face match threshold of the video tracker.
inline constexpr float kTrackMatchThreshold = 0.53f;

// One face a track keeps: where and when it was seen, its embedding, and its display crop
// (pixels while the track is open, JPEG bytes once it is closed).
struct TrackFace {
  uint32_t time_ms = 0;
  std::vector<float> embedding;
  float x = 0, y = 0, w = 0, h = 0;  // fractions of the frame
  float score = 0;
  float quality = 0;
  std::optional<imaging::Image> crop;
  std::optional<std::string> crop_jpeg;
};

// One appearance of one face in a video.
struct FaceTrack {
  uint32_t start_ms = 0;
  uint32_t end_ms = 0;
  std::vector<TrackFace> faces;  // in time order
};

// A track as it is stored: the same values without the crops.
using index::VideoFaceRecord;
using index::VideoTrackRecord;

// What one regrouping changed.
struct GroupingStats {
  uint64_t assigned = 0;   // faces put on an existing person
  uint64_t suggested = 0;  // suggestions written
  uint64_t created = 0;    // new people kept

  bool changed() const { return assigned != 0 || suggested != 0 || created != 0; }
};

}  // namespace lumetra::faces
