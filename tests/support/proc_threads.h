// The names of the calling process's threads, as Linux shows them in /proc/self/task/*/comm.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <system_error>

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

}  // namespace lumetra::test
