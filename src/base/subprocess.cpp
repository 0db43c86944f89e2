/*
 * Starts a child process in its own process group with its output on two pipes, and ends and reaps
 * that whole group. A child is first observed as ended without being reaped, then its group is
 * killed, and only then is its pid given up; the status is kept for later calls. The capturing run
 * drains both pipes on two threads while the calling thread polls for exit, cancellation and the
 * deadline. Draining both at once matters, since a child blocked on a full pipe would never exit.
 */
#include "base/subprocess.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/thread_name.h"

extern char** environ;

namespace lumetra {
namespace {

// The attribute and file-action objects of posix_spawn, destroyed on every path.
struct SpawnSetup {
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  // Set only after the matching init succeeds, so the destructor never destroys an uninitialised
  // object.
  bool have_actions = false;
  bool have_attr = false;

  ~SpawnSetup() {
    if (have_actions) posix_spawn_file_actions_destroy(&actions);
    if (have_attr) posix_spawnattr_destroy(&attr);
  }
};

// An exit with code 3 sets only code; a death by SIGKILL sets only signal.
ExitStatus decode_status(int status) {
  ExitStatus out;
  if (WIFEXITED(status)) out.code = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) out.signal = WTERMSIG(status);
  return out;
}

// Reads `fd` to its end into `out`; closes it.
void read_to_end(UniqueFd fd, PipeRead& out) {
  // An exception leaving a thread's function would terminate the program, so a failed append, for
  // instance, is recorded as aborted. The bytes read before it stay in the result.
  try {
    char buf[64 * 1024];
    for (;;) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EINTR) continue;
        out.error = std::error_code(errno, std::generic_category());
        return;
      }
      if (n == 0) return;
      out.bytes.append(buf, static_cast<size_t>(n));
    }
  } catch (...) {
    out.aborted = true;
  }
}

}  // namespace

Result<Subprocess> Subprocess::start(const std::filesystem::path& program,
                                     const std::vector<std::string>& args) {
  int out_fds[2];
  int err_fds[2];
  if (::pipe2(out_fds, O_CLOEXEC) != 0) return fail(errno_error());
  // The write ends are closed here when start returns. If this process kept them open, a reader
  // would never see the end of its pipe.
  UniqueFd out_read(out_fds[0]), out_write(out_fds[1]);
  if (::pipe2(err_fds, O_CLOEXEC) != 0) return fail(errno_error());
  UniqueFd err_read(err_fds[0]), err_write(err_fds[1]);

  SpawnSetup setup;
  // The posix_spawn family returns its error number instead of setting errno, hence
  // errno_error(rc). In the chain below, the first failure skips the remaining steps.
  int rc = posix_spawn_file_actions_init(&setup.actions);
  if (rc != 0) return fail(errno_error(rc));
  setup.have_actions = true;
  rc = posix_spawnattr_init(&setup.attr);
  if (rc != 0) return fail(errno_error(rc));
  setup.have_attr = true;

  // dup2 onto 1 and 2 clears close-on-exec there; every other descriptor of ours stays closed.
  rc = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0)
    rc = posix_spawn_file_actions_adddup2(&setup.actions, out_write.get(), STDOUT_FILENO);
  if (rc == 0)
    rc = posix_spawn_file_actions_adddup2(&setup.actions, err_write.get(), STDERR_FILENO);
  // A group of its own, default signal handling and no blocked signals, whatever this process
  // (or the thread pool it runs on) has set.
  sigset_t no_signals;
  sigset_t all_signals;
  sigemptyset(&no_signals);
  sigfillset(&all_signals);
  // Group 0 means a new group whose id is the child's own pid, which is what lets kill address it
  // as -pid_.
  if (rc == 0) rc = posix_spawnattr_setpgroup(&setup.attr, 0);
  if (rc == 0) rc = posix_spawnattr_setsigmask(&setup.attr, &no_signals);
  if (rc == 0) rc = posix_spawnattr_setsigdefault(&setup.attr, &all_signals);
  if (rc == 0) {
    rc = posix_spawnattr_setflags(
        &setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (rc != 0) return fail(errno_error(rc));

  std::string program_text = program.string();
  std::vector<char*> argv;
  // Two more than the arguments: the program's name in front and the null pointer that ends the
  // list.
  argv.reserve(args.size() + 2);
  argv.push_back(program_text.data());
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, program_text.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
  if (rc != 0) return fail(errno_error(rc));

  Subprocess child;
  child.pid_ = pid;
  child.stdout_ = std::move(out_read);
  child.stderr_ = std::move(err_read);
  return child;
}

Subprocess::~Subprocess() { release_child(); }

Subprocess::Subprocess(Subprocess&& other) noexcept
    : pid_(other.pid_),
      status_(other.status_),
      stdout_(std::move(other.stdout_)),
      stderr_(std::move(other.stderr_)) {
  // The moved-from object must not kill or reap a child it no longer owns.
  other.pid_ = -1;
}

Subprocess& Subprocess::operator=(Subprocess&& other) noexcept {
  // Without this test a self-move would kill the object's own child.
  if (this != &other) {
    release_child();
    pid_ = other.pid_;
    status_ = other.status_;
    stdout_ = std::move(other.stdout_);
    stderr_ = std::move(other.stderr_);
    other.pid_ = -1;
  }
  return *this;
}

void Subprocess::release_child() {
  // Leaves neither a running child nor a zombie behind. It blocks until the killed child has
  // ended.
  if (pid_ > 0 && !status_) {
    kill();
    (void)wait();
  }
  pid_ = -1;
}

// Call only once waitid has reported the end with WNOWAIT, which leaves the child a zombie.
ExitStatus Subprocess::reap_child() {
  // The ended child still holds its pid, so its group id cannot have been reused: end whatever
  // it left behind in the group before reaping it.
  ::kill(-pid_, SIGKILL);
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
  }
  status_ = decode_status(status);
  return *status_;
}

Result<std::optional<ExitStatus>> Subprocess::try_wait() {
  // Once the child is reaped its pid may be reused, so the stored status answers instead of the
  // system.
  if (status_) return status_;
  siginfo_t info{};
  if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    return fail(errno_error());
  }
  // With WNOHANG a child that is still running also counts as success, and only the zero pid tells
  // it apart.
  if (info.si_pid == 0) return std::optional<ExitStatus>();
  return std::optional<ExitStatus>(reap_child());
}

Result<ExitStatus> Subprocess::wait() {
  if (status_) return *status_;
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT) != 0) {
    if (errno != EINTR) return fail(errno_error());
  }
  return reap_child();
}

void Subprocess::kill() {
  // A reaped pid or group id may belong to another process by now, so no signal is sent.
  if (pid_ <= 0 || status_) return;
  // The negative pid addresses the whole group; if that fails, the child alone is tried.
  if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
}

// Read failures do not make the run fail: each reader leaves them in its own PipeRead, and the
// errors returned here come from starting or waiting.
Result<CapturedRun> run_captured(const std::filesystem::path& program,
                                 const std::vector<std::string>& args, const RunLimits& limits) {
  using Clock = std::chrono::steady_clock;
  Subprocess child = LM_TRY(Subprocess::start(program, args));
  CapturedRun run;

  std::mutex mu;
  std::condition_variable readers_cv;
  int readers_done = 0;
  auto reader = [&](UniqueFd fd, PipeRead& out, const char* name) {
    set_current_thread_name(name);
    read_to_end(std::move(fd), out);
    std::lock_guard lock(mu);
    ++readers_done;
    readers_cv.notify_all();
  };

  // Declared after the child and before the readers are joined: on any early exit the child is
  // killed first, so that the readers see their pipes close and the joins return.
  struct KillFirst {
    Subprocess& child;
    ~KillFirst() { child.kill(); }
  };
  // Empty until the killer below exists, so that if starting the second thread throws, the child
  // is killed before the first is joined.
  std::jthread out_reader;
  std::jthread err_reader;
  KillFirst kill_first{child};
  out_reader =
      std::jthread(reader, std::move(child.stdout_pipe()), std::ref(run.out), "lumetra-stdout");
  err_reader =
      std::jthread(reader, std::move(child.stderr_pipe()), std::ref(run.err), "lumetra-stderr");

  std::optional<Clock::time_point> deadline;
  if (limits.time_limit) deadline = Clock::now() + *limits.time_limit;
  for (;;) {
    // Exit is checked before cancellation and the deadline, so a child already seen to have ended
    // counts as a normal end even when the time is up.
    std::optional<ExitStatus> ended = LM_TRY(child.try_wait());
    if (ended) {
      run.status = *ended;
      break;
    }
    std::optional<CapturedRun::End> stop;
    if (limits.cancel != nullptr && limits.cancel->load(std::memory_order_relaxed)) {
      stop = CapturedRun::End::kCanceled;
    } else if (deadline && Clock::now() >= *deadline) {
      stop = CapturedRun::End::kTimedOut;
    }
    if (stop) {
      child.kill();
      run.end = *stop;
      // The child may have exited by itself just before the kill, so the status can be an ordinary
      // exit code although end says canceled or timed out.
      run.status = LM_TRY(child.wait());
      break;
    }
    // Both pipes closed usually means the child is ending: look again soon instead of after a
    // whole interval.
    std::unique_lock lock(mu);
    bool pipes_closed = readers_done == 2;
    // Nothing signals a cancellation, so it is noticed only at the next wake, normally within
    // kPollInterval. A nearer deadline shortens the wait.
    Clock::time_point wake =
        Clock::now() + (pipes_closed ? std::chrono::milliseconds(5) : kPollInterval);
    if (deadline && *deadline < wake) wake = *deadline;
    if (pipes_closed) {
      // With both readers done the wait's predicate would hold at once and the loop would spin, so
      // it sleeps instead.
      lock.unlock();
      std::this_thread::sleep_until(wake);
    } else {
      readers_cv.wait_until(lock, wake, [&] { return readers_done == 2; });
    }
  }
  // The readers write into run by reference, so both must finish before it is returned.
  out_reader.join();
  err_reader.join();
  return run;
}

}  // namespace lumetra
