#include "indexing/pool.h"

#include <algorithm>
#include <exception>
#include <string>

#include "base/thread_name.h"

namespace lumetra::index {

IndexPool::NamingObserver::NamingObserver(tbb::task_arena& arena)
    : tbb::task_scheduler_observer(arena) {
  observe(true);
}

IndexPool::NamingObserver::~NamingObserver() { observe(false); }

void IndexPool::NamingObserver::on_scheduler_entry(bool /*worker*/) {
  set_current_thread_name(std::string(kIndexThreadPrefix) +
                          std::to_string(tbb::this_task_arena::current_thread_index()));
}

Result<std::unique_ptr<IndexPool>> IndexPool::create(unsigned threads) {
  try {
    return std::make_unique<IndexPool>(Key(), std::max(threads, 1u));
  } catch (const std::exception& e) {
    return fail(AppError::io(std::string("index pool: ") + e.what()));
  }
}

IndexPool::IndexPool(Key, unsigned threads)
    : threads_(threads), arena_(static_cast<int>(threads), /*reserved_for_masters=*/0) {
  const size_t needed = size_t{threads} + 1;
  if (tbb::global_control::active_value(tbb::global_control::max_allowed_parallelism) < needed) {
    parallelism_.emplace(tbb::global_control::max_allowed_parallelism, needed);
  }
  arena_.initialize();
  observer_.emplace(arena_);
}

IndexPool::~IndexPool() = default;

}  // namespace lumetra::index
