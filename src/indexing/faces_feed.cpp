/*
 * Turns one video into face tracks from at most one frame per sampling interval.
 * track_faces_in_video probes the video and has the sampler push frames into a FrameSelector,
 * which keeps the best candidate of the current slot and gives it to the tracker when the slot
 * ends. Grey measures of each frame decide whether it is worth scoring and whether it repeats the
 * last processed one. The tracks gather in the tracker, so finish_tracks comes after the run and
 * tracks_to_records works on its sorted output.
 */
#include "indexing/faces_feed.h"

#include <algorithm>
#include <cmath>

#include "faces/quality.h"
#include "imaging/resample.h"
#include "video/ffmpeg.h"

namespace lumetra::video {
namespace {

// A candidate must beat the slot's best by this much, or match it within it and be sharper.
constexpr float kScoreMargin = 0.05f;
// Signature differences at or under which a frame repeats the last processed one.
constexpr float kRepeatMeanDiff = 2.5f;
constexpr float kRepeatMaxDiff = 24.0f;
// The block size is the longer side divided by this, rounded down: 1280 gives blocks of 4 and 320
// cells, while 639 still gives blocks of 1 and 639 cells.
constexpr uint32_t kGridSide = 320;
constexpr double kKeyframeGapShare = 0.75;

// Both limits must hold. A single cell of 1024 that moves by 30 shifts the mean by only 0.03, yet
// it exceeds the largest difference allowed, so the frame counts as new.
bool repeats(const std::vector<float>& last, const std::vector<float>& signature) {
  const size_t n = std::min(last.size(), signature.size());
  double sum = 0;
  float largest = 0;
  for (size_t i = 0; i < n; ++i) {
    const float d = std::fabs(last[i] - signature[i]);
    sum += d;
    largest = std::max(largest, d);
  }
  const double mean = sum / static_cast<double>(std::max<size_t>(last.size(), 1));
  return mean <= kRepeatMeanDiff && largest <= kRepeatMaxDiff;
}

SelectorAnswer answer(bool go_on) {
  return go_on ? SelectorAnswer::kContinue : SelectorAnswer::kStop;
}

}  // namespace

FrameMeasures measure_frame(const imaging::Image& rgb) {
  const uint32_t w = rgb.width;
  const uint32_t h = rgb.height;
  const uint32_t b = std::max<uint32_t>(std::max(w, h) / kGridSide, 1);
  const uint32_t gw = std::max<uint32_t>(w / b, 1);
  const uint32_t gh = std::max<uint32_t>(h / b, 1);
  std::vector<float> grid(static_cast<size_t>(gw) * gh, 0.0f);
  // The grey weights add up to 1000 and a full block has b × b pixels, so a white block comes out
  // as 255.
  const double divisor = static_cast<double>(b) * b * 1000.0;
  for (uint32_t gy = 0; gy < gh; ++gy) {
    for (uint32_t gx = 0; gx < gw; ++gx) {
      uint64_t sum = 0;
      for (uint32_t y = gy * b; y < std::min(gy * b + b, h); ++y) {
        const uint8_t* p = rgb.pixels.data() + (static_cast<size_t>(y) * w + gx * b) * 3;
        for (uint32_t x = gx * b; x < std::min(gx * b + b, w); ++x, p += 3) {
          sum += 299u * p[0] + 587u * p[1] + 114u * p[2];
        }
      }
      grid[static_cast<size_t>(gy) * gw + gx] =
          static_cast<float>(static_cast<double>(sum) / divisor);
    }
  }

  FrameMeasures m;
  double total = 0;
  for (float cell : grid) total += cell;
  m.brightness = static_cast<float>(total / static_cast<double>(grid.size()));
  m.sharpness = faces::quality::laplacian_variance(grid, gw, gh);

  std::vector<double> sums(kSignatureSide * kSignatureSide, 0.0);
  std::vector<uint32_t> counts(sums.size(), 0);
  for (uint32_t gy = 0; gy < gh; ++gy) {
    for (uint32_t gx = 0; gx < gw; ++gx) {
      // Maps the grid by proportion: with gw = 320, columns 0 to 9 go to signature column 0. A
      // grid with fewer than 32 rows or columns leaves some signature cells uncounted, and they
      // stay 0.
      const size_t cell = (gy * kSignatureSide / gh) * kSignatureSide + gx * kSignatureSide / gw;
      sums[cell] += grid[static_cast<size_t>(gy) * gw + gx];
      ++counts[cell];
    }
  }
  m.signature.resize(sums.size());
  for (size_t i = 0; i < sums.size(); ++i) {
    m.signature[i] = static_cast<float>(sums[i] / std::max<uint32_t>(counts[i], 1));
  }
  return m;
}

double face_interval(double base_interval, double duration_seconds, double interval_cap) {
  return std::fmax(base_interval, duration_seconds / interval_cap);
}

SelectorAnswer FrameSelector::offer(imaging::Image picture, uint32_t time_ms) {
  const auto slot = static_cast<int64_t>(std::floor(time_ms / slot_length_ms_));
  if (!slot_ || *slot_ != slot) {
    // The finished slot goes to the tracker before the new frame is looked at, so even a frame
    // that is rejected below ends it.
    if (flush_slot() == SelectorAnswer::kStop) return SelectorAnswer::kStop;
    slot_ = slot;
  }
  if (picture.format != imaging::PixelFormat::kRgb) picture = imaging::to_rgb(std::move(picture));
  if (picture.empty()) return SelectorAnswer::kContinue;

  FrameMeasures m = measure_frame(picture);
  if (m.brightness < kMinBrightness || m.sharpness < kMinSharpness) {
    return SelectorAnswer::kContinue;
  }
  const float score = sink_.score_frame(picture);
  // Written as a negation so that a NaN score is turned away too.
  if (!(score > 0)) return SelectorAnswer::kContinue;
  // With a best score of 0.80, a new 0.86 wins outright, 0.83 or 0.76 wins only when sharper, and
  // 0.74 loses.
  const bool better = !best_ || score > best_->score + kScoreMargin ||
                      (score >= best_->score - kScoreMargin && m.sharpness > best_->sharpness);
  if (better) {
    best_ = Candidate{std::move(picture), time_ms,     std::move(m.signature),
                      m.brightness,       m.sharpness, score};
  }
  return SelectorAnswer::kContinue;
}

SelectorAnswer FrameSelector::flush_slot() {
  if (!slot_ || !best_) return SelectorAnswer::kContinue;
  Candidate frame = std::move(*best_);
  best_.reset();
  // last_signature_ changes when a frame is processed, not on a repeat, so slow change adds up: if
  // every cell brightens by 1 per slot, two slots are repeats and the third, at a mean of 3, is
  // processed.
  if (last_signature_ && repeats(*last_signature_, frame.signature)) {
    return answer(sink_.hold_checkpoint(frame.time_ms));
  }
  last_signature_ = std::move(frame.signature);
  return answer(sink_.process_frame(frame.picture, frame.time_ms));
}

VideoResult<VideoFacesRun> track_faces_in_video(const std::filesystem::path& video,
                                                const VideoFacesParams& params,
                                                index::SearchIndex& index,
                                                faces::VideoFaceSink& tracker) {
  const std::optional<std::filesystem::path> ffmpeg = ffmpeg_path();
  if (!ffmpeg) return video_fail(VideoError::no_ffmpeg());
  const std::atomic<bool>& cancel = index.jobs().cancel_flag();
  VideoResult<VideoProbe> probed = probe(*ffmpeg, video, &cancel);
  if (!probed) return video_fail(std::move(probed.error()));

  VideoFacesRun run;
  run.interval = face_interval(params.base_interval, probed->duration, params.interval_cap);
  run.duration_ms = to_time_ms(probed->duration);
  const FaceFrameJob job{*ffmpeg,      video,          probed->duration,
                         run.interval, params.threads, probed->hdr};
  const double slot_ms = run.interval * 1000.0;

  {
    tracker.reset(run.interval);
    FrameSelector selector(tracker, slot_ms);
    VideoResult<FaceSamplingOutcome> outcome =
        sample_face_frames(job, /*keyframes_only=*/true, /*gap_check=*/true, cancel, selector,
                           kKeyframeGapShare * run.interval);
    if (!outcome) return video_fail(std::move(outcome.error()));
    // A pass that the tracker stopped ends here as well, with both keyframes_pass and stopped set;
    // only sparse keyframes lead to the second pass.
    if (*outcome != FaceSamplingOutcome::kKeyframesTooSparse) {
      run.keyframes_pass = true;
      run.stopped = *outcome == FaceSamplingOutcome::kStopped;
      return run;
    }
  }

  // The abandoned pass may have left tracks in the tracker and a signature in its selector. The
  // reset and the fresh selector keep both out of this pass.
  tracker.reset(run.interval);
  FrameSelector selector(tracker, slot_ms);
  VideoResult<FaceSamplingOutcome> outcome =
      sample_face_frames(job, /*keyframes_only=*/false, /*gap_check=*/false, cancel, selector, 0);
  if (!outcome) return video_fail(std::move(outcome.error()));
  run.stopped = *outcome == FaceSamplingOutcome::kStopped;
  return run;
}

std::vector<faces::FaceTrack> finish_tracks(faces::VideoFaceSink& tracker) {
  std::vector<faces::FaceTrack> tracks = tracker.take_tracks();
  std::stable_sort(tracks.begin(), tracks.end(), [](const auto& a, const auto& b) {
    return a.start_ms != b.start_ms ? a.start_ms < b.start_ms : a.end_ms < b.end_ms;
  });
  return tracks;
}

std::vector<faces::VideoTrackRecord> tracks_to_records(
    const std::vector<faces::FaceTrack>& tracks) {
  std::vector<faces::VideoTrackRecord> records;
  records.reserve(tracks.size());
  for (const faces::FaceTrack& track : tracks) {
    faces::VideoTrackRecord& record = records.emplace_back();
    record.start_ms = track.start_ms;
    record.end_ms = track.end_ms;
    for (const faces::TrackFace& f : track.faces) {
      // The fields are filled by position, so their order must match the record's face type. The
      // crops are not copied and stay with the tracks.
      record.faces.push_back({f.time_ms, f.embedding, f.x, f.y, f.w, f.h, f.score, f.quality});
    }
  }
  return records;
}

}  // namespace lumetra::video
