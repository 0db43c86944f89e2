/*
 * Turns one video into its size, duration, thumbnail and a set of distinct frames prepared for the
 * encoder. After a trial open and a probe, a pass over the keyframes samples pictures, and a
 * second pass over all frames replaces it when it gave too few. Signatures then decide which
 * pictures are kept. A failed open, probe or pass ends the run with a content value that carries
 * the reason.
 */
#include "extract/extract_video.h"

#include <algorithm>
#include <atomic>

#include "base/file_util.h"
#include "extract/thumbnail.h"
#include "extract/video_frames.h"
#include "video/ffmpeg.h"
#include "video/sampling.h"

namespace lumetra::index {
namespace {

using Content = ExtractedContent;

// Only a message that means sound without pictures gets its own reason; other messages and I/O
// errors break out of the switch and count as unreadable.
Content from_error(const video::VideoError& error) {
  switch (error.kind()) {
    case video::VideoError::Kind::kCanceled:
      return Content{Content::Canceled{}};
    case video::VideoError::Kind::kNoFfmpeg:
      return Content{Content::Failed{FailReason::kNeedsVideoSupport}};
    case video::VideoError::Kind::kMessage:
      if (error.is_sound_only()) return Content{Content::Failed{FailReason::kNoVideo}};
      break;
    case video::VideoError::Kind::kIo:
      break;
  }
  return Content{Content::Failed{FailReason::kUnreadable}};
}

}  // namespace

ExtractedContent extract_video(const ScanEntry& entry, const ExtractContext& context,
                               const std::filesystem::path& thumb) {
  const std::optional<std::filesystem::path> ffmpeg = video::ffmpeg_path();
  if (!ffmpeg) return Content{Content::Failed{FailReason::kNeedsVideoSupport}};

  // ffmpeg opens the file itself and would wait on a FIFO or a leased file, and it reports
  // errors only as text; opening the file here first tells a locked file from an unreadable one.
  if (auto opened = open_regular_file(entry.path); !opened) {
    const bool locked = is_locked_error(opened.error().io_code());
    return Content{Content::Failed{locked ? FailReason::kLocked : FailReason::kUnreadable}};
  }

  // Used when the context has no flag. It is static and never written, so concurrent calls can
  // share it.
  static const std::atomic<bool> kNeverCanceled{false};
  const std::atomic<bool>& cancel = context.cancel != nullptr ? *context.cancel : kNeverCanceled;

  const VideoWatchdog& watchdog = context.video_watchdog;
  auto probe = video::probe(*ffmpeg, entry.path, &cancel, watchdog.probe);
  if (!probe) return from_error(probe.error());
  const double duration = probe->duration;
  const double interval = video_frames::sampling_interval(duration);
  // The time limit grows with the video: 60 s of video adds 60 times per_video_second to the base.
  // The cap of 1e9 s guards the conversion to milliseconds against an absurd probed duration.
  const video::SamplingLimits limits{
      .max_frames = video_frames::kMaxSampledFrames,
      .quiet_limit = watchdog.quiet,
      .time_limit = watchdog.base + std::chrono::duration_cast<std::chrono::milliseconds>(
                                        watchdog.per_video_second * std::min(duration, 1e9))};

  auto sampled = video::sample_video_frames(*ffmpeg, entry.path, /*keyframes_only=*/true,
                                            probe->hdr, cancel, interval, limits);
  if (!sampled) return from_error(sampled.error());
  if (video_frames::needs_full_decode(sampled->size(), duration, interval)) {
    // Frees the first pass's pictures before the second pass collects its own.
    sampled->clear();
    sampled = video::sample_video_frames(*ffmpeg, entry.path, /*keyframes_only=*/false, probe->hdr,
                                         cancel, interval, limits);
    if (!sampled) return from_error(sampled.error());
  }

  std::vector<std::vector<uint8_t>> signatures;
  signatures.reserve(sampled->size());
  for (const video::SampledFrame& frame : *sampled) {
    signatures.push_back(video_frames::signature(frame.picture));
  }
  const std::vector<size_t> kept = video_frames::distinct_frames(signatures);

  Content::Video result;
  result.width = probe->width;
  result.height = probe->height;
  result.duration_ms = video::to_time_ms(duration);
  // The code below indexes into kept, so a video without kept frames leaves here with size and
  // duration only.
  if (kept.empty()) return Content{std::move(result)};

  std::vector<std::vector<uint8_t>> kept_signatures;
  kept_signatures.reserve(kept.size());
  for (size_t i : kept) kept_signatures.push_back(std::move(signatures[i]));
  // thumbnail_frame answers with a position in kept_signatures, which kept maps back to a sampled
  // frame: with kept {0, 2, 5}, position 1 means frame 2. This must run before the pictures are
  // moved out of sampled.
  const size_t thumb_frame = kept[video_frames::thumbnail_frame(kept_signatures)];
  result.thumb = write_thumbnail((*sampled)[thumb_frame].picture, thumb);

  // Prepared frames outweigh their pictures: the left-out frames go first, then each kept
  // frame's pixels as soon as it is prepared.
  std::vector<video::SampledFrame> frames;
  frames.reserve(kept.size());
  for (size_t i : kept) frames.push_back(std::move((*sampled)[i]));
  sampled->clear();
  result.frames.reserve(frames.size());
  for (video::SampledFrame& frame : frames) {
    result.frames.push_back({frame.time_ms, embed::image_prep::prepare_image(
                                                frame.picture, context.image_token_budget)});
    frame.picture = {};
  }
  return Content{std::move(result)};
}

}  // namespace lumetra::index
