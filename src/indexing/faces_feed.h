// The video faces feed: decodes one video with ffmpeg, keeps at most one good frame per sampling
// interval (bright enough, sharp enough, the best face score of its slot), hands the kept frames
// to the face tracker and turns the tracker's tracks into the records that are stored.
//
// Thread contract: everything runs on the calling thread (the folder pipeline's), one video at a
// time; the ffmpeg child, its standard-error reader and its watchdog run beside it. A
// FrameSelector and the tracker it drives belong to that thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

#include "imaging/image.h"
#include "indexing/face_services.h"
#include "library/search_index.h"
#include "video/sampling.h"
#include "video/video_error.h"

namespace lumetra::video {

struct VideoFacesParams {
  double base_interval = 2.0;  // seconds
  double interval_cap = 900;   // the most intervals a video is split into
  uint64_t threads = 1;        // ffmpeg's "-threads"
  uint8_t mode = 0;            // 0, the only mode: keyframes first, then every frame
};

struct VideoFacesRun {
  double interval = 0;          // seconds, as used
  uint32_t duration_ms = 0;     // the probed duration
  bool keyframes_pass = false;  // the keyframes-only pass was the one that completed
  bool stopped = false;         // the tracker ended the work
};

// Frames darker or blurrier than this never reach the tracker.
inline constexpr float kMinBrightness = 10.0f;
inline constexpr float kMinSharpness = 25.0f;
inline constexpr size_t kSignatureSide = 32;

// What the selector measures of a frame on its grey grid (cells of at most 320 per side).
struct FrameMeasures {
  float brightness = 0;          // mean grid cell, 0..255
  float sharpness = 0;           // variance of the grid's Laplacian
  std::vector<float> signature;  // 32 × 32 cell means
};

// Measures an 8-bit RGB picture.
FrameMeasures measure_frame(const imaging::Image& rgb);

// The sampling interval of a video: max(base interval, duration / cap), the other value when one
// of the two is not a number.
double face_interval(double base_interval, double duration_seconds, double interval_cap);

// Chooses the frames of one pass: per slot of `slot_length_ms` the best candidate, handed to the
// tracker when the slot ends, unless it repeats the last frame the tracker processed.
class FrameSelector : public FaceFrameReceiver {
 public:
  FrameSelector(faces::VideoFaceSink& sink, double slot_length_ms)
      : sink_(sink), slot_length_ms_(slot_length_ms) {}

  SelectorAnswer offer(imaging::Image picture, uint32_t time_ms) override;
  SelectorAnswer flush_slot() override;

 private:
  struct Candidate {
    imaging::Image picture;
    uint32_t time_ms = 0;
    std::vector<float> signature;
    float brightness = 0;
    float sharpness = 0;
    float score = 0;
  };

  faces::VideoFaceSink& sink_;
  double slot_length_ms_;
  std::optional<int64_t> slot_;
  std::optional<Candidate> best_;
  std::optional<std::vector<float>> last_signature_;
};

// Tracks the faces of `video` into `tracker`: a keyframes-only pass (gap limit 0.75 × interval),
// and when keyframes are too sparse a pass over every frame; the tracker is reset before each.
// Errors: kNoFfmpeg when no ffmpeg is located (nothing is started); the probe's and the
// sampler's errors, kCanceled when the index's cancel flag was raised.
VideoResult<VideoFacesRun> track_faces_in_video(const std::filesystem::path& video,
                                                const VideoFacesParams& params,
                                                index::SearchIndex& index,
                                                faces::VideoFaceSink& tracker);

// Closes the tracker's open tracks and returns all its tracks sorted by start, then end time
// (stable).
std::vector<faces::FaceTrack> finish_tracks(faces::VideoFaceSink& tracker);

// The stored form of sorted tracks, in their order.
std::vector<faces::VideoTrackRecord> tracks_to_records(const std::vector<faces::FaceTrack>& tracks);

}  // namespace lumetra::video
