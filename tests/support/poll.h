// Waiting in tests for something another thread does: poll the condition until it holds or a
// generous deadline passes, never a fixed sleep. The deadline only turns a hang into a failure:
// a sanitizer build on two busy cores runs face models tens of times slower than a release build,
// so it is minutes, not seconds.
#pragma once

#include <chrono>
#include <thread>

namespace lumetra::test {

inline constexpr std::chrono::seconds kPatience{300};

// True as soon as `done()` holds; false when it still fails after `patience`.
template <typename Done>
bool poll_until(Done&& done, std::chrono::steady_clock::duration patience = kPatience) {
  auto deadline = std::chrono::steady_clock::now() + patience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace lumetra::test
