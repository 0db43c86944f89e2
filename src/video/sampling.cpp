#include "video/sampling.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <deque>
#include <thread>

#include "base/named_mutex.h"
#include "base/subprocess.h"
#include "base/thread_name.h"
#include "base/utf8.h"
#include "imaging/decode.h"
#include "video/ffmpeg.h"
#include "video/stderr_text.h"

namespace lumetra::video {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// How long the reading loop waits for a frame's time to come through standard error.
constexpr auto kFrameTimeWait = 5s;
// How long a run stopped at its frame cap waits for the kept frames' times.
constexpr std::chrono::milliseconds kCappedTimeWait = 1s;
// The faces feed's standard-error reader: its read size, and the longest line it keeps (the rest
// of a longer line is read and dropped, so the pipe keeps draining).
constexpr size_t kStderrReadBytes = 8 * 1024;
constexpr size_t kMaxStderrLineBytes = 64 * 1024;
// A frame's bytes are read in pieces of at most this size, so that a header declaring a huge
// size costs memory only for the bytes that really arrive.
constexpr size_t kFrameReadBytes = 1 << 20;

std::span<const uint8_t> as_bytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

std::optional<uint32_t> bmp_declared_size(std::string_view bytes) {
  return imaging::bmp_declared_size(as_bytes(bytes));
}

// One of ffmpeg's BMP frames as an RGB picture. Errors: "not a BMP picture", whatever is wrong.
// The frame gives its share of the decode budget back at once: a run keeps up to its frame cap of
// frames, each no larger than the side ffmpeg scales to, and holding their shares could leave it
// waiting for memory that it holds itself.
VideoResult<imaging::Image> decode_frame(std::string_view bytes) {
  auto decoded = imaging::decode_bytes(as_bytes(bytes));
  if (!decoded) return video_fail(VideoError::message("not a BMP picture"));
  decoded->image.share.reset();
  return std::move(decoded->image);
}

std::string fixed_decimal(double value, std::optional<int> decimals) {
  char buf[400];
  auto result =
      decimals ? std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, *decimals)
               : std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, result.ptr);
}

std::string fit_and_finish(uint32_t side, bool hdr) {
  std::string out = "scale=" + std::to_string(side) + ":" + std::to_string(side) +
                    ":force_original_aspect_ratio=decrease,";
  if (hdr) out.append(kToneMapChain).append(",");
  return out + "showinfo";
}

std::vector<std::string> command_line(const fs::path& video, std::optional<uint64_t> threads,
                                      bool keyframes_only, const std::string& filter) {
  std::vector<std::string> args = {"-hide_banner", "-nostats", "-nostdin", "-v", "info"};
  if (threads)
    args.insert(args.end(), {"-threads", std::to_string(std::max<uint64_t>(*threads, 1))});
  if (keyframes_only) args.insert(args.end(), {"-skip_frame", "nokey"});
  args.insert(args.end(), {"-i", input_argument(video), "-an", "-sn", "-vf", filter, "-fps_mode",
                           "vfr", "-f", "image2pipe", "-c:v", "bmp", "-"});
  return args;
}

enum class ReadEnd : uint8_t { kFull, kEnd, kError };

// Reads exactly `size` bytes into `out`; kEnd when the stream ends first.
ReadEnd read_exact(int fd, char* out, size_t size, std::error_code& error) {
  while (size > 0) {
    ssize_t n = ::read(fd, out, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      error = std::error_code(errno, std::generic_category());
      return ReadEnd::kError;
    }
    if (n == 0) return ReadEnd::kEnd;
    out += n;
    size -= static_cast<size_t>(n);
  }
  return ReadEnd::kFull;
}

// The child of the faces feed, shared by the reading loop and the watchdog so that killing and
// reaping never race.
class GuardedChild {
 public:
  explicit GuardedChild(Subprocess child) : child_(std::move(child)) {}

  void kill() LM_EXCLUDES(mu_) {
    NamedMutex::Guard guard(mu_);
    child_.kill();
  }
  Result<std::optional<ExitStatus>> try_wait() LM_EXCLUDES(mu_) {
    NamedMutex::Guard guard(mu_);
    return child_.try_wait();
  }

 private:
  NamedMutex mu_{"ffmpeg lock"};
  Subprocess child_ LM_GUARDED_BY(mu_);
};

// Frame times from the standard-error reader to the reading loop.
class TimeChannel {
 public:
  void send(double t) LM_EXCLUDES(mu_) {
    NamedMutex::Guard guard(mu_);
    times_.push_back(t);
    cv_.notify_all();
  }
  void close() LM_EXCLUDES(mu_) {
    NamedMutex::Guard guard(mu_);
    closed_ = true;
    cv_.notify_all();
  }
  // The next time; nothing when none comes within `timeout` or the sender has closed.
  std::optional<double> receive(std::chrono::milliseconds timeout) LM_EXCLUDES(mu_) {
    NamedMutex::Guard guard(mu_);
    cv_.wait_for(guard, timeout, [this]() LM_REQUIRES(mu_) { return closed_ || !times_.empty(); });
    if (times_.empty()) return std::nullopt;
    double t = times_.front();
    times_.pop_front();
    return t;
  }

 private:
  NamedMutex mu_{"frame time channel"};
  NamedCondVar cv_;
  std::deque<double> times_ LM_GUARDED_BY(mu_);
  bool closed_ LM_GUARDED_BY(mu_) = false;
};

// The done flag that ends the watchdog.
class DoneFlag {
 public:
  void set() LM_EXCLUDES(mu_) {
    NamedMutex::Guard guard(mu_);
    done_ = true;
    cv_.notify_all();
  }
  // Whether the flag is set, waiting up to `timeout` for it.
  bool wait_for(std::chrono::milliseconds timeout) LM_EXCLUDES(mu_) {
    NamedMutex::Guard guard(mu_);
    return cv_.wait_for(guard, timeout, [this]() LM_REQUIRES(mu_) { return done_; });
  }

 private:
  NamedMutex mu_{"sampling done flag"};
  NamedCondVar cv_;
  bool done_ LM_GUARDED_BY(mu_) = false;
};

// Reads ffmpeg's standard error line by line, sending each frame time over `times` and keeping
// the last non-empty line. Text that is not UTF-8 (a file name in a line, say) is read on with
// replacement characters: stopping would leave the pipe full and stall ffmpeg.
void read_stderr_lines(int fd, TimeChannel& times, std::string& last_line) {
  std::string line;
  bool line_cut = false;
  auto finish_line = [&] {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::string text = utf8_lossy(line);
    if (std::optional<double> t = frame_time(text)) times.send(*t);
    std::string_view trimmed = trim_white_space(text);
    if (!trimmed.empty()) last_line = std::string(trimmed);
    line.clear();
    line_cut = false;
  };
  char buf[kStderrReadBytes];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    std::string_view chunk(buf, static_cast<size_t>(n));
    while (!chunk.empty()) {
      size_t end = chunk.find('\n');
      std::string_view piece = chunk.substr(0, end);
      if (!line_cut) {
        line.append(
            piece.substr(0, kMaxStderrLineBytes - std::min(line.size(), kMaxStderrLineBytes)));
        line_cut = line.size() >= kMaxStderrLineBytes;
      }
      if (end == std::string_view::npos) break;
      finish_line();
      chunk.remove_prefix(end + 1);
    }
  }
  if (!line.empty()) finish_line();
}

VideoError stalled_error() { return VideoError::message("ffmpeg stopped sending frames"); }

// The thread that runs read_stderr_lines on `fd` and closes `times` when it ends.
std::jthread start_stderr_reader(UniqueFd fd, TimeChannel& times, std::string& last_line) {
  return std::jthread([&times, &last_line, fd = std::move(fd)] {
    set_current_thread_name("lumetra-fferr");
    try {
      read_stderr_lines(fd.get(), times, last_line);
    } catch (...) {
      // Out of memory: the frames go on with the times already sent.
    }
    times.close();
  });
}

}  // namespace

std::string extraction_filter(double interval, bool hdr) {
  return "select='isnan(prev_selected_t)+gte(t-prev_selected_t\\," +
         fixed_decimal(interval, std::nullopt) + ")'," + fit_and_finish(kExtractionFrameSide, hdr);
}

std::string face_filter(double interval, bool hdr) {
  const std::string slot = fixed_decimal(interval / 3, 4);
  return "select='isnan(prev_selected_t)+gte(floor(t/" + slot + ")-floor(prev_selected_t/" + slot +
         ")\\,1)'," + fit_and_finish(kFaceFrameSide, hdr);
}

std::optional<double> frame_time(std::string_view line) {
  constexpr std::string_view kLabel = "pts_time:";
  if (line.find("Parsed_showinfo") == std::string_view::npos) return std::nullopt;
  size_t at = line.find(kLabel);
  if (at == std::string_view::npos) return std::nullopt;
  std::vector<std::string_view> words = split_white_space(line.substr(at + kLabel.size()));
  if (words.empty()) return std::nullopt;
  return parse_decimal(words.front());
}

uint32_t to_time_ms(double seconds) {
  double ms = seconds * 1000;
  if (!(ms > 0)) return 0;
  if (ms >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(ms);
}

VideoResult<std::vector<SampledFrame>> sample_video_frames(
    const fs::path& ffmpeg, const fs::path& video, bool keyframes_only, bool hdr,
    const std::atomic<bool>& cancel, double interval, const SamplingLimits& limits) {
  using Clock = std::chrono::steady_clock;
  Subprocess child = LM_TRY(start_ffmpeg(
      ffmpeg, command_line(video, std::nullopt, keyframes_only, extraction_filter(interval, hdr))));
  UniqueFd frames_fd = std::move(child.stdout_pipe());
  UniqueFd errors = std::move(child.stderr_pipe());
  TimeChannel times;
  std::string last_line;  // written by the reader, read after joining it

  std::jthread stderr_reader = start_stderr_reader(std::move(errors), times, last_line);
  // Destroyed before the reader is joined, on every path: the killed child closes the pipe.
  struct KillFirst {
    Subprocess& child;
    ~KillFirst() { child.kill(); }
  } kill_first{child};

  std::vector<SampledFrame> frames;
  std::vector<double> frame_times;
  // Bytes of the frame being received; once bytes that start no BMP arrive, the rest is drained.
  std::string pending;
  bool trailing = false;
  std::optional<VideoError> frame_error;
  auto take_frames = [&] {
    size_t used = 0;
    while (!trailing && !frame_error && frames.size() < limits.max_frames) {
      std::string_view rest = std::string_view(pending).substr(used);
      if (rest.size() < 6) break;
      std::optional<uint32_t> size = bmp_declared_size(rest);
      if (!size || *size < 6) {
        trailing = true;
        break;
      }
      if (*size > rest.size()) break;
      auto picture = decode_frame(rest.substr(0, *size));
      if (!picture) {
        frame_error = std::move(picture).error();
        break;
      }
      frames.push_back({std::move(*picture), 0});
      used += *size;
    }
    pending.erase(0, used);
    if (trailing || frame_error) pending.clear();
  };

  enum class Stop : uint8_t { kEnded, kCanceled, kQuiet, kTooLong, kCapped, kReadFailed };
  Stop stop = Stop::kEnded;
  std::optional<ExitStatus> status;
  std::error_code read_error;
  const Clock::time_point begun = Clock::now();
  Clock::time_point last_output = begun;
  auto pause = std::chrono::milliseconds(1);
  try {
    char buf[64 * 1024];
    for (;;) {
      if (!frames_fd) {
        // Standard output is closed: wait for the child to end, still under the limits.
        auto ended = child.try_wait();
        if (!ended) return video_fail(VideoError::io(ended.error().message()));
        if (*ended) {
          status = **ended;
          break;
        }
      }
      const Clock::time_point now = Clock::now();
      if (cancel.load(std::memory_order_relaxed)) {
        stop = Stop::kCanceled;
      } else if (now - last_output >= limits.quiet_limit) {
        stop = Stop::kQuiet;
      } else if (limits.time_limit && now - begun >= *limits.time_limit) {
        stop = Stop::kTooLong;
      }
      if (stop != Stop::kEnded) break;
      if (!frames_fd) {
        std::this_thread::sleep_for(pause);
        pause = std::min(pause * 2, std::chrono::milliseconds(kPollInterval));
        continue;
      }
      pollfd ready{frames_fd.get(), POLLIN, 0};
      const int polled = ::poll(&ready, 1, static_cast<int>(kPollInterval.count()));
      if (polled < 0 && errno != EINTR) {
        read_error = std::error_code(errno, std::generic_category());
        stop = Stop::kReadFailed;
        break;
      }
      if (polled <= 0) continue;
      const ssize_t n = ::read(frames_fd.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR || errno == EAGAIN) continue;
        read_error = std::error_code(errno, std::generic_category());
        stop = Stop::kReadFailed;
        break;
      }
      if (n == 0) {
        frames_fd.reset();
        continue;
      }
      last_output = now;
      if (trailing || frame_error) continue;
      pending.append(buf, static_cast<size_t>(n));
      take_frames();
      if (frames.size() >= limits.max_frames) {
        stop = Stop::kCapped;
        break;
      }
    }
  } catch (const std::bad_alloc&) {
    return video_fail(VideoError::message("reading frames failed"));
  }

  if (stop == Stop::kCapped) {
    // The kept frames' times may still be on their way through standard error.
    const Clock::time_point until = Clock::now() + kCappedTimeWait;
    while (frame_times.size() < frames.size() && Clock::now() < until) {
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (std::optional<double> t = times.receive(wait)) frame_times.push_back(*t);
    }
  }
  if (stop != Stop::kEnded) {
    child.kill();
    auto ended = child.wait();
    if (!ended) return video_fail(VideoError::io(ended.error().message()));
  }
  stderr_reader.join();
  while (std::optional<double> t = times.receive(std::chrono::milliseconds(0))) {
    frame_times.push_back(*t);
  }

  switch (stop) {
    case Stop::kCanceled:
      return video_fail(VideoError::canceled());
    case Stop::kQuiet:
      return video_fail(stalled_error());
    case Stop::kTooLong:
      return video_fail(VideoError::message("ffmpeg took too long"));
    case Stop::kReadFailed:
      return video_fail(VideoError::io(read_error.message()));
    case Stop::kEnded:
      if (!status->success()) {
        return video_fail(
            VideoError::message(last_line.empty() ? "unknown error" : std::move(last_line)));
      }
      if (frame_error) return video_fail(std::move(*frame_error));
      break;
    case Stop::kCapped:
      break;
  }
  for (size_t k = 0; k < frames.size(); ++k) {
    double t = k < frame_times.size() && !std::isnan(frame_times[k])
                   ? frame_times[k]
                   : static_cast<double>(k) * interval;
    frames[k].time_ms = to_time_ms(t);
  }
  return frames;
}

VideoResult<FaceSamplingOutcome> sample_face_frames(const FaceFrameJob& job, bool keyframes_only,
                                                    bool gap_check, const std::atomic<bool>& cancel,
                                                    FaceFrameReceiver& receiver, double gap_limit,
                                                    std::chrono::milliseconds quiet_limit) {
  const double slot = job.interval / 3;
  Subprocess started =
      LM_TRY(start_ffmpeg(job.ffmpeg, command_line(job.video, job.threads, keyframes_only,
                                                   face_filter(job.interval, job.hdr))));
  UniqueFd frames = std::move(started.stdout_pipe());
  UniqueFd errors = std::move(started.stderr_pipe());
  GuardedChild child(std::move(started));
  TimeChannel times;
  DoneFlag done;
  std::string last_line;  // written by the reader, read after joining it

  std::jthread stderr_reader = start_stderr_reader(std::move(errors), times, last_line);
  // Since when the reading loop has been waiting for ffmpeg's bytes; kNotWaiting while it hands a
  // frame on (the receiver may be held by a pause for as long as the user likes).
  using Clock = std::chrono::steady_clock;
  constexpr Clock::rep kNotWaiting = std::numeric_limits<Clock::rep>::max();
  std::atomic<Clock::rep> waiting_since{Clock::now().time_since_epoch().count()};
  std::atomic<bool> stalled{false};
  std::jthread watchdog([&] {
    set_current_thread_name("lumetra-ffwatch");
    try {
      while (!done.wait_for(kPollInterval)) {
        const Clock::rep since = waiting_since.load();
        const bool quiet = since != kNotWaiting &&
                           Clock::now() - Clock::time_point(Clock::duration(since)) >= quiet_limit;
        if (quiet) stalled = true;
        if (quiet || cancel.load(std::memory_order_relaxed)) {
          child.kill();
          return;
        }
      }
    } catch (...) {
      // A poisoned lock: the reading loop meets it too and is abandoned.
    }
  });
  // Destroyed before the threads are joined, also when an exception leaves this function: the
  // killed child closes the pipes, which ends the reader; the done flag ends the watchdog.
  struct StopHelpers {
    GuardedChild& child;
    DoneFlag& done;
    ~StopHelpers() {
      try {
        child.kill();
      } catch (...) {
      }
      done.set();
    }
  } stop_helpers{child, done};

  std::optional<VideoError> loop_error;
  std::optional<FaceSamplingOutcome> outcome;
  bool at_end = false;
  std::optional<double> last_t;
  uint64_t count = 0;
  for (;;) {
    std::error_code read_error;
    std::string bytes(6, '\0');
    ReadEnd header = read_exact(frames.get(), bytes.data(), 6, read_error);
    if (header == ReadEnd::kError) {
      loop_error = VideoError::io(read_error.message());
      break;
    }
    std::optional<uint32_t> size = bmp_declared_size(bytes);
    if (header == ReadEnd::kEnd || !size || *size <= 5) {
      at_end = true;
      break;
    }
    for (size_t left = *size - 6; left > 0 && !loop_error;) {
      size_t piece = std::min(left, kFrameReadBytes);
      bytes.resize(bytes.size() + piece);
      ReadEnd body =
          read_exact(frames.get(), bytes.data() + bytes.size() - piece, piece, read_error);
      if (body == ReadEnd::kError) loop_error = VideoError::io(read_error.message());
      if (body == ReadEnd::kEnd)
        loop_error = VideoError::io("the frame stream ended inside a frame");
      left -= piece;
    }
    if (loop_error) break;
    waiting_since = kNotWaiting;
    auto picture = decode_frame(bytes);
    if (!picture) {
      loop_error = std::move(picture).error();
      break;
    }
    std::optional<double> next = times.receive(kFrameTimeWait);
    const double t = next ? *next : last_t ? *last_t + slot : 0.0;
    if (gap_check && t - last_t.value_or(0.0) > gap_limit) {
      child.kill();
      outcome = FaceSamplingOutcome::kKeyframesTooSparse;
      break;
    }
    if (receiver.offer(std::move(*picture), to_time_ms(t)) == SelectorAnswer::kStop) {
      child.kill();
      outcome = FaceSamplingOutcome::kStopped;
      break;
    }
    last_t = t;
    ++count;
    waiting_since = Clock::now().time_since_epoch().count();
  }
  // A cancelled run ends as cancelled: finishing its last slot would only do work for nothing.
  // A stalled one ends with its reason, whatever it had sent.
  if (at_end && !cancel.load() && !stalled.load()) {
    if (gap_check && (count == 0 || job.duration - *last_t > gap_limit)) {
      outcome = FaceSamplingOutcome::kKeyframesTooSparse;
    } else if (gap_check || count > 0) {
      outcome = receiver.flush_slot() == SelectorAnswer::kStop ? FaceSamplingOutcome::kStopped
                                                               : FaceSamplingOutcome::kCompleted;
    }
  }

  // Closing standard output ends a child that still writes. The wait goes in short slices with
  // the lock released in between, so that the watchdog can still kill a child that hangs.
  frames.reset();
  std::optional<ExitStatus> status;
  bool wait_failed = false;
  for (auto pause = 1ms;; pause = std::min(pause * 2, std::chrono::milliseconds(kPollInterval))) {
    auto ended = child.try_wait();
    if (!ended) {
      wait_failed = true;
      child.kill();
      break;
    }
    if (*ended) {
      status = **ended;
      break;
    }
    std::this_thread::sleep_for(pause);
  }
  done.set();
  watchdog.join();
  stderr_reader.join();

  // A child killed for its silence after the frames reached their end keeps the outcome.
  if (cancel.load()) return video_fail(VideoError::canceled());
  if (outcome) return *outcome;
  if (stalled.load()) return video_fail(stalled_error());
  if (loop_error) return video_fail(std::move(*loop_error));
  if (wait_failed) return video_fail(VideoError::io("waiting for ffmpeg failed"));
  if (status && status->success()) return FaceSamplingOutcome::kCompleted;
  return video_fail(VideoError::message(last_line));
}

}  // namespace lumetra::video
