// What indexing uses of the face analysis: the photo faces pass, the tracker that the video faces
// feed drives (VideoFaceSink), storing a video's face tracks, writing a face crop and regrouping
// faces into people. The folder pipeline reaches them through one FaceServices object, so the
// face analysis can be built and replaced behind it.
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
#include "faces/track.h"
#include "imaging/image.h"
#include "indexing/index_job.h"
#include "indexing/progress.h"
#include "library/db_faces.h"
#include "library/search_index.h"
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

  // The faces pass over the folder's photos: "done" (also at once, reporting nothing, unless the
  // job has a face runtime, People is on for the settings and the folder and the face models are
  // installed) or "canceled"; or the error that ended it.
  virtual Result<index::IndexPhase> index_photo_faces(index::IndexJob& job,
                                                      const settings::LibraryFolder& folder) = 0;

  // A new tracker for one video.
  virtual std::unique_ptr<VideoFaceSink> video_sink(VideoSinkSetup setup) = 0;

  // In one transaction sets the video's faces_ver and replaces its faces and tracks, carrying
  // earlier person assignments over. Returns nothing when the file's row is gone, else one list
  // per track (in the given order) of the new face ids of its faces. Errors: AppError::Database
  // (after the damage rule).
  virtual Result<std::optional<std::vector<std::vector<int64_t>>>> store_video_faces(
      index::SearchIndex& index, const index::db::IdPath& video, int64_t faces_ver,
      std::span<const VideoTrackRecord> tracks) = 0;

  // Writes `crop` as the JPEG file "<face_id>.jpg" in `dir`. Errors: AppError::Io.
  virtual Result<void> write_face_crop(const std::filesystem::path& dir, int64_t face_id,
                                       const imaging::Image& crop) = 0;

  // Regroups the faces of the active tier into people, one grouping at a time across the process;
  // `now_ms` (milliseconds since the Unix epoch) becomes the creation time of every person it
  // creates. Returns what it changed. Errors: AppError::Database (after the damage rule).
  virtual Result<GroupingStats> run_grouping(index::SearchIndex& index, int64_t now_ms) = 0;

  // run_grouping at the library's wall-clock time, dropping its result and any error.
  void group_faces(index::SearchIndex& index) { (void)run_grouping(index, index.now_ms()); }
};

}  // namespace lumetra::faces
