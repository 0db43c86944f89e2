/*
 * Checks the thread counts twice: from a table of given processor counts, and from the count the
 * process itself sees while held to one processor.
 */
#include "settings/cpu_limit.h"

#include <gtest/gtest.h>

#include "tests/support/affinity.h"

namespace lumetra::settings {
namespace {

TEST(ThreadCount, ByLimitAndProcessors) {
  struct Row {
    unsigned processors, light, balanced, full;
  };
  // 6 and 8 are the first counts past the balanced and light thresholds; 7 and 10 show the
  // division rounding down.
  const Row rows[] = {
      {1, 1, 1, 1},   {2, 1, 2, 2},   {4, 1, 2, 4},   {6, 1, 3, 6}, {7, 1, 3, 7}, {8, 2, 4, 8},
      {10, 2, 5, 10}, {12, 3, 6, 12}, {16, 4, 8, 16}, {0, 1, 2, 4},  // no processor count: taken as
                                                                     // 4
  };
  for (const Row& r : rows) {
    EXPECT_EQ(thread_count(CpuLimit::kLight, r.processors), r.light) << r.processors;
    EXPECT_EQ(thread_count(CpuLimit::kBalanced, r.processors), r.balanced) << r.processors;
    EXPECT_EQ(thread_count(CpuLimit::kFull, r.processors), r.full) << r.processors;
  }
}

// Under `taskset -c 0` every limit gives one thread, whatever the machine has.
TEST(ThreadCount, CountsTheProcessorsTheProcessMayUse) {
  // thread_count never returns zero, so a callback that did not run fails the checks below.
  unsigned light = 0, balanced = 0, full = 0;
  const unsigned kept = test::run_on_processors(1, [&] {
    light = thread_count(CpuLimit::kLight);
    balanced = thread_count(CpuLimit::kBalanced);
    full = thread_count(CpuLimit::kFull);
  });
  ASSERT_EQ(kept, 1u);
  EXPECT_EQ(light, 1u);
  EXPECT_EQ(balanced, 1u);
  EXPECT_EQ(full, 1u);
}

}  // namespace
}  // namespace lumetra::settings
