#include "settings/cpu_limit.h"

#include <unistd.h>

#include <algorithm>

namespace lumetra::settings {

unsigned thread_count(CpuLimit limit, unsigned online_processors) {
  const unsigned n = online_processors == 0 ? 4 : online_processors;
  switch (limit) {
    case CpuLimit::kFull:
      return n;
    case CpuLimit::kBalanced:
      return std::min(n, n > 5 ? n / 2 : 2u);
    case CpuLimit::kLight:
      return n > 7 ? n / 4 : 1;
  }
  return 1;
}

unsigned thread_count(CpuLimit limit) {
  const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
  return thread_count(limit, online > 0 ? static_cast<unsigned>(online) : 0);
}

}  // namespace lumetra::settings
