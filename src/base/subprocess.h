// Child processes started without a shell: an owner that always kills and reaps its child, and a
// helper that runs a program to its end while two reader threads collect its output.
//
// The child gets the given arguments only (no shell, PATH is not searched), the null device as
// standard input, and close-on-exec pipes as standard output and standard error. It leads a
// process group of its own, so killing it also ends whatever it started (a wrapper script's
// programs), which would otherwise keep the pipes open.
//
// Thread contract: a Subprocess is used by one thread at a time; callers that kill from another
// thread (a watchdog) put it behind a mutex. run_captured may be called from any thread.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "base/file_util.h"
#include "base/result.h"

namespace lumetra {

// How a child ended.
struct ExitStatus {
  std::optional<int> code;    // the exit code, when it exited
  std::optional<int> signal;  // the signal that ended it, otherwise

  bool success() const { return code == 0; }
};

class Subprocess {
 public:
  // Starts `program` with `args` as its arguments after the program name. Errors: AppError::Io
  // when the pipes cannot be made or the program cannot be started (missing, not executable).
  static Result<Subprocess> start(const std::filesystem::path& program,
                                  const std::vector<std::string>& args);

  // Kills (SIGKILL) and reaps a child that has not been reaped yet.
  ~Subprocess();
  Subprocess(Subprocess&& other) noexcept;
  Subprocess& operator=(Subprocess&& other) noexcept;
  Subprocess(const Subprocess&) = delete;
  Subprocess& operator=(const Subprocess&) = delete;

  pid_t pid() const { return pid_; }
  bool reaped() const { return status_.has_value(); }

  // The read ends of the child's standard output and standard error. Callers may move them out
  // (to a reader thread) or reset them (closing standard output tells the child to stop writing).
  UniqueFd& stdout_pipe() { return stdout_; }
  UniqueFd& stderr_pipe() { return stderr_; }

  // Whether the child has ended, without waiting: its status once ended (it is then reaped),
  // nothing while it runs. Errors: AppError::Io when the system cannot tell.
  Result<std::optional<ExitStatus>> try_wait();

  // Waits for the child to end and reaps it. Errors: AppError::Io when waiting fails.
  Result<ExitStatus> wait();

  // Sends SIGKILL to the child's process group unless the child has been reaped already.
  void kill();

 private:
  Subprocess() = default;
  void release_child();
  ExitStatus reap_child();

  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
  UniqueFd stdout_;
  UniqueFd stderr_;
};

// What a reader thread collected from one pipe.
struct PipeRead {
  std::string bytes;
  std::error_code error;  // set when a read failed (the bytes before it are kept)
  bool aborted = false;   // the reader ended by an exception (out of memory)
};

struct CapturedRun {
  enum class End : uint8_t { kExited, kCanceled, kTimedOut };

  End end = End::kExited;
  ExitStatus status;  // how the child ended (after SIGKILL for kCanceled and kTimedOut)
  PipeRead out;
  PipeRead err;
};

struct RunLimits {
  const std::atomic<bool>* cancel = nullptr;                           // raised: kill the child
  std::optional<std::chrono::milliseconds> time_limit = std::nullopt;  // passed: kill the child
};

// How often run_captured looks at the child, the cancel flag and the clock.
inline constexpr std::chrono::milliseconds kPollInterval{100};

// Starts `program`, reads both its outputs to their end on two reader threads and polls the child
// every kPollInterval until it ends; a raised cancel flag or an exceeded time limit kills it
// (SIGKILL) and ends the run as kCanceled or kTimedOut. The child is reaped on every path.
// Errors: AppError::Io when it cannot be started or its status cannot be read (it is then killed).
Result<CapturedRun> run_captured(const std::filesystem::path& program,
                                 const std::vector<std::string>& args,
                                 const RunLimits& limits = {});

}  // namespace lumetra
