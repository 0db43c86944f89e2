#include "shell/bridge.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "tests/support/poll.h"

namespace lumetra::shell {
namespace {

// Spins the default main context on this thread until `done()` or a generous deadline.
template <typename Done>
bool spin_until(Done&& done) {
  const auto deadline = std::chrono::steady_clock::now() + test::kPatience;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    g_main_context_iteration(nullptr, FALSE);
    std::this_thread::yield();
  }
  return true;
}

// Page replies and events touch WebKit, which only the main thread may call: work posted from
// another thread must wait for the main loop even while nobody iterates it.
TEST(OnMainThread, WorkFromAnotherThreadRunsOnTheMainThread) {
  const auto main_id = std::this_thread::get_id();
  std::atomic<bool> ran = false;
  std::thread::id ran_on;
  std::thread([&] {
    on_main_thread([&] {
      ran_on = std::this_thread::get_id();
      ran = true;
    });
  }).join();
  ASSERT_TRUE(spin_until([&] { return ran.load(); }));
  EXPECT_EQ(ran_on, main_id);
}

TEST(Responder, AnswersOnceAndRejectsWhenDroppedUnanswered) {
  std::vector<std::string> replies;
  auto deliver = [&](std::string reply) { replies.push_back(std::move(reply)); };
  {
    Responder twice("twice", deliver);
    twice.resolve(R"({"n":1})");
    twice.reject("too late");
  }
  { Responder dropped("dropped", deliver); }
  std::thread([&] { Responder elsewhere("elsewhere", deliver); }).join();
  ASSERT_TRUE(spin_until([&] { return replies.size() >= 3; }));
  EXPECT_EQ(replies, (std::vector<std::string>{
                         R"({"ok":true,"value":{"n":1}})",
                         R"({"ok":false,"error":"Command dropped was not answered"})",
                         R"({"ok":false,"error":"Command elsewhere was not answered"})",
                     }));
}

}  // namespace
}  // namespace lumetra::shell
