/*
 * Sets up and tears down the arena a folder job runs on. create() turns an exception from the
 * setup into an error result, while the constructor first raises oneTBB's parallelism limit where
 * it is too low and then builds the arena under it.
 */
#include "indexing/pool.h"

#include <algorithm>
#include <exception>
#include <string>

namespace lumetra::index {
namespace {

// The raised parallelism limit a pool of `threads` threads needs, or none when it is high enough.
std::unique_ptr<tbb::global_control> parallelism_for(unsigned threads) {
  // For 8 threads the limit must be 9; a limit already that high is left alone.
  const size_t needed = size_t{threads} + 1;
  if (tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism) >= needed) {
    return nullptr;
  }
  return std::make_unique<tbb::global_control>(tbb::global_control::max_allowed_parallelism,
                                               needed);
}

}  // namespace

Result<std::unique_ptr<IndexPool>> IndexPool::create(unsigned threads) {
  try {
    return std::make_unique<IndexPool>(Key(), std::max(threads, 1u));
  } catch (const std::exception& e) {
    return fail(AppError::io(std::string("index pool: ") + e.what()));
  }
}

IndexPool::IndexPool(Key, unsigned threads)
    : threads_(threads),
      parallelism_(parallelism_for(threads)),
      arena_(std::string(kIndexThreadPrefix), static_cast<int>(threads),
             /*reserved_for_masters=*/0) {}

IndexPool::~IndexPool() = default;

}  // namespace lumetra::index
