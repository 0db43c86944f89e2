// How many threads the `cpuLimit` setting allows indexing: the size of each folder's pool and the
// embedding model's intra-op thread count, out of the processors the process may use. Plain
// functions; callable from any thread.
#pragma once

#include "settings/settings.h"

namespace lumetra::settings {

// The thread count for `limit` out of `processors` (0 is read as 4): full gives them all,
// balanced min(n, n/2 above 5 processors, else 2), light n/4 above 7, else 1. At least 1.
unsigned thread_count(CpuLimit limit, unsigned processors);

// The same out of the processors this process may use (usable_cores: its affinity mask and CPU
// quota, not the machine's count).
unsigned thread_count(CpuLimit limit);

}  // namespace lumetra::settings
