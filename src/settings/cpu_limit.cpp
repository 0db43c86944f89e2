/*
 * Maps a CPU limit and a processor count to a thread count by integer division.
 */
#include "settings/cpu_limit.h"

#include <algorithm>

#include "base/usable_cores.h"

namespace lumetra::settings {

unsigned thread_count(CpuLimit limit, unsigned processors) {
  const unsigned n = processors == 0 ? 4 : processors;
  switch (limit) {
    case CpuLimit::kFull:
      return n;
    case CpuLimit::kBalanced:
      // With one processor, min cuts the 2 down to 1.
      return std::min(n, n > 5 ? n / 2 : 2u);
    case CpuLimit::kLight:
      return n > 7 ? n / 4 : 1;
  }
  return 1;
}

unsigned thread_count(CpuLimit limit) { return thread_count(limit, usable_cores()); }

}  // namespace lumetra::settings
