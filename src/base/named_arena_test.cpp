#include "base/named_arena.h"

#include <gtest/gtest.h>

#include <tbb/global_control.h>
#include <tbb/parallel_for.h>

#include <atomic>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/thread_name.h"
#include "tests/support/poll.h"

namespace lumetra {
namespace {

TEST(NamedArena, WorkersCarryThePrefixAndTheCallerKeepsItsName) {
  constexpr int kSlots = 3;
  // oneTBB starts one worker fewer than its parallelism limit, which defaults to the processors:
  // the two workers must be there however few processors the machine has.
  tbb::global_control parallelism(tbb::global_control::max_allowed_parallelism, kSlots);
  NamedArena pool("lumetra-test-", kSlots);
  const std::string caller_name = current_thread_name();
  const std::thread::id caller = std::this_thread::get_id();
  std::mutex mu;
  std::set<std::string> worker_names;
  std::atomic<int> arrived{0};
  std::atomic<bool> all_met{true};

  pool.arena().execute([&] {
    // Every item waits for the others, so each one runs on a thread of its own.
    tbb::parallel_for(0, kSlots, [&](int) {
      arrived.fetch_add(1);
      if (!test::poll_until([&] { return arrived.load() == kSlots; })) all_met = false;
      if (std::this_thread::get_id() == caller) return;
      std::lock_guard lock(mu);
      worker_names.insert(current_thread_name());
    });
  });

  EXPECT_TRUE(all_met);
  EXPECT_EQ(worker_names, (std::set<std::string>{"lumetra-test-1", "lumetra-test-2"}));
  EXPECT_EQ(current_thread_name(), caller_name);
}

}  // namespace
}  // namespace lumetra
