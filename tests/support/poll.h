// Waiting in tests for something another thread does: poll the condition until it holds or a
// generous deadline passes, never a fixed sleep.
#pragma once

#include <chrono>
#include <thread>

namespace lumetra::test {

inline constexpr std::chrono::seconds kPatience{10};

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
