// Video frames decoded by an ffmpeg child that writes them as a stream of BMP files on standard
// output, while its "showinfo" filter reports each frame's time on standard error. Two variants:
// sample_video_frames (content extraction: about one frame per interval, fitted into 768 × 768,
// decoded as they arrive, with a frame cap and a watchdog) and sample_face_frames (the faces feed:
// up to three frames per interval, fitted into 1280 × 1280, handed on while ffmpeg runs).
//
// Thread contract: each call owns its child and its helper threads and may run on any thread;
// several calls may run at once. A raised `cancel` (or an exceeded limit) kills the child
// (SIGKILL) within about 100 ms.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "imaging/image.h"
#include "video/video_error.h"

namespace lumetra::video {

// Inserted before "showinfo" for high-dynamic-range videos: to linear light (nominal peak 100
// nits), Hable tone mapping without desaturation, back to BT.709 in limited range, 8-bit 4:2:0.
inline constexpr std::string_view kToneMapChain =
    "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=hable:desat=0,"
    "zscale=t=bt709:m=bt709:r=tv,format=yuv420p";

inline constexpr uint32_t kExtractionFrameSide = 768;
inline constexpr uint32_t kFaceFrameSide = 1280;

struct SampledFrame {
  imaging::Image picture;
  uint32_t time_ms = 0;
};

// The filter graph of sample_video_frames: the first frame and then every frame at least
// `interval` seconds after the last kept one, fitted into 768 × 768.
std::string extraction_filter(double interval, bool hdr);

// The filter graph of sample_face_frames: the first frame of every interval/3-second slot,
// fitted into 1280 × 1280.
std::string face_filter(double interval, bool hdr);

// The frame time (seconds) that a standard-error line of ffmpeg carries: the number after
// "pts_time:" on a "Parsed_showinfo" line; nothing for other lines or an unparsable number.
std::optional<double> frame_time(std::string_view line);

// Seconds as whole milliseconds: the fraction dropped, negative and NaN giving 0, saturating.
uint32_t to_time_ms(double seconds);

inline constexpr std::chrono::milliseconds kSamplingQuietLimit{120'000};

// How long a sampling run may go on: ffmpeg is killed when it writes no frame bytes for
// `quiet_limit` (a hung mount, a stream it is stuck in) or runs past `time_limit`, and stopped once
// `max_frames` frames are kept (a video longer than its probe said).
struct SamplingLimits {
  size_t max_frames = std::numeric_limits<size_t>::max();
  std::chrono::milliseconds quiet_limit = kSamplingQuietLimit;
  std::optional<std::chrono::milliseconds> time_limit;  // none: no total limit
};

// Decodes `video` with `ffmpeg`, keeping the first frame and then one every `interval` seconds
// (only keyframes are decoded when `keyframes_only`; `hdr` videos are tone-mapped). Frames are
// decoded as they arrive. Returns the frames in stream order with their times (frame k falls back
// to k × interval when ffmpeg gave no time for it); an empty list when ffmpeg wrote no frame; the
// first `limits.max_frames` frames when there are more (not an error). Errors: kIo (cannot start,
// status or output unreadable), kCanceled (`cancel` raised; the child is killed), kMessage with
// ffmpeg's last standard-error line (or "unknown error") when it fails, "ffmpeg stopped sending
// frames" or "ffmpeg took too long" when a limit killed it, "reading frames failed" when the
// frames could not be kept, or the BMP decoder's text for an undecodable frame.
VideoResult<std::vector<SampledFrame>> sample_video_frames(
    const std::filesystem::path& ffmpeg, const std::filesystem::path& video, bool keyframes_only,
    bool hdr, const std::atomic<bool>& cancel, double interval, const SamplingLimits& limits = {});

// What sample_face_frames hands its frames to (the faces feed's frame selector).
enum class SelectorAnswer : uint8_t { kContinue, kStop };

class FaceFrameReceiver {
 public:
  virtual ~FaceFrameReceiver() = default;
  // A decoded frame and its time; kStop ends the sampling (ffmpeg is killed).
  virtual SelectorAnswer offer(imaging::Image picture, uint32_t time_ms) = 0;
  // Asked at the end of the stream to finish the last slot.
  virtual SelectorAnswer flush_slot() = 0;
};

struct FaceFrameJob {
  std::filesystem::path ffmpeg;
  std::filesystem::path video;
  double duration = 0;  // seconds, as probed
  double interval = 0;  // seconds
  uint64_t threads = 1;
  bool hdr = false;
};

enum class FaceSamplingOutcome : uint8_t {
  kCompleted = 0,
  kStopped = 1,             // the receiver answered stop
  kKeyframesTooSparse = 2,  // with the gap check: frames (or the end) too far apart
};

// Decodes the job's video and hands each frame with its time to `receiver` while ffmpeg runs.
// With `gap_check`, a frame more than `gap_limit` seconds after the previous one (or the first
// frame after 0), no frame at all, or an end more than `gap_limit` after the last frame ends it
// with kKeyframesTooSparse. Errors: kCanceled when `cancel` is raised (the child is killed);
// kIo when ffmpeg cannot be started, a pipe read fails, or (no frame read) waiting fails;
// kMessage with the decoder's text for an undecodable frame, or with ffmpeg's last non-empty
// standard-error line (possibly empty) when it wrote no frame and failed; "ffmpeg stopped sending
// frames" when it sent no bytes for `quiet_limit` while the loop waited for them (it is killed).
VideoResult<FaceSamplingOutcome> sample_face_frames(
    const FaceFrameJob& job, bool keyframes_only, bool gap_check, const std::atomic<bool>& cancel,
    FaceFrameReceiver& receiver, double gap_limit,
    std::chrono::milliseconds quiet_limit = kSamplingQuietLimit);

}  // namespace lumetra::video
