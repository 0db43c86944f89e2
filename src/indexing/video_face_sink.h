// The face tracker of one video: finds the faces of each frame the video faces feed hands over,
// follows each face from frame to frame as a track (matched by embedding, and by place for the
// less certain matches), keeps the four best faces of every track with their display crops, and
// ranks candidate frames by how much face they show.
//
// Thread contract: a FaceTracks and a sink belong to the one thread that runs a video faces
// pass, used one operation at a time. The sink takes "face lock" only inside score_frame and
// process_frame, after interactive callers, and never while it waits at the pause gate.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "faces/quality.h"
#include "faces/track.h"
#include "imaging/image.h"
#include "indexing/face_services.h"
#include "library/search_index.h"

namespace lumetra::faces {

// A track joins a face less alike than this only when their boxes are close.
inline constexpr float kTrackSureMargin = 0.15f;
// The most faces a track keeps.
inline constexpr size_t kTrackKeptFaces = 4;
// Detections smaller than this on their shorter side are left out, in pixels.
inline constexpr float kVideoMinFace = 32.0f;
// The detector run that ranks candidate frames.
inline constexpr uint32_t kFrameScoreTarget = 640;
inline constexpr float kFrameScoreThreshold = 0.6f;

// The tracker gap of a sampling interval: interval × 2.5 s in milliseconds, cut to whole ones;
// 0 for a negative interval (or not a number), the largest value past the range.
uint32_t track_gap_ms(double interval_seconds);

// The checkpoint of a faces pass between two frames: waits at the pause gate (telling `pause`
// true before and false after), then answers whether the pass may go on: not cancelled, the job
// not told to stop video faces (JobQueue::stop_faces) and People still on (the active face tier
// "compact").
class FacePass {
 public:
  FacePass(index::SearchIndex& index, PauseCallback pause)
      : index_(index), pause_(std::move(pause)) {}
  bool may_continue();

 private:
  index::SearchIndex& index_;
  PauseCallback pause_;
};

// The tracks of one video, fed with the analysed faces of its frames.
class FaceTracks {
 public:
  FaceTracks(uint32_t gap_ms, float threshold) : gap_ms_(gap_ms), threshold_(threshold) {}

  // Empties both lists and forgets the last frame; the new gap and threshold apply from now on.
  void reset(uint32_t gap_ms, float threshold);

  // The faces of the frame at `time_ms`, in detection order, each with its display crop (a
  // missing crop leaves the face without one). Closes the tracks last seen more than the gap
  // before, then pairs faces with open tracks (most alike first; of equal similarity the face
  // found first, then the track opened first) and opens a track for every face left over.
  void add(const std::vector<AnalyzedFace>& faces, std::vector<imaging::Image> crops,
           uint32_t time_ms);

  // A frame at `time_ms` repeated the last analysed one: the tracks seen in that frame are seen
  // until `time_ms`. Nothing changes before any frame was analysed.
  void repeat(uint32_t time_ms);

  // Closes every open track and hands over all finished ones in the order they were closed.
  std::vector<FaceTrack> take();

  uint32_t gap_ms() const { return gap_ms_; }
  float threshold() const { return threshold_; }
  std::optional<uint32_t> last_frame_ms() const { return last_frame_ms_; }
  size_t open_count() const { return open_.size(); }

 private:
  struct OpenTrack {
    FaceTrack track;
    TrackFace latest;  // what new faces are compared with; holds no crop
  };

  void close(OpenTrack open);

  uint32_t gap_ms_;
  float threshold_;
  std::optional<uint32_t> last_frame_ms_;
  std::vector<OpenTrack> open_;
  std::vector<FaceTrack> finished_;
};

// The real tracker: analyses frames with the face runtime of `setup` and keeps FaceTracks.
class VideoFaceTracker : public VideoFaceSink {
 public:
  explicit VideoFaceTracker(VideoSinkSetup setup);

  void reset(double interval_seconds) override;
  // The sum of the detector scores of the faces of at least 32 pixels in one run at 640 with
  // threshold 0.6; −0.0 for none, 0.0 when the models cannot be loaded, 1.0 when detection fails.
  float score_frame(const imaging::Image& rgb) override;
  // False when the pass must stop (the checkpoint said so, or the models cannot be loaded; the
  // tracks stay as they were). A frame whose detection or analysis fails changes no track, is
  // not the last analysed frame and is recorded in frame_failed(); the work goes on.
  bool process_frame(const imaging::Image& rgb, uint32_t time_ms) override;
  bool hold_checkpoint(uint32_t time_ms) override;
  std::vector<FaceTrack> take_tracks() override;
  bool frame_failed() const override { return frame_failed_; }

  const FaceTracks& tracks() const { return tracks_; }

 private:
  VideoSinkSetup setup_;
  std::filesystem::path data_root_;
  FacePass pass_;
  FaceTracks tracks_;
  bool frame_failed_ = false;
};

}  // namespace lumetra::faces
