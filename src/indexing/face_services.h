// What indexing uses of the face analysis: finding and analysing the faces of a photo, and the
// tracker that the video faces feed drives (VideoFaceSink). The faces passes reach them through
// one FaceServices object, so the analysis can be built and replaced behind it; storing faces
// (library/face_store.h), writing crops and grouping are called directly.
//
// Thread contract: one FaceServices is shared by every folder job and must be callable from any
// thread. A VideoFaceSink belongs to the one thread that runs a video faces pass and is used one
// operation at a time; it takes "face lock" itself inside score_frame and process_frame.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "faces/face_runtime.h"
#include "faces/quality.h"
#include "faces/track.h"
#include "imaging/image.h"
#include "indexing/index_job.h"
#include "indexing/progress.h"
#include "library/face_box.h"
#include "settings/settings.h"

namespace lumetra::faces {

// Called with true before a tracker waits at the pause gate and with false after it.
using PauseCallback = std::function<void(bool paused)>;

// What a video's tracker is built with.
struct VideoSinkSetup {
  uint32_t gap_ms = 0;  // the tracker gap at the base interval
  float threshold = kTrackMatchThreshold;
  std::shared_ptr<FaceRuntime> runtime;
  index::IndexJob* job = nullptr;  // outlives the sink
  uint64_t threads = 1;
  PauseCallback pause;
};

// The face tracker of one video.
class VideoFaceSink {
 public:
  virtual ~VideoFaceSink() = default;

  // Starts a new pass: both track lists emptied, the counter 0, the gap interval × 2.5 × 1000 ms
  // and the threshold 0.53.
  virtual void reset(double interval_seconds) = 0;
  // How much usable face an 8-bit RGB frame shows: above 0 when it shows one, larger is better.
  virtual float score_frame(const imaging::Image& rgb) = 0;
  // Detects, embeds and assigns the frame's faces to tracks. False when the work must stop
  // (cancelled, or People switched off).
  virtual bool process_frame(const imaging::Image& rgb, uint32_t time_ms) = 0;
  // In place of a frame that repeats the last processed one: whether the work may go on, and
  // when it may, the tracks seen in the last processed frame are stretched up to `time_ms`.
  virtual bool hold_checkpoint(uint32_t time_ms) = 0;
  // Closes every open track (encoding the pending crops) and hands over all finished tracks in
  // the order they were closed; the sink keeps none.
  virtual std::vector<FaceTrack> take_tracks() = 0;
  // Whether, since the last reset, a frame's detection or analysis failed: its faces are missing
  // from the tracks, so they must not replace the faces stored before.
  virtual bool frame_failed() const = 0;
};

class FaceServices {
 public:
  virtual ~FaceServices() = default;

  // The faces of an 8-bit RGB picture at least `min_face` pixels on their shorter side, found
  // and analysed with the job's face runtime on `threads` threads. Nothing when detection or
  // analysis failed, which a pass must not take for "no faces". Errors: as analyze_picture
  // (faces_support.h).
  virtual Result<std::optional<std::vector<AnalyzedFace>>> analyze_picture(
      index::IndexJob& job, unsigned threads, const imaging::Image& rgb, float min_face) = 0;
  // The faces the user drew at `boxes` on the picture analysed again, in their order, with the
  // job's face runtime on `threads` threads. Nothing when one analysis failed. Errors: as
  // analyze_drawn_faces (faces_support.h).
  virtual Result<std::optional<std::vector<AnalyzedFace>>> analyze_drawn(
      index::IndexJob& job, unsigned threads, const imaging::Image& rgb,
      std::span<const index::FaceBox> boxes) = 0;

  // A new tracker for one video.
  virtual std::unique_ptr<VideoFaceSink> video_sink(VideoSinkSetup setup) = 0;
};

}  // namespace lumetra::faces
