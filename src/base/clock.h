// The wall clock as Unix time, for the times the program stores or shows (rows added, indexed or
// retired, dated file names). A clock set before 1970 reads as 0. Safe on any thread.
#pragma once

#include <chrono>
#include <cstdint>

namespace lumetra {

// Milliseconds since the Unix epoch at `now`; 0 before it.
inline int64_t unix_ms(
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) {
  const int64_t ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  return ms < 0 ? 0 : ms;
}

// Whole seconds since the Unix epoch at `now`; 0 before it.
inline uint64_t unix_seconds(
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now()) {
  const int64_t seconds =
      std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  return seconds < 0 ? 0 : static_cast<uint64_t>(seconds);
}

}  // namespace lumetra
