// The ffmpeg executable: finding it, keeping its path for the whole process, and probing a video
// (display size, duration, codec, dynamic range) from what ffmpeg writes on standard error.
//
// Thread contract: the located path is process-wide behind "ffmpeg lock" (a read-write lock);
// any thread may read it while locate_ffmpeg replaces it. Probes are independent child processes
// and may run at once on any threads. A poisoned "ffmpeg lock" throws LockPoisoned
// ("ffmpeg lock poisoned").
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/subprocess.h"
#include "video/video_error.h"

namespace lumetra::video {

// How long a candidate may take to answer "-version", and a probe to finish, before it is killed.
inline constexpr std::chrono::milliseconds kVersionTimeLimit{5'000};
inline constexpr std::chrono::milliseconds kProbeTimeLimit{30'000};

// The folder of the distribution's ffmpeg, searched after the data folder's.
inline constexpr std::string_view kSystemFfmpegDir = "/usr/bin";

struct VideoProbe {
  std::string codec;    // of the first video stream ("h264", "hevc"...); may be empty
  double duration = 0;  // seconds; 0 when ffmpeg gives none
  uint32_t width = 0;   // display size: stored size, swapped for a 90° or 270° rotation
  uint32_t height = 0;
  bool high_bit_depth = false;  // 10, 12 or 16 bits per sample
  bool hdr = false;             // HLG or PQ transfer, or Dolby Vision configuration

  bool operator==(const VideoProbe&) const = default;
};

// The folders searched for an executable named "ffmpeg", in order: ROOT/models/ffmpeg, then the
// distribution's folder. Touches no file.
std::vector<std::filesystem::path> ffmpeg_dirs(const std::filesystem::path& data_root);

// Stores the first candidate "ffmpeg" of `dirs` that is safe to run and exits with 0 when run with
// "-version" within `version_time_limit`, or nothing when none does, replacing the stored path.
// The path stored is the resolved one (no links). Safe to run: a regular file owned by this user
// or by root and not writable by group or others, reached from "/" through folders of the same
// kind (a sticky folder such as /tmp may be writable by others), and likewise the folder it was
// found in; else anyone who can write on the way could run code as this user. Candidates that are
// missing, unsafe, cannot start, fail or hang are passed over silently.
void locate_ffmpeg(const std::vector<std::filesystem::path>& dirs,
                   std::chrono::milliseconds version_time_limit = kVersionTimeLimit);

// Whether `ffmpeg` is still safe to run as locate_ffmpeg judged it, with no link on its path (so
// that a folder opened up or a file swapped since is caught before the next run). Errors: kIo when
// it cannot be read (missing), kNoFfmpeg when it is not safe.
VideoResult<void> check_still_safe(const std::filesystem::path& ffmpeg);

// Subprocess::start and run_captured for ffmpeg, after check_still_safe. Errors: those of
// check_still_safe; kIo when it cannot be started or waited for.
VideoResult<Subprocess> start_ffmpeg(const std::filesystem::path& ffmpeg,
                                     const std::vector<std::string>& args);
VideoResult<CapturedRun> run_ffmpeg(const std::filesystem::path& ffmpeg,
                                    const std::vector<std::string>& args,
                                    const RunLimits& limits = {});

// The stored path, or nothing when no executable is located.
std::optional<std::filesystem::path> ffmpeg_path();

// Whether an executable is located.
bool ffmpeg_ready();

// Runs `ffmpeg -hide_banner -nostdin -i VIDEO` and reads its standard error (its exit status does
// not matter: ffmpeg complains that no output was given). Errors: those of run_ffmpeg, or when it
// runs past `time_limit` (then it is killed); kCanceled when `cancel` is raised while it runs (it
// is killed); kMessage "no video stream" as parse_probe.
VideoResult<VideoProbe> probe(const std::filesystem::path& ffmpeg,
                              const std::filesystem::path& video,
                              const std::atomic<bool>* cancel = nullptr,
                              std::chrono::milliseconds time_limit = kProbeTimeLimit);

// The probe read from ffmpeg's standard-error text (any bytes; invalid UTF-8 is replaced).
// Errors: kMessage "no video stream" when no line names a video stream with a non-zero size;
// VideoError::is_sound_only() when stream lines are listed and none of them is a video stream.
VideoResult<VideoProbe> parse_probe(std::string_view stderr_text);

// The argument that names `file` as an input of ffmpeg: an absolute path, so that no file name
// is read as a protocol ("http:...", "concat:...") or as standard input ("-").
std::string input_argument(const std::filesystem::path& file);

}  // namespace lumetra::video
