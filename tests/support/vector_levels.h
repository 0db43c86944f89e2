// Runs a check once per vector level of the resizers that this CPU runs, so that a test sees the
// plain code and every kernel give the same bytes, not only the kernels the CPU picks.
#pragma once

#include <gtest/gtest.h>

#include "imaging/resample.h"

namespace lumetra::test {

// `check()` under each level from the plain code up to the CPU's best, in that order, with the
// level in the failure messages; the cap is lifted again afterwards, even when `check` fails.
template <class Check>
void for_each_vector_level(Check check) {
  struct Lift {
    ~Lift() { imaging::cap_vector_level(imaging::VectorLevel::kAvx512); }
  } lift;
  imaging::cap_vector_level(imaging::VectorLevel::kAvx512);
  const imaging::VectorLevel best = imaging::vector_level();
  for (auto level :
       {imaging::VectorLevel::kPlain, imaging::VectorLevel::kAvx2, imaging::VectorLevel::kAvx512}) {
    if (level > best) break;
    SCOPED_TRACE(testing::Message() << "vector level " << static_cast<int>(level));
    imaging::cap_vector_level(level);
    check();
  }
}

}  // namespace lumetra::test
