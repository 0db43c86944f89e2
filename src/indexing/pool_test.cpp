/*
 * Checks that work given to the pool runs on its own named threads, that results and exceptions
 * come back to the waiting caller, and that the parallel map keeps the order of its input. The
 * tests create real pools and force the awkward timing themselves, by making items wait for each
 * other or take uneven time.
 */
#include "indexing/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_name.h"
#include "tests/support/poll.h"

namespace lumetra::index {
namespace {

TEST(IndexPool, RunsOnItsOwnNamedThreadsWhileTheCallerWaits) {
  constexpr unsigned kThreads = 3;
  Result<std::unique_ptr<IndexPool>> pool = IndexPool::create(kThreads);
  ASSERT_TRUE(pool);
  EXPECT_EQ((*pool)->threads(), kThreads);

  const std::string caller_name = current_thread_name();
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex mu;
  std::set<std::string> names;
  std::set<std::thread::id> ids;
  std::atomic<unsigned> arrived{0};
  bool all_met = true;

  const int concurrency = (*pool)->run([&] {
    // Every item waits for the others, so the items can only finish on three threads at once.
    tbb::parallel_for(0u, kThreads, [&](unsigned) {
      arrived.fetch_add(1);
      const bool met = test::poll_until([&] { return arrived.load() == kThreads; });
      // The three threads share all_met and both sets, so each takes the lock, and only after its
      // wait, or the others could not arrive.
      std::lock_guard lock(mu);
      all_met = all_met && met;
      names.insert(current_thread_name());
      ids.insert(std::this_thread::get_id());
    });
    return tbb::this_task_arena::max_concurrency();
  });

  EXPECT_EQ(concurrency, static_cast<int>(kThreads));
  EXPECT_TRUE(all_met);
  // Sets drop repeats, so three names mean that each item had a thread of its own.
  EXPECT_EQ(names,
            (std::set<std::string>{"lumetra-index-0", "lumetra-index-1", "lumetra-index-2"}));
  EXPECT_EQ(ids.count(caller), 0u);
  EXPECT_EQ(current_thread_name(), caller_name);
}

TEST(IndexPool, PassesAJobsExceptionToTheCaller) {
  Result<std::unique_ptr<IndexPool>> pool = IndexPool::create(2);
  ASSERT_TRUE(pool);
  EXPECT_THROW((*pool)->run([]() -> int { throw std::runtime_error("index lock poisoned"); }),
               std::runtime_error);
  // The exception ends only its own call; the same pool still takes work.
  EXPECT_EQ((*pool)->run([] { return 7; }), 7);
}

TEST(OrderedParallelMap, ResultsComeBackInInputOrder) {
  Result<std::unique_ptr<IndexPool>> pool = IndexPool::create(4);
  ASSERT_TRUE(pool);
  std::vector<int> items(2000);
  std::iota(items.begin(), items.end(), 0);
  const std::vector<std::string> out = (*pool)->run([&] {
    return ordered_parallel_map(items, [](int i) {
      // Uneven work, so that items finish out of order.
      volatile int spin = 0;
      // Item 6 spins 1200 times and item 7 not at all; volatile keeps the loop from being
      // optimised away.
      for (int k = 0; k < (i % 7) * 200; ++k) spin = spin + 1;
      return std::to_string(i);
    });
  });
  ASSERT_EQ(out.size(), items.size());
  for (size_t i = 0; i < out.size(); ++i) ASSERT_EQ(out[i], std::to_string(i));
  // Empty input gives an empty result, here in the caller's own arena, without run().
  EXPECT_TRUE(ordered_parallel_map(std::vector<int>{}, [](int i) { return i; }).empty());
}

}  // namespace
}  // namespace lumetra::index
