// The benchmarks' random unit vectors, shared with the tests.
#pragma once

#include "tests/support/unit_vector.h"

namespace lumetra::bench {

using test::unit_vector;

}  // namespace lumetra::bench
