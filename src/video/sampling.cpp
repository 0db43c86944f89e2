#include "video/sampling.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <cmath>
#include <deque>
#include <memory>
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

// The child of a frame pipe, shared by the reading thread and the watchdog so that killing and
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

// One ffmpeg run that writes BMP frames to standard output: the child, the reader of its standard
// error (the frame times and the last line) and the stall watchdog. The watchdog kills the child
// when `cancel` is raised, when no bytes come for the quiet limit while the pipe waits for them
// (not while the caller holds a frame: a receiver may be held by a pause for as long as the user
// likes), or when the run passes its time limit; it records why. Only the thread that started
// the pipe calls its members; destroying it kills the child and joins both helper threads.
class FramePipe {
 public:
  enum class Stop : uint8_t { kNone, kCanceled, kQuiet, kTooLong };

  // What next_frame read: a whole frame's bytes; the end of the stream (also inside the first six
  // bytes); six bytes that start no BMP; or the end inside a frame.
  struct Read {
    enum class Kind : uint8_t { kFrame, kEnd, kNotBmp, kCut };
    Kind kind = Kind::kEnd;
    std::string bytes;  // kFrame
  };

  // Starts ffmpeg with `args`, the standard-error reader and the watchdog. Errors: those of
  // start_ffmpeg.
  static VideoResult<std::unique_ptr<FramePipe>> start(
      const fs::path& ffmpeg, const std::vector<std::string>& args, const std::atomic<bool>& cancel,
      std::chrono::milliseconds quiet_limit,
      std::optional<std::chrono::milliseconds> time_limit = std::nullopt) {
    Subprocess child = LM_TRY(start_ffmpeg(ffmpeg, args));
    UniqueFd frames = std::move(child.stdout_pipe());
    UniqueFd errors = std::move(child.stderr_pipe());
    return std::unique_ptr<FramePipe>(new FramePipe(
        std::move(frames), std::move(errors), std::move(child), cancel, quiet_limit, time_limit));
  }

  FramePipe(const FramePipe&) = delete;
  FramePipe& operator=(const FramePipe&) = delete;
  // Kills the child before the threads are joined, also when an exception leaves the caller: the
  // killed child closes the pipes, which ends the reader; the done flag ends the watchdog.
  ~FramePipe() {
    try {
      child_.kill();
    } catch (...) {
    }
    done_.set();
  }

  // The next frame's bytes, read in pieces of at most kFrameReadBytes, with the quiet clock
  // running from this call and from every arrival of bytes until a whole frame is read. After
  // any other result the clock goes on running, through finish. Errors: kIo when a read fails.
  VideoResult<Read> next_frame() {
    waiting_since_ = Clock::now().time_since_epoch().count();
    std::error_code error;
    Read read;
    read.bytes.assign(6, '\0');
    const ReadEnd header = read_exact(read.bytes.data(), 6, error);
    if (header == ReadEnd::kError) return video_fail(VideoError::io(error.message()));
    if (header == ReadEnd::kEnd) return Read{};
    const std::optional<uint32_t> size = bmp_declared_size(read.bytes);
    if (!size || *size < 6) return Read{Read::Kind::kNotBmp, {}};
    for (size_t left = *size - 6; left > 0;) {
      const size_t piece = std::min(left, kFrameReadBytes);
      read.bytes.resize(read.bytes.size() + piece);
      const ReadEnd body = read_exact(read.bytes.data() + read.bytes.size() - piece, piece, error);
      if (body == ReadEnd::kError) return video_fail(VideoError::io(error.message()));
      if (body == ReadEnd::kEnd) return Read{Read::Kind::kCut, {}};
      left -= piece;
    }
    waiting_since_ = kNotWaiting;
    read.kind = Read::Kind::kFrame;
    return read;
  }

  // Reads standard output to its end, dropping the bytes (the quiet clock still runs). Errors:
  // kIo when a read fails.
  VideoResult<void> drain() {
    char buf[64 * 1024];
    for (;;) {
      const ssize_t n = ::read(frames_.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        return video_fail(
            VideoError::io(std::error_code(errno, std::generic_category()).message()));
      }
      if (n == 0) return {};
      waiting_since_ = Clock::now().time_since_epoch().count();
    }
  }

  // The next frame time from standard error; none when none comes within `timeout` or the reader
  // has ended.
  std::optional<double> next_time(std::chrono::milliseconds timeout) {
    return times_.receive(timeout);
  }

  void kill() { child_.kill(); }

  // Closes standard output, which ends a child that still writes, and waits for the child. The
  // wait goes in short slices with the lock released in between, so that the watchdog can still
  // kill a child that hangs. Then ends the watchdog and joins the reader. Errors: those of
  // Subprocess::try_wait (the child is then killed).
  Result<ExitStatus> finish() {
    frames_.reset();
    Result<std::optional<ExitStatus>> ended = child_.try_wait();
    for (auto pause = 1ms; ended && !*ended;
         pause = std::min(pause * 2, std::chrono::milliseconds(kPollInterval))) {
      std::this_thread::sleep_for(pause);
      ended = child_.try_wait();
    }
    if (!ended) child_.kill();
    done_.set();
    watchdog_.join();
    stderr_reader_.join();
    if (!ended) return tl::unexpected(std::move(ended).error());
    return **ended;
  }

  // Why the watchdog killed the child; kNone when it did not.
  Stop stop() const { return stop_.load(); }
  // ffmpeg's last non-empty standard-error line; read only after finish.
  std::string& last_line() { return last_line_; }

 private:
  using Clock = std::chrono::steady_clock;
  static constexpr Clock::rep kNotWaiting = std::numeric_limits<Clock::rep>::max();

  FramePipe(UniqueFd frames, UniqueFd errors, Subprocess child, const std::atomic<bool>& cancel,
            std::chrono::milliseconds quiet_limit,
            std::optional<std::chrono::milliseconds> time_limit)
      : frames_(std::move(frames)), child_(std::move(child)) {
    stderr_reader_ = start_stderr_reader(std::move(errors), times_, last_line_);
    const Clock::time_point begun = Clock::now();
    waiting_since_ = begun.time_since_epoch().count();
    watchdog_ = std::jthread([this, &cancel, quiet_limit, time_limit, begun] {
      set_current_thread_name("lumetra-ffwatch");
      try {
        while (!done_.wait_for(kPollInterval)) {
          const Clock::time_point now = Clock::now();
          const Clock::rep since = waiting_since_.load();
          Stop stop = Stop::kNone;
          if (cancel.load(std::memory_order_relaxed)) {
            stop = Stop::kCanceled;
          } else if (since != kNotWaiting &&
                     now - Clock::time_point(Clock::duration(since)) >= quiet_limit) {
            stop = Stop::kQuiet;
          } else if (time_limit && now - begun >= *time_limit) {
            stop = Stop::kTooLong;
          }
          if (stop == Stop::kNone) continue;
          stop_ = stop;
          child_.kill();
          return;
        }
      } catch (...) {
        // A poisoned lock: the reading thread meets it too and is abandoned.
      }
    });
  }

  // Reads exactly `size` bytes into `out`, restarting the quiet clock whenever bytes arrive;
  // kEnd when the stream ends first.
  ReadEnd read_exact(char* out, size_t size, std::error_code& error) {
    while (size > 0) {
      const ssize_t n = ::read(frames_.get(), out, size);
      if (n < 0) {
        if (errno == EINTR) continue;
        error = std::error_code(errno, std::generic_category());
        return ReadEnd::kError;
      }
      if (n == 0) return ReadEnd::kEnd;
      waiting_since_ = Clock::now().time_since_epoch().count();
      out += n;
      size -= static_cast<size_t>(n);
    }
    return ReadEnd::kFull;
  }

  UniqueFd frames_;
  GuardedChild child_;
  TimeChannel times_;
  DoneFlag done_;
  std::string last_line_;  // written by the reader, read after joining it
  // Since when the pipe has been waiting for ffmpeg's bytes; kNotWaiting while the caller holds a
  // frame.
  std::atomic<Clock::rep> waiting_since_;
  std::atomic<Stop> stop_{Stop::kNone};
  // Declared last, so that they are joined before the state they use goes.
  std::jthread stderr_reader_;
  std::jthread watchdog_;
};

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
  std::unique_ptr<FramePipe> pipe = LM_TRY(FramePipe::start(
      ffmpeg, command_line(video, std::nullopt, keyframes_only, extraction_filter(interval, hdr)),
      cancel, limits.quiet_limit, limits.time_limit));

  std::vector<SampledFrame> frames;
  std::optional<VideoError> frame_error;
  std::optional<VideoError> read_error;
  bool capped = false;
  try {
    for (;;) {
      if (frames.size() >= limits.max_frames) {
        capped = true;
        break;
      }
      VideoResult<FramePipe::Read> read = pipe->next_frame();
      if (!read) {
        read_error = std::move(read).error();
        break;
      }
      if (read->kind == FramePipe::Read::Kind::kFrame) {
        auto picture = decode_frame(read->bytes);
        if (picture) {
          frames.push_back({std::move(*picture), 0});
          continue;
        }
        frame_error = std::move(picture).error();
      }
      // Once bytes that start no BMP or an undecodable frame arrive, the rest is drained, so that
      // ffmpeg ends on its own and says whether it failed.
      if (frame_error || read->kind == FramePipe::Read::Kind::kNotBmp) {
        if (VideoResult<void> drained = pipe->drain(); !drained) {
          read_error = std::move(drained).error();
        }
      }
      break;
    }
  } catch (const std::bad_alloc&) {
    return video_fail(VideoError::message("reading frames failed"));
  }

  std::vector<double> frame_times;
  if (capped) {
    // The kept frames' times may still be on their way through standard error.
    const Clock::time_point until = Clock::now() + kCappedTimeWait;
    while (frame_times.size() < frames.size() && Clock::now() < until) {
      auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
      if (std::optional<double> t = pipe->next_time(wait)) frame_times.push_back(*t);
    }
  }
  if (capped || read_error) pipe->kill();
  Result<ExitStatus> status = pipe->finish();
  if (!status) return video_fail(VideoError::io(status.error().message()));
  while (std::optional<double> t = pipe->next_time(std::chrono::milliseconds(0))) {
    frame_times.push_back(*t);
  }

  if (!capped) {
    switch (pipe->stop()) {
      case FramePipe::Stop::kCanceled:
        return video_fail(VideoError::canceled());
      case FramePipe::Stop::kQuiet:
        return video_fail(stalled_error());
      case FramePipe::Stop::kTooLong:
        return video_fail(VideoError::message("ffmpeg took too long"));
      case FramePipe::Stop::kNone:
        break;
    }
    if (read_error) return video_fail(std::move(*read_error));
    if (!status->success()) {
      std::string& last_line = pipe->last_line();
      return video_fail(
          VideoError::message(last_line.empty() ? "unknown error" : std::move(last_line)));
    }
    if (frame_error) return video_fail(std::move(*frame_error));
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
  std::unique_ptr<FramePipe> pipe = LM_TRY(FramePipe::start(
      job.ffmpeg,
      command_line(job.video, job.threads, keyframes_only, face_filter(job.interval, job.hdr)),
      cancel, quiet_limit));

  std::optional<VideoError> loop_error;
  std::optional<FaceSamplingOutcome> outcome;
  bool at_end = false;
  std::optional<double> last_t;
  uint64_t count = 0;
  for (;;) {
    VideoResult<FramePipe::Read> read = pipe->next_frame();
    if (!read) {
      loop_error = std::move(read).error();
      break;
    }
    if (read->kind == FramePipe::Read::Kind::kCut) {
      loop_error = VideoError::io("the frame stream ended inside a frame");
      break;
    }
    if (read->kind != FramePipe::Read::Kind::kFrame) {
      at_end = true;
      break;
    }
    auto picture = decode_frame(read->bytes);
    if (!picture) {
      loop_error = std::move(picture).error();
      break;
    }
    std::optional<double> next = pipe->next_time(kFrameTimeWait);
    const double t = next ? *next : last_t ? *last_t + slot : 0.0;
    if (gap_check && t - last_t.value_or(0.0) > gap_limit) {
      pipe->kill();
      outcome = FaceSamplingOutcome::kKeyframesTooSparse;
      break;
    }
    if (receiver.offer(std::move(*picture), to_time_ms(t)) == SelectorAnswer::kStop) {
      pipe->kill();
      outcome = FaceSamplingOutcome::kStopped;
      break;
    }
    last_t = t;
    ++count;
  }
  // A cancelled run ends as cancelled: finishing its last slot would only do work for nothing.
  // A stalled one ends with its reason, whatever it had sent.
  if (at_end && !cancel.load() && pipe->stop() != FramePipe::Stop::kQuiet) {
    if (gap_check && (count == 0 || job.duration - *last_t > gap_limit)) {
      outcome = FaceSamplingOutcome::kKeyframesTooSparse;
    } else if (gap_check || count > 0) {
      outcome = receiver.flush_slot() == SelectorAnswer::kStop ? FaceSamplingOutcome::kStopped
                                                               : FaceSamplingOutcome::kCompleted;
    }
  }

  const Result<ExitStatus> status = pipe->finish();
  // A child killed for its silence after the frames reached their end keeps the outcome.
  if (cancel.load()) return video_fail(VideoError::canceled());
  if (outcome) return *outcome;
  if (pipe->stop() == FramePipe::Stop::kQuiet) return video_fail(stalled_error());
  if (loop_error) return video_fail(std::move(*loop_error));
  if (!status) return video_fail(VideoError::io("waiting for ffmpeg failed"));
  if (status->success()) return FaceSamplingOutcome::kCompleted;
  return video_fail(VideoError::message(pipe->last_line()));
}

}  // namespace lumetra::video
