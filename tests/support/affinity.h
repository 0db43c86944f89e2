// Running test code on fewer processors than the machine has, as `taskset` would: a thread of its
// own whose affinity mask keeps the first processors of the test's mask. A child process started
// from that thread inherits the mask.
#pragma once

#include <sched.h>

#include <functional>
#include <thread>

namespace lumetra::test {

// Runs `body` on a new thread whose affinity mask holds the first `count` processors of the
// calling thread's mask (all of them when it holds fewer), and waits for it. Returns how many
// processors the thread's mask held, or 0 when the mask could not be read or set (`body` did not
// run then).
inline unsigned run_on_processors(unsigned count, const std::function<void()>& body) {
  unsigned kept = 0;
  std::thread worker([&] {
    cpu_set_t own;
    CPU_ZERO(&own);
    if (::sched_getaffinity(0, sizeof own, &own) != 0) return;
    cpu_set_t fewer;
    CPU_ZERO(&fewer);
    unsigned n = 0;
    for (int cpu = 0; cpu < CPU_SETSIZE && n < count; ++cpu) {
      if (CPU_ISSET(cpu, &own)) {
        CPU_SET(cpu, &fewer);
        ++n;
      }
    }
    if (n == 0 || ::sched_setaffinity(0, sizeof fewer, &fewer) != 0) return;
    kept = n;
    body();
  });
  worker.join();
  return kept;
}

}  // namespace lumetra::test
