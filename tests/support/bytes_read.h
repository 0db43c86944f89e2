// What this process has read so far, for tests and benchmarks that bound the reading a piece of
// work does.
#pragma once

#include <cstdint>
#include <fstream>
#include <string>

namespace lumetra::test {

// Bytes this process (every thread) has read through read() and pread() so far: `rchar` of
// /proc/self/io, which counts reads served from the page cache too; 0 when it cannot be read.
inline uint64_t bytes_read() {
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return 0;
}

}  // namespace lumetra::test
