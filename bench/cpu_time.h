// CPU time for the benchmarks, so that figures taken on a shared, loaded machine can be read by
// the work done as well as by the wall clock: this process's (every thread), one thread's, and a
// child tool's as the kernel reports it when the child is reaped (wait4).
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <ctime>
#include <string>
#include <vector>

namespace lumetra::bench {

inline double clock_seconds(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

inline double timeval_seconds(const timeval& tv) {
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
}

// CPU seconds of every thread of this process so far.
inline double process_cpu_seconds() { return clock_seconds(CLOCK_PROCESS_CPUTIME_ID); }

// CPU seconds of the calling thread so far.
inline double thread_cpu_seconds() { return clock_seconds(CLOCK_THREAD_CPUTIME_ID); }

// CPU seconds (user + system) of this process's children that have ended and been waited for,
// however they were waited for (RUSAGE_CHILDREN).
inline double children_cpu_seconds() {
  rusage usage{};
  ::getrusage(RUSAGE_CHILDREN, &usage);
  return timeval_seconds(usage.ru_utime) + timeval_seconds(usage.ru_stime);
}

// Wall and CPU seconds of one piece of work; the CPU of this process's threads and of the
// children it reaped meanwhile (ffmpeg, say).
struct Spent {
  double wall = 0;
  double cpu = 0;
};

template <typename F>
Spent measure_spent(F&& f) {
  const auto start = std::chrono::steady_clock::now();
  const double cpu = process_cpu_seconds() + children_cpu_seconds();
  f();
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          process_cpu_seconds() + children_cpu_seconds() - cpu};
}

// What wait_tool_cpu saw of a child.
struct ChildRun {
  int exit_code = -1;      // -1 when it did not exit normally or could not be waited for
  double cpu_seconds = 0;  // user + system of the child and of the children it waited for
};

// Waits for the child `pid` (started by test::start_tool or posix_spawn) with
// wait4.
inline ChildRun wait_tool_cpu(pid_t pid) {
  ChildRun run;
  if (pid < 0) return run;
  int status = 0;
  rusage usage{};
  while (::wait4(pid, &status, 0, &usage) < 0) {
    if (errno != EINTR) return run;
  }
  run.cpu_seconds = timeval_seconds(usage.ru_utime) + timeval_seconds(usage.ru_stime);
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return run;
}

}  // namespace lumetra::bench
