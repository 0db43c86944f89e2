/*
 * Links the faces found in successive frames of one video into tracks and scores single frames by
 * the faces in them. process_frame passes the pause and stop gate, analyses the picture, cuts one
 * crop per face and feeds both to FaceTracks::add, which extends or opens tracks; hold_checkpoint
 * passes the same gate but only stretches the tracks of the last analysed frame. A track moves
 * from the open list to the finished one when its gap runs out or when take ends the video. reset
 * drops both lists, so the tracks of one video must be taken before the next reset. score_frame
 * touches no track.
 */
#include "indexing/video_face_sink.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <utility>

#include "faces/crop.h"
#include "faces/detect.h"
#include "imaging/resample.h"
#include "indexing/faces_support.h"

namespace lumetra::faces {

namespace {

// One possible pairing in FaceTracks::add: face indexes the frame's faces and track indexes open_,
// so open_ must keep its order until the pairing is applied.
struct Candidate {
  size_t face = 0;
  float similarity = 0;
  size_t track = 0;
};

// A plain dot product over the shorter length, so it is a cosine only for vectors of unit length;
// an empty embedding gives 0.
float similarity(const std::vector<float>& a, const std::vector<float>& b) {
  const size_t n = std::min(a.size(), b.size());
  float dot = 0;
  for (size_t i = 0; i < n; ++i) dot += a[i] * b[i];
  return dot;
}

float centre_distance(const TrackFace& a, const AnalyzedFace& b) {
  const float dx = (a.x + 0.5f * a.w) - (b.x + 0.5f * b.w);
  const float dy = (a.y + 0.5f * a.h) - (b.y + 0.5f * b.h);
  return std::sqrt(dx * dx + dy * dy);
}

TrackFace track_face(const AnalyzedFace& face, uint32_t time_ms) {
  TrackFace out;
  out.time_ms = time_ms;
  out.embedding = face.embedding;
  out.x = face.x;
  out.y = face.y;
  out.w = face.w;
  out.h = face.h;
  out.score = face.score;
  out.quality = face.quality;
  return out;
}

// Best quality first, then the earlier; at most kTrackKeptFaces.
void keep_best(std::vector<TrackFace>& faces) {
  if (faces.size() < 2) return;
  std::stable_sort(faces.begin(), faces.end(), [](const TrackFace& a, const TrackFace& b) {
    if (a.quality != b.quality) return a.quality > b.quality;
    return a.time_ms < b.time_ms;
  });
  if (faces.size() > kTrackKeptFaces) faces.resize(kTrackKeptFaces);
}

}  // namespace

// An interval of 2 s gives 5000 ms, so a track survives two missed samples but not three. The
// negated comparison also catches NaN, and the upper bound is tested before the cast because
// converting an out-of-range double is undefined.
uint32_t track_gap_ms(double interval_seconds) {
  const double ms = interval_seconds * 2.5 * 1000.0;
  if (!(ms > 0)) return 0;
  if (ms >= static_cast<double>(std::numeric_limits<uint32_t>::max())) {
    return std::numeric_limits<uint32_t>::max();
  }
  return static_cast<uint32_t>(ms);
}

// The wait comes first, so a cancel or stop that arrives during the hold is seen by the checks
// after it.
bool FacePass::may_continue() {
  if (index_.jobs().user_hold()) {
    if (pause_) pause_(true);
    index_.jobs().wait_while_held();
    if (pause_) pause_(false);
  }
  if (index_.jobs().cancelled()) return false;
  if (index_.jobs().faces_stop() != index::FacesStop::kNone) return false;
  return index_.active_face_tier() == index::kCompactTier;
}

void FaceTracks::reset(uint32_t gap_ms, float threshold) {
  gap_ms_ = gap_ms;
  threshold_ = threshold;
  last_frame_ms_.reset();
  open_.clear();
  finished_.clear();
}

void FaceTracks::close(OpenTrack open) {
  std::vector<FaceTrack> one;
  one.push_back(std::move(open.track));
  finished_.push_back(std::move(encode_pending_crops(std::move(one)).front()));
}

void FaceTracks::add(const std::vector<AnalyzedFace>& faces, std::vector<imaging::Image> crops,
                     uint32_t time_ms) {
  last_frame_ms_ = time_ms;

  std::vector<OpenTrack> still_open;
  for (OpenTrack& open : open_) {
    const uint32_t seen = open.latest.time_ms;
    // Times are unsigned: without this test a frame earlier than the last sighting would wrap to a
    // huge gap and close the track.
    const uint32_t since = time_ms > seen ? time_ms - seen : 0;
    if (since > gap_ms_) {
      close(std::move(open));
    } else {
      still_open.push_back(std::move(open));
    }
  }
  open_ = std::move(still_open);

  const float sure = threshold_ + kTrackSureMargin;
  std::vector<Candidate> candidates;
  for (size_t i = 0; i < faces.size(); ++i) {
    for (size_t j = 0; j < open_.size(); ++j) {
      const TrackFace& latest = open_[j].latest;
      const float s = similarity(faces[i].embedding, latest.embedding);
      const bool near = centre_distance(latest, faces[i]) <= 2.0f * std::max(faces[i].w, latest.w);
      // With a threshold of 0.4, a similarity of 0.55 or more pairs at any distance, while 0.45
      // needs the centres within twice the wider box's width.
      if (s >= sure || (s >= threshold_ && near)) candidates.push_back({i, s, j});
    }
  }
  std::stable_sort(
      candidates.begin(), candidates.end(), [](const Candidate& a, const Candidate& b) {
        // The arguments are swapped to put the highest first. strong_order ranks NaN too, which a
        // plain float comparison would not, and the sort needs a consistent order.
        const std::strong_ordering by_similarity = std::strong_order(b.similarity, a.similarity);
        if (by_similarity != 0) return by_similarity < 0;
        if (a.face != b.face) return a.face < b.face;
        return a.track < b.track;
      });
  std::vector<std::optional<size_t>> track_of(faces.size());
  std::vector<bool> track_taken(open_.size(), false);
  for (const Candidate& c : candidates) {
    // Greedy pairing: a face or track already taken by a better candidate is skipped, so each
    // track gains at most one face per frame.
    if (track_of[c.face] || track_taken[c.track]) continue;
    track_of[c.face] = c.track;
    track_taken[c.track] = true;
  }

  // The loop below appends to open_, so a reference into it must not outlive its iteration; the
  // indices in track_of stay valid because new tracks go to the end.
  const size_t matched_tracks = open_.size();
  for (size_t i = 0; i < faces.size(); ++i) {
    TrackFace kept = track_face(faces[i], time_ms);
    if (i < crops.size() && !crops[i].empty()) kept.crop = std::move(crops[i]);
    if (track_of[i] && *track_of[i] < matched_tracks) {
      OpenTrack& open = open_[*track_of[i]];
      open.track.end_ms = time_ms;
      // Set apart from the kept faces, so the next frame is compared with the newest sighting even
      // when keep_best drops that face for its quality.
      open.latest = track_face(faces[i], time_ms);
      open.track.faces.push_back(std::move(kept));
      keep_best(open.track.faces);
    } else {
      OpenTrack open;
      open.track.start_ms = open.track.end_ms = time_ms;
      open.latest = track_face(faces[i], time_ms);
      open.track.faces.push_back(std::move(kept));
      open_.push_back(std::move(open));
    }
  }
}

void FaceTracks::repeat(uint32_t time_ms) {
  if (!last_frame_ms_) return;
  for (OpenTrack& open : open_) {
    // A track missing from the last analysed frame keeps its older time and goes on ageing towards
    // the gap. Advancing both times together lets several repeats in a row keep matching.
    if (open.latest.time_ms == *last_frame_ms_) {
      open.latest.time_ms = time_ms;
      open.track.end_ms = time_ms;
    }
  }
  last_frame_ms_ = time_ms;
}

std::vector<FaceTrack> FaceTracks::take() {
  for (OpenTrack& open : open_) close(std::move(open));
  open_.clear();
  last_frame_ms_.reset();
  return std::exchange(finished_, {});
}

// The other members read from setup_, not from the moved-out parameter, which relies on setup_
// being declared first.
VideoFaceTracker::VideoFaceTracker(VideoSinkSetup setup)
    : setup_(std::move(setup)),
      data_root_(setup_.job->data_root),
      pass_(*setup_.job->index, setup_.pause),
      tracks_(setup_.gap_ms, setup_.threshold) {}

void VideoFaceTracker::reset(double interval_seconds) {
  tracks_.reset(track_gap_ms(interval_seconds), kTrackMatchThreshold);
  frame_failed_ = false;
}

float VideoFaceTracker::score_frame(const imaging::Image& rgb) {
  FaceRuntime::ModelsGuard guard = setup_.runtime->lock_background();
  Result<FaceModels*> models =
      detect::load_face_models(guard, data_root_, static_cast<unsigned>(setup_.threads));
  if (!models) return 0.0f;
  auto detected = detect::detect_faces(**models, rgb, kFrameScoreTarget, kFrameScoreThreshold);
  setup_.runtime->touch();
  if (!detected) return 1.0f;
  // Adding a score to -0.0 gives that score unchanged; with nothing added the sign remains, though
  // -0.0 still compares equal to 0.0.
  float sum = -0.0f;
  for (const DetectedFace& face : *detected) {
    if (std::min(face.w, face.h) >= kVideoMinFace) sum += face.score;
  }
  return sum;
}

bool VideoFaceTracker::process_frame(const imaging::Image& picture, uint32_t time_ms) {
  if (!pass_.may_continue()) return false;
  std::optional<imaging::Image> converted;
  if (picture.format != imaging::PixelFormat::kRgb) converted = imaging::to_rgb(picture);
  const imaging::Image& rgb = converted ? *converted : picture;

  Result<std::optional<std::vector<AnalyzedFace>>> analysed = index::indexer::analyze_picture(
      *setup_.runtime, data_root_, static_cast<unsigned>(setup_.threads), rgb, kVideoMinFace);
  if (!analysed) return false;
  // An error above ends the pass, while an empty optional only marks this frame as failed. A frame
  // analysed with no faces still reaches add, which closes expired tracks and becomes the last
  // frame.
  if (!*analysed) {
    frame_failed_ = true;
    return true;
  }
  const std::vector<AnalyzedFace>& faces = **analysed;
  std::vector<imaging::Image> crops;
  crops.reserve(faces.size());
  for (const AnalyzedFace& face : faces) {
    // Pushed in the order of faces, since add matches crops to faces by index.
    crops.push_back(crop_face_thumbnail(rgb, FaceBox{face.x, face.y, face.w, face.h}));
  }
  tracks_.add(faces, std::move(crops), time_ms);
  return true;
}

bool VideoFaceTracker::hold_checkpoint(uint32_t time_ms) {
  const bool go_on = pass_.may_continue();
  if (go_on) tracks_.repeat(time_ms);
  return go_on;
}

std::vector<FaceTrack> VideoFaceTracker::take_tracks() { return tracks_.take(); }

}  // namespace lumetra::faces
