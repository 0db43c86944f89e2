// The work-stealing pool of one folder job: a oneTBB arena of n threads named "lumetra-index-"
// followed by their index, and the ordered parallel map the job's stages run on it. The thread
// that runs a job on the pool only waits for it.
//
// Thread contract: run() may be called from any thread outside the pool, one call at a time;
// ordered_parallel_map runs in the arena of the calling thread (the pool's, inside run()).
#pragma once

#include <future>
#include <memory>
#include <optional>
#include <ranges>
#include <type_traits>
#include <utility>
#include <vector>

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "base/named_arena.h"
#include "base/result.h"

namespace lumetra::index {

inline constexpr std::string_view kIndexThreadPrefix = "lumetra-index-";

class IndexPool {
 public:
  // A pool of `threads` threads (at least 1). Errors: AppError::Io with oneTBB's text when the
  // arena cannot be set up.
  static Result<std::unique_ptr<IndexPool>> create(unsigned threads);

  // For create(), which is the way to build one.
  class Key {
    friend class IndexPool;
    Key() = default;
  };
  // Throws what oneTBB throws when the arena cannot be set up.
  IndexPool(Key, unsigned threads);
  IndexPool(const IndexPool&) = delete;
  IndexPool& operator=(const IndexPool&) = delete;
  ~IndexPool();

  unsigned threads() const { return threads_; }

  // Runs `f` on one of the pool's threads and waits for its result; an exception `f` throws is
  // thrown here.
  template <typename F>
  std::invoke_result_t<F&> run(F&& f) {
    using R = std::invoke_result_t<F&>;
    auto task = std::make_shared<std::packaged_task<R()>>([&f]() -> R { return f(); });
    std::future<R> result = task->get_future();
    // The arena's own handle keeps the task alive until oneTBB is done with it, whatever the
    // waiting thread does once the result is there.
    arena_.arena().enqueue([task] { (*task)(); });
    return result.get();
  }

 private:
  unsigned threads_;
  // oneTBB starts one worker fewer than its parallelism limit, and no slot of the arena is kept
  // for the waiting thread, so the limit is raised while a pool needs every processor. Declared
  // before the arena, which must be set up under the raised limit.
  std::unique_ptr<tbb::global_control> parallelism_;
  NamedArena arena_;
};

// Applies `f` to every item of `items` in parallel, in the current arena, and returns the results
// in the order of the items. An exception of `f` is thrown here once the others have finished.
template <std::ranges::random_access_range Items, typename F>
auto ordered_parallel_map(Items&& items, F&& f) {
  using Item = std::ranges::range_reference_t<Items>;
  using Out = std::invoke_result_t<F&, Item>;
  const size_t n = std::ranges::size(items);
  std::vector<std::optional<Out>> slots(n);
  auto first = std::ranges::begin(items);
  tbb::parallel_for(size_t{0}, n, [&](size_t i) { slots[i].emplace(f(first[i])); });
  std::vector<Out> out;
  out.reserve(n);
  for (std::optional<Out>& slot : slots) out.push_back(std::move(*slot));
  return out;
}

}  // namespace lumetra::index
