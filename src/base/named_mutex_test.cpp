/*
 * Makes guards unwind with an exception in flight and checks what later users of the same lock
 * see. One helper template produces the failure for mutex, read and write guards alike. The
 * condition variable test runs in two phases on one lock, first a normal wake and a timeout, then
 * a wake after poisoning, so the poisoning has to come last.
 */
#include "base/named_mutex.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "tests/support/poll.h"

namespace lumetra {
namespace {

// The guard is destroyed while the exception is in flight, so its destructor counts one more
// uncaught exception than at construction. The handler then swallows the error so the test can go
// on.
template <typename Guard, typename Mutex>
void fail_while_holding(Mutex& mu) {
  try {
    Guard guard(mu);
    throw std::runtime_error("worker failed");
  } catch (const std::runtime_error&) {
  }
}

TEST(NamedMutexTest, UnwindingPoisonsAndLaterUsersAreRefusedWithTheName) {
  NamedMutex mu("index lock");
  { NamedMutex::Guard ok(mu); }  // a normal release does not poison
  EXPECT_FALSE(mu.poisoned());

  std::thread([&] { fail_while_holding<NamedMutex::Guard>(mu); }).join();
  EXPECT_TRUE(mu.poisoned());
  try {
    NamedMutex::Guard again(mu);
    FAIL() << "a poisoned lock was taken";
  } catch (const LockPoisoned& e) {
    EXPECT_STREQ(e.what(), "index lock poisoned");
  }
}

TEST(NamedMutexTest, SharedMutexPoisonsOnlyFromTheWriteSide) {
  NamedSharedMutex mu("vector lock");
  fail_while_holding<NamedSharedMutex::ReadGuard>(mu);
  EXPECT_FALSE(mu.poisoned());
  fail_while_holding<NamedSharedMutex::WriteGuard>(mu);
  // Readers never poison the lock, yet they are refused once a writer has.
  EXPECT_THROW(NamedSharedMutex::ReadGuard r(mu), LockPoisoned);
  EXPECT_THROW(NamedSharedMutex::WriteGuard w(mu), LockPoisoned);
}

TEST(NamedMutexTest, CondVarWakesWaiterAndReportsPoisoning) {
  NamedMutex mu("hold lock");
  NamedCondVar cv;
  bool released = false;
  std::thread waiter([&] {
    NamedMutex::Guard guard(mu);
    cv.wait(guard, [&] { return released; });
  });
  {
    NamedMutex::Guard guard(mu);
    released = true;
  }
  cv.notify_all();
  waiter.join();
  {
    NamedMutex::Guard guard(mu);
    EXPECT_FALSE(cv.wait_for(guard, std::chrono::milliseconds(1), [] { return false; }));
  }

  // A waiter woken after another thread failed while holding the lock is refused by name.
  bool waiting = false;
  bool woken = false;
  std::string refusal;
  std::thread poisoned_waiter([&] {
    try {
      NamedMutex::Guard guard(mu);
      waiting = true;
      cv.wait(guard, [&] { return woken; });
    } catch (const LockPoisoned& e) {
      refusal = e.what();
    }
  });
  // The waiter sets the flag under the lock and gives the lock up only inside wait, so reading
  // true here proves it is already waiting.
  ASSERT_TRUE(test::poll_until([&] {
    NamedMutex::Guard guard(mu);
    return waiting;
  }));
  try {
    NamedMutex::Guard guard(mu);
    // Set before the throw, so that the woken predicate holds and wait goes on to its poisoning
    // check.
    woken = true;
    throw std::runtime_error("worker failed");
  } catch (const std::runtime_error&) {
  }
  cv.notify_all();
  poisoned_waiter.join();
  EXPECT_EQ(refusal, "hold lock poisoned");
}

}  // namespace
}  // namespace lumetra
