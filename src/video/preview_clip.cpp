/*
 * Gives a player something it can show for a video: the video itself when its format allows, else
 * a short H.264 clip kept in the previews folder. prepare_preview probes the video with the
 * located ffmpeg and decides; make_clip looks for a clip under a name hashed from path, file stamp
 * and start time, and transcodes only when none is there. A clip is written under a temporary name
 * and renamed once ffmpeg has succeeded, so a finished name means a finished clip. The encoder's
 * name is cached per ffmpeg path under a lock.
 */
#include "video/preview_clip.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <map>
#include <system_error>
#include <utility>

#include "base/file_util.h"
#include "base/named_mutex.h"
#include "base/siphash.h"
#include "base/subprocess.h"
#include "base/utf8.h"

namespace lumetra::video {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kClipSuffix = ".mp4";
// Ends in .mp4 as well, because ffmpeg picks the output format by the file name's extension.
constexpr std::string_view kPartSuffix = ".part.mp4";

// The shorter side becomes 720, and -2 derives the other as an even number that keeps the shape:
// 1920x1080 gives 1280x720, 1080x1920 gives 720x1280.
constexpr const char* kScale = "scale='if(gt(iw,ih),-2,720)':'if(gt(iw,ih),720,-2)'";
// The order counts: tone mapping needs linear light in floating point, so the bt709 curve is
// applied only after it.
constexpr const char* kToneMap =
    "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=hable:desat=0,"
    "zscale=t=bt709:m=bt709:r=tv";

// Three decimals whatever the locale: ffmpeg reads "12,500" as a bad time.
std::string three_decimals(double value) {
  std::array<char, 32> buffer{};
  auto [end, ec] = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value,
                                 std::chars_format::fixed, 3);
  return ec == std::errc() ? std::string(buffer.data(), end) : std::string("0.000");
}

struct EncoderCache {
  NamedMutex mu{"ffmpeg encoders lock"};
  std::map<fs::path, std::string> by_path LM_GUARDED_BY(mu);
};

EncoderCache& encoder_cache() {
  static EncoderCache cache;
  return cache;
}

// kNotStarted ends make_clip at once, without a second try; kFailed is worth one with software
// decoding.
enum class Attempt : uint8_t { kNotStarted, kFailed, kMade };

Attempt transcode(const fs::path& ffmpeg, const TranscodeRequest& request) {
  VideoResult<CapturedRun> run = run_ffmpeg(ffmpeg, transcode_arguments(request));
  if (!run) return Attempt::kNotStarted;
  const bool made = run->end == CapturedRun::End::kExited && run->status.success();
  return made ? Attempt::kMade : Attempt::kFailed;
}

AppError preview_failed() { return AppError(AppError::Kind::kPreviewFailed); }

// The clip for `video` starting at `start`, made (or found) in the previews folder.
Result<fs::path> make_clip(const fs::path& ffmpeg, const fs::path& previews, const fs::path& video,
                           const VideoProbe& probe, double start) {
  if (!create_private_dirs(previews)) return fail(preview_failed());
  const std::string name = clip_name(video, read_video_stamp(video), start);
  fs::path clip = previews / name;
  std::error_code ec;
  if (fs::exists(fs::symlink_status(clip, ec))) return clip;

  // The unique part keeps two callers that make the same clip at once from writing into one file.
  const fs::path part = previews / temporary_clip_name(name, unique_name_part());
  const std::string encoder = h264_encoder(ffmpeg);
  TranscodeRequest request{.video = video,
                           .start_seconds = start,
                           .hdr = probe.hdr,
                           .encoder = encoder,
                           .hwaccel = true,
                           .output = part};
  Attempt attempt = transcode(ffmpeg, request);
  if (attempt == Attempt::kNotStarted) return fail(preview_failed());
  if (attempt == Attempt::kFailed) {
    // Most often the machine has no usable hardware decoder; software decoding still works.
    request.hwaccel = false;
    attempt = transcode(ffmpeg, request);
  }
  bool made = attempt == Attempt::kMade;
  if (made) {
    // Both names are in one folder, so the rename swaps the clip in whole and no reader meets half
    // of it.
    fs::rename(part, clip, ec);
    made = !ec;
  }
  if (!made) {
    fs::remove(part, ec);
    return fail(preview_failed());
  }
  remove_all_but_newest(previews, clip, kKeptOlderClips, kPartSuffix);
  return clip;
}

}  // namespace

Result<VideoPreview> prepare_preview(const fs::path& video, const fs::path& previews,
                                     const PreviewOptions& options) {
  // Taken once, so the probe and the transcode use the same executable even when locate_ffmpeg
  // stores another in between.
  const std::optional<fs::path> ffmpeg = ffmpeg_path();
  if (!ffmpeg) return fail(preview_failed());
  auto probed = probe(*ffmpeg, video);
  if (!probed) return fail(preview_failed());
  if (!options.force && plays_directly(*probed, video, options.hevc)) {
    // The video plays from its own beginning here, so the moment stays at time_ms; in a clip it is
    // counted from the clip's start.
    return VideoPreview{video, options.time_ms, false};
  }
  const ClipStart start = clip_start(options.time_ms);
  fs::path clip = LM_TRY(make_clip(*ffmpeg, previews, video, *probed, start.seconds));
  return VideoPreview{std::move(clip), start.start_ms, true};
}

std::optional<std::string> file_extension(const fs::path& file) {
  const std::string name = file.filename().string();
  const size_t dot = name.rfind('.');
  // "a.b.MP4" gives "mp4"; ".mp4" is a hidden file without an extension.
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  std::string extension = name.substr(dot + 1);
  // The cast matters: tolower is undefined for the negative values a plain char may hold in UTF-8
  // names.
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension;
}

bool plays_directly(const VideoProbe& probe, const fs::path& file, bool hevc) {
  static constexpr std::array<std::string_view, 4> kCodecs = {"h264", "vp8", "vp9", "av1"};
  static constexpr std::array<std::string_view, 5> kContainers = {"mp4", "m4v", "mov", "webm",
                                                                  "ogv"};
  const bool codec =
      std::ranges::find(kCodecs, probe.codec) != kCodecs.end() || (hevc && probe.codec == "hevc");
  const std::optional<std::string> extension = file_extension(file);
  const bool container =
      extension && std::ranges::find(kContainers, *extension) != kContainers.end();
  return codec && container && !probe.high_bit_depth && !probe.hdr;
}

ClipStart clip_start(uint32_t time_ms) {
  const double seconds = std::max(static_cast<double>(time_ms) / 1000.0 - kLeadInMs / 1000.0, 0.0);
  // The moment's place in the clip is the lead-in, or the moment itself near the beginning;
  // counted in whole milliseconds so that no rounding of the seconds above shows.
  return {seconds, std::min(time_ms, kLeadInMs)};
}

std::optional<VideoStamp> read_video_stamp(const fs::path& video) {
  struct stat st {};
  if (::stat(video.c_str(), &st) != 0) return std::nullopt;
  return VideoStamp{static_cast<uint64_t>(st.st_size),
                    static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

std::string clip_name(const fs::path& video, const std::optional<VideoStamp>& stamp,
                      double start_seconds) {
  SipHasher hasher(1, 3, 0, 0);
  const std::string& bytes = video.native();
  // The length goes before the path and a flag before each optional value, so different inputs
  // cannot run together into the same bytes.
  hasher.write_u64(bytes.size());
  hasher.write(bytes);
  hasher.write_u8(stamp ? 1 : 0);
  if (stamp) {
    hasher.write_u64(stamp->size);
    hasher.write_u8(stamp->modified_ns ? 1 : 0);
    if (stamp->modified_ns) hasher.write_u64(static_cast<uint64_t>(*stamp->modified_ns));
  }
  // Starts are told apart by tenths of a second: 12.34 and 12.39 both become 123 and share a clip.
  hasher.write_u64(static_cast<uint64_t>(start_seconds * 10.0));
  return hex_u64(hasher.finish()) + std::string(kClipSuffix);
}

std::string temporary_clip_name(std::string_view clip, std::string_view unique) {
  // min keeps a name shorter than the suffix from wrapping the length below zero. "ab.mp4" with
  // "7" becomes "ab.7.part.mp4".
  std::string_view stem = clip.substr(0, clip.size() - std::min(clip.size(), kClipSuffix.size()));
  std::string out(stem);
  out += '.';
  out += unique;
  out += kPartSuffix;
  return out;
}

std::string preview_filter(bool hdr) {
  // Scaling comes first so that tone mapping, the costly step, works on fewer pixels for large
  // videos.
  std::string filter = kScale;
  if (hdr) {
    filter += ',';
    filter += kToneMap;
  }
  filter += ",format=yuv420p";
  return filter;
}

std::string_view pick_h264_encoder(std::string_view encoders) {
  // Lines read " V....D libopenh264          OpenH264 H.264 ...": flags, name, description.
  size_t at = 0;
  while (at < encoders.size()) {
    size_t end = encoders.find('\n', at);
    if (end == std::string_view::npos) end = encoders.size();
    const std::vector<std::string_view> fields = split_white_space(encoders.substr(at, end - at));
    if (fields.size() >= 2 && fields[1] == kOpenH264) return kOpenH264;
    at = end + 1;
  }
  return kX264;
}

std::string h264_encoder(const fs::path& ffmpeg) {
  EncoderCache& cache = encoder_cache();
  {
    // The lock is let go before ffmpeg runs so that one slow run holds up nobody. Two threads may
    // then both ask, and emplace keeps the first answer.
    NamedMutex::Guard guard(cache.mu);
    if (auto it = cache.by_path.find(ffmpeg); it != cache.by_path.end()) return it->second;
  }
  VideoResult<CapturedRun> run =
      run_ffmpeg(ffmpeg, {"-hide_banner", "-encoders"}, {.time_limit = kVersionTimeLimit});
  if (!run || run->end != CapturedRun::End::kExited || !run->status.success() || run->out.error) {
    // Not cached, so a passing failure is asked about again at the next clip.
    return std::string(kOpenH264);
  }
  std::string encoder(pick_h264_encoder(run->out.bytes));
  NamedMutex::Guard guard(cache.mu);
  cache.by_path.emplace(ffmpeg, encoder);
  return encoder;
}

std::vector<std::string> transcode_arguments(const TranscodeRequest& request) {
  std::vector<std::string> args = {"-hide_banner", "-nostdin", "-v", "error", "-y"};
  if (request.hwaccel) args.insert(args.end(), {"-hwaccel", "auto"});
  // Options before -i belong to the input: -ss there seeks to the start instead of decoding up to
  // it. The "?" makes the sound stream optional, so silent videos work.
  args.insert(args.end(),
              {"-ss", three_decimals(request.start_seconds), "-i", input_argument(request.video),
               "-t", kClipSeconds, "-map", "0:v:0", "-map", "0:a:0?", "-sn", "-dn", "-vf",
               preview_filter(request.hdr), "-fpsmax", "30", "-c:v", std::string(request.encoder)});
  // libx264 defaults to a much slower search than OpenH264; the faster preset keeps the wait
  // for a clip alike without changing its format or bit rate.
  if (request.encoder == kX264) args.insert(args.end(), {"-preset", "veryfast"});
  // The output is an absolute path too, so that ffmpeg reads no protocol in it.
  args.insert(args.end(), {"-b:v", "2500k", "-c:a", "aac", "-b:a", "128k", "-movflags",
                           "+faststart", input_argument(request.output)});
  return args;
}

}  // namespace lumetra::video
