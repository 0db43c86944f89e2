// Preview clips: what the page's player should play for a video file. The file itself when the
// web view can play it; otherwise a short H.264 clip around the chosen moment, made once with
// ffmpeg into the previews folder, named by the video's content and the start, and kept among
// the dozen most recent.
//
// Thread contract: every function may run on any thread, any number at once; requests are not
// serialised (each writes its own temporary file). The h264 encoder answer is cached per
// executable behind "ffmpeg encoders lock", held only to read or store the cache.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "video/ffmpeg.h"

namespace lumetra::video {

// Clips the folder keeps besides the one just made.
inline constexpr size_t kKeptOlderClips = 11;
// A clip begins this long before the chosen moment, and lasts at most kClipSeconds.
inline constexpr uint32_t kLeadInMs = 3'000;
inline constexpr const char* kClipSeconds = "15";

// The encoder the clip's settings were chosen for, and the one used when ffmpeg lacks it.
inline constexpr std::string_view kOpenH264 = "libopenh264";
inline constexpr std::string_view kX264 = "libx264";

struct VideoPreview {
  std::filesystem::path path;  // the file to play
  uint32_t start_ms = 0;       // where to start inside it
  bool clip = false;           // path is a clip made here

  bool operator==(const VideoPreview&) const = default;
};

struct PreviewOptions {
  uint32_t time_ms = 0;  // the chosen moment in the video
  bool force = false;    // a clip even when the file plays directly
  bool hevc = false;     // the web view decodes HEVC
};

// The preview of `video` at `options.time_ms`, probed with the located ffmpeg: the file itself
// when it plays directly (and `force` is not set), otherwise the clip in `previews` (created
// when missing), made now unless it is there already. Errors: AppError::PreviewFailed when no
// ffmpeg is located, the probe fails, the previews folder cannot be made, both transcodes fail
// or the clip cannot be put in place (the temporary file is then deleted).
Result<VideoPreview> prepare_preview(const std::filesystem::path& video,
                                     const std::filesystem::path& previews,
                                     const PreviewOptions& options);

// The extension of a file name, lower-cased: the part after its last ".". Nothing for a name
// without a dot, or whose only dot is its first character (".mp4").
std::optional<std::string> file_extension(const std::filesystem::path& file);

// Whether the web view plays `file` as it is: a codec it decodes (HEVC only with `hevc`), a
// container extension it opens, 8-bit samples and no HDR.
bool plays_directly(const VideoProbe& probe, const std::filesystem::path& file, bool hevc);

// Where a clip for the moment `time_ms` starts in the video (seconds, kLeadInMs before it or at
// 0), and where the moment then is inside the clip (milliseconds).
struct ClipStart {
  double seconds = 0;
  uint32_t start_ms = 0;
};
ClipStart clip_start(uint32_t time_ms);

// What of the video's metadata could be read; a change of either gives clips a new name.
struct VideoStamp {
  uint64_t size = 0;
  std::optional<int64_t> modified_ns;  // since the Unix epoch
};

// The stamp of the file at `video` (following symbolic links), or nothing when it cannot be read.
std::optional<VideoStamp> read_video_stamp(const std::filesystem::path& video);

// The clip's file name: 16 lower-case hex digits of SipHash-1-3 (keys 0) and ".mp4". The hash
// is fed, in order: the path's bytes preceded by their count (u64); a byte 1 and the size
// (u64) and a byte 1 and the modification time in nanoseconds (i64), each flag byte 0 without
// the value that follows it; the start in tenths of a second (u64). Integers are little-endian.
std::string clip_name(const std::filesystem::path& video, const std::optional<VideoStamp>& stamp,
                      double start_seconds);

// A temporary name of its own for one request making `clip`: "<16 hex>.<unique>.part.mp4".
std::string temporary_clip_name(std::string_view clip, std::string_view unique);

// The -vf filter: the shorter side scaled to 720 (the other even), then 8-bit 4:2:0, with HDR
// tone-mapped to BT.709 in between.
std::string preview_filter(bool hdr);

// The encoder for the clip's video: kOpenH264 when `encoders` (the text of "ffmpeg -encoders")
// lists it, kX264 otherwise.
std::string_view pick_h264_encoder(std::string_view encoders);

// pick_h264_encoder for the executable `ffmpeg`, asked once per path and remembered. An answer
// that cannot be had (the executable does not start, fails or hangs) is not remembered and
// gives kOpenH264.
std::string h264_encoder(const std::filesystem::path& ffmpeg);

struct TranscodeRequest {
  std::filesystem::path video;
  double start_seconds = 0;
  bool hdr = false;
  std::string_view encoder = kOpenH264;
  bool hwaccel = true;  // ask for hardware decoding ("-hwaccel auto")
  std::filesystem::path output;
};

// The arguments after the executable's name that make the clip.
std::vector<std::string> transcode_arguments(const TranscodeRequest& request);

}  // namespace lumetra::video
