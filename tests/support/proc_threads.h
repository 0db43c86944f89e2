// The names of the calling process's threads, as Linux shows them in /proc/self/task/*/comm.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

#include "tests/support/poll.h"

namespace lumetra::test {

// How many threads of this process carry `name`.
inline int count_threads_named(std::string_view name) {
  int count = 0;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::string line;
    if (std::getline(comm, line) && line == name) ++count;
  }
  return count;
}

// The count once it is `expected`, or the last count when it never gets there. A joined thread can
// still be listed for a moment: the kernel wakes the thread waiting in the join as the ending
// thread lets its memory go, a little before it takes the thread out of /proc.
inline int count_threads_named_once(std::string_view name, int expected) {
  int count = 0;  // always set: the poll counts at least once
  poll_until([&] { return (count = count_threads_named(name)) == expected; });
  return count;
}

}  // namespace lumetra::test
