/*
 * Picks one ffmpeg executable for the process, starts it, and turns what it prints about a video
 * into a VideoProbe. locate_ffmpeg resolves candidates in order, checks owners and modes along the
 * path, runs the candidate once and stores the first that answers under a lock; ffmpeg_path hands
 * out copies. start_ffmpeg and run_ffmpeg take the path from the caller and repeat the check just
 * before the launch. probe goes through run_ffmpeg and passes the captured text to parse_probe,
 * which touches no process or file.
 */
#include "video/ffmpeg.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <system_error>

#include "base/named_mutex.h"
#include "base/subprocess.h"
#include "base/utf8.h"
#include "settings/data_layout.h"
#include "video/stderr_text.h"

namespace lumetra::video {
namespace {

namespace fs = std::filesystem;

// An empty path means that no candidate qualified or that no search has run.
struct LocatedFfmpeg {
  NamedSharedMutex mu{"ffmpeg lock"};
  std::optional<fs::path> path LM_GUARDED_BY(mu);
};

LocatedFfmpeg& located() {
  static LocatedFfmpeg instance;
  return instance;
}

// Owned by this user or by root; not writable by group or others, unless it is a sticky folder,
// where nobody else can rename or remove what this user or root owns (/tmp).
bool owned_and_private(const struct stat& st) {
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0 || (S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX));
}

// Whether every folder from "/" down to `path`, and `path` itself, is a real folder (the last: a
// regular file) that passes owned_and_private, with no link on the way.
bool safe_chain(const fs::path& path, bool ends_in_file) {
  if (!path.is_absolute()) return false;
  fs::path at;
  std::vector<fs::path> parts(path.begin(), path.end());
  for (size_t i = 0; i < parts.size(); ++i) {
    at /= parts[i];
    struct stat st {};
    // lstat looks at the link itself where stat would follow it, so a link is refused even when
    // its target would pass.
    if (::lstat(at.c_str(), &st) != 0 || !owned_and_private(st)) return false;
    const bool last = i + 1 == parts.size();
    if (!(last && ends_in_file ? S_ISREG(st.st_mode) : S_ISDIR(st.st_mode))) return false;
  }
  return true;
}

// The candidate resolved, when it and the folder it was found in are safe to run from.
std::optional<fs::path> resolve_safe(const fs::path& dir, const fs::path& candidate) {
  std::error_code ec;
  // The folder is judged apart from the target because the candidate may be a link: a private
  // target says nothing about who can replace the link in this folder.
  fs::path real_dir = fs::canonical(dir, ec);
  if (ec || !safe_chain(real_dir, false)) return std::nullopt;
  fs::path target = fs::canonical(candidate, ec);
  if (ec || !safe_chain(target, true)) return std::nullopt;
  return target;
}

bool answers_version(const fs::path& candidate, std::chrono::milliseconds time_limit) {
  auto run = run_captured(candidate, {"-version"}, {.time_limit = time_limit});
  return run && run->end == CapturedRun::End::kExited && run->status.success();
}

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::optional<uint32_t> parse_dimension(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  uint32_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character that is no digit, so the end is compared too: "1080"
  // passes, "1080]" does not, and a number above 32 bits fails as out of range.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

// The first token "AxB" of the stream line with both sides non-zero numbers.
std::optional<std::pair<uint32_t, uint32_t>> stream_size(std::string_view line) {
  size_t pos = 0;
  while (pos < line.size()) {
    size_t end = line.find_first_of(", ", pos);
    if (end == std::string_view::npos) end = line.size();
    std::string_view token = line.substr(pos, end - pos);
    pos = end + 1;
    size_t x = token.find('x');
    if (x == std::string_view::npos) continue;
    // A codec tag such as "0x31637661)" gets this far, but its right side ends in a bracket and
    // its left side is 0, so the search goes on to "1920x1080".
    auto w = parse_dimension(token.substr(0, x));
    auto h = parse_dimension(token.substr(x + 1));
    if (w && h && *w != 0 && *h != 0) return std::pair(*w, *h);
  }
  return std::nullopt;
}

bool rotated_sideways(const std::vector<std::string_view>& lines) {
  constexpr std::string_view kPhrase = "rotation of ";
  for (std::string_view line : lines) {
    size_t at = line.find(kPhrase);
    if (at == std::string_view::npos) continue;
    std::vector<std::string_view> words = split_white_space(line.substr(at + kPhrase.size()));
    if (words.empty()) continue;
    std::optional<double> degrees = parse_decimal(words.front());
    if (!degrees) continue;
    // A quarter turn either way swaps the sides, so the sign is dropped: -90.00 and 270.4 count,
    // 180.00 does not.
    double a = std::abs(*degrees);
    if (std::abs(a - 90.0) <= 1.0 || std::abs(a - 270.0) <= 1.0) return true;
  }
  return false;
}

// "01:02:03.50" gives 3600 + 120 + 3.5 = 3723.5. "N/A" has no colon for the hours field and gives
// 0, as a missing label does.
double parse_duration(std::string_view text) {
  constexpr std::string_view kLabel = "Duration: ";
  size_t at = text.find(kLabel);
  if (at == std::string_view::npos) return 0;
  std::string_view value = text.substr(at + kLabel.size());
  value = trim_white_space(value.substr(0, value.find_first_of(",\n")));
  double fields[3];
  for (double& field : fields) {
    size_t colon = value.find(':');
    if (colon == std::string_view::npos && &field != &fields[2]) return 0;
    std::optional<double> number = parse_decimal(value.substr(0, colon));
    if (!number) return 0;
    field = *number;
    value = colon == std::string_view::npos ? std::string_view() : value.substr(colon + 1);
  }
  return fields[0] * 3600 + fields[1] * 60 + fields[2];
}

}  // namespace

std::vector<fs::path> ffmpeg_dirs(const fs::path& data_root) {
  return {data_layout::ffmpeg_dir(data_root), fs::path(kSystemFfmpegDir)};
}

void locate_ffmpeg(const std::vector<fs::path>& dirs,
                   std::chrono::milliseconds version_time_limit) {
  // Kept local while candidates run, since each may take the whole time limit; readers go on
  // seeing the earlier path until the short write at the end.
  std::optional<fs::path> chosen;
  for (const fs::path& dir : dirs) {
    fs::path candidate = dir / "ffmpeg";
    struct stat st {};
    if (::stat(candidate.c_str(), &st) != 0) continue;
    std::optional<fs::path> resolved = resolve_safe(dir, candidate);
    if (resolved && answers_version(*resolved, version_time_limit)) {
      chosen = std::move(resolved);
      break;
    }
  }
  LocatedFfmpeg& state = located();
  NamedSharedMutex::WriteGuard guard(state.mu);
  state.path = std::move(chosen);
}

std::optional<fs::path> ffmpeg_path() {
  LocatedFfmpeg& state = located();
  NamedSharedMutex::ReadGuard guard(state.mu);
  return state.path;
}

bool ffmpeg_ready() { return ffmpeg_path().has_value(); }

VideoResult<void> check_still_safe(const fs::path& ffmpeg) {
  struct stat st {};
  // Asked first so that a missing file is reported with the system's reason; safe_chain would only
  // say false, which becomes no_ffmpeg.
  if (::stat(ffmpeg.c_str(), &st) != 0) {
    return video_fail(VideoError::io(std::error_code(errno, std::generic_category()).message()));
  }
  std::error_code ec;
  fs::path absolute = fs::absolute(ffmpeg, ec);
  // Normalised as text only: canonical would follow a link put in place since the search, and
  // safe_chain would then not see it.
  if (ec || !safe_chain(absolute.lexically_normal(), true)) {
    return video_fail(VideoError::no_ffmpeg());
  }
  return {};
}

VideoResult<Subprocess> start_ffmpeg(const fs::path& ffmpeg, const std::vector<std::string>& args) {
  LM_TRY(check_still_safe(ffmpeg));
  auto started = Subprocess::start(ffmpeg, args);
  if (!started) return video_fail(VideoError::io(started.error().message()));
  return std::move(*started);
}

VideoResult<CapturedRun> run_ffmpeg(const fs::path& ffmpeg, const std::vector<std::string>& args,
                                    const RunLimits& limits) {
  LM_TRY(check_still_safe(ffmpeg));
  // Cancellation and a passed time limit are not errors at this level: they come back in the run's
  // end field, which the caller must look at as probe does.
  auto run = run_captured(ffmpeg, args, limits);
  if (!run) return video_fail(VideoError::io(run.error().message()));
  return std::move(*run);
}

VideoResult<VideoProbe> probe(const fs::path& ffmpeg, const fs::path& video,
                              const std::atomic<bool>* cancel,
                              std::chrono::milliseconds time_limit) {
  auto run = LM_TRY(run_ffmpeg(ffmpeg, {"-hide_banner", "-nostdin", "-i", input_argument(video)},
                               {.cancel = cancel, .time_limit = time_limit}));
  switch (run.end) {
    case CapturedRun::End::kCanceled:
      return video_fail(VideoError::canceled());
    case CapturedRun::End::kTimedOut:
      return video_fail(VideoError::io("ffmpeg did not finish reading the video in time"));
    case CapturedRun::End::kExited:
      break;
  }
  // Text cut short by a read error could lack the video line and be taken for a file without one.
  if (run.err.error) return video_fail(VideoError::io(run.err.error.message()));
  return parse_probe(run.err.bytes);
}

VideoResult<VideoProbe> parse_probe(std::string_view stderr_text) {
  // The lines are views into this string and stream points into the vector of lines, so both must
  // live until the fields are copied out.
  const std::string text = utf8_lossy(stderr_text);
  const std::vector<std::string_view> lines = split_lines(text);
  const std::string_view* stream = nullptr;
  bool any_stream = false;
  for (const std::string_view& line : lines) {
    if (!contains(line, "Stream #")) continue;
    any_stream = true;
    if (contains(line, "Video:")) {
      stream = &line;
      break;
    }
  }
  // Streams listed but none a picture: ffmpeg read the file, which holds only sound (or data).
  // Without any stream line ffmpeg could not read the file at all.
  if (stream == nullptr) {
    return video_fail(any_stream ? VideoError::sound_only()
                                 : VideoError::message("no video stream"));
  }
  auto size = stream_size(*stream);
  if (!size) return video_fail(VideoError::message("no video stream"));

  VideoProbe out;
  out.width = size->first;
  out.height = size->second;
  if (rotated_sideways(lines)) std::swap(out.width, out.height);
  // The label includes a blank, unlike the search above, so "Video:mjpeg" leaves the codec empty
  // while "Video: h264 (High)" gives "h264".
  constexpr std::string_view kCodecLabel = "Video: ";
  if (size_t at = stream->find(kCodecLabel); at != std::string_view::npos) {
    std::string_view rest = stream->substr(at + kCodecLabel.size());
    out.codec = std::string(rest.substr(0, rest.find_first_of(", ")));
  }
  out.duration = parse_duration(text);
  out.high_bit_depth =
      contains(*stream, "p10") || contains(*stream, "p12") || contains(*stream, "p16");
  // The transfer name is part of the stream line, but the Dolby Vision record follows on a line of
  // its own, hence the search of the whole text.
  out.hdr = contains(*stream, "arib-std-b67") || contains(*stream, "smpte2084") ||
            contains(text, "DOVI configuration");
  return out;
}

std::string input_argument(const fs::path& file) {
  if (file.is_absolute()) return file.string();
  std::error_code ec;
  fs::path absolute = fs::absolute(file, ec);
  // Without a current folder to build on, "./" in front still keeps "-" or "concat:a" from being
  // read as anything but a file.
  return ec ? (fs::path(".") / file).string() : absolute.string();
}

}  // namespace lumetra::video
