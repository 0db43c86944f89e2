#include "indexing/regroup.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "base/named_mutex.h"
#include "tests/support/fake_face_services.h"
#include "tests/support/poll.h"
#include "tests/support/recording_shell.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index {
namespace {

// A grouping that counts its runs, can be held at a gate, and answers `stats`.
struct CountingGrouping {
  Result<faces::GroupingStats> run() {
    ++runs;
    while (gate_closed.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (throw_poisoned.exchange(false)) throw LockPoisoned("grouping lock");
    if (error) return fail(*error);
    return stats;
  }

  std::atomic<int> runs{0};
  std::atomic<bool> gate_closed{false};
  std::atomic<bool> throw_poisoned{false};
  faces::GroupingStats stats;
  std::optional<AppError> error;  // what every run fails with, when set
};

// A real library, the recording shell and regroup threads that the harness joins, so that the
// process-wide flags are back at rest when a test ends.
class RegroupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<std::unique_ptr<SearchIndex>> opened = SearchIndex::open(dir_.path(), {});
    ASSERT_TRUE(opened);
    app_.index = std::move(*opened);
    app_.shell = shell_;
    app_.face_services = std::make_shared<test::FakeFaceServices>();
    app_.run_grouping = [grouping = grouping_](SearchIndex&) { return grouping->run(); };
    app_.start_thread = [this](std::function<void()> body) -> Result<void> {
      if (refuse_threads_) return fail(AppError::io("no threads left"));
      std::lock_guard lock(mu_);
      threads_.emplace_back(std::move(body));
      return {};
    };
  }

  void TearDown() override {
    grouping_->gate_closed = false;
    join();
  }

  // Joins every regroup thread started so far; returns how many there were.
  size_t join() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      threads.swap(threads_);
    }
    for (std::thread& t : threads) t.join();
    return threads.size();
  }

  size_t people_changed_events() const {
    size_t n = 0;
    for (const auto& e : shell_->events()) {
      if (e.name == kPeopleChangedEvent) {
        EXPECT_EQ(e.payload, "null");
        ++n;
      }
    }
    return n;
  }

  test::TempDir dir_;
  std::shared_ptr<test::RecordingShell> shell_ = std::make_shared<test::RecordingShell>();
  std::shared_ptr<CountingGrouping> grouping_ = std::make_shared<CountingGrouping>();
  IndexingContext app_;
  bool refuse_threads_ = false;
  std::mutex mu_;
  std::vector<std::thread> threads_;
};

TEST_F(RegroupTest, RequestsDuringARunAreServedByOneMoreRun) {
  grouping_->gate_closed = true;
  for (int i = 0; i < 5; ++i) request_regroup(app_);
  grouping_->gate_closed = false;

  EXPECT_EQ(join(), 1u);
  EXPECT_GE(grouping_->runs.load(), 1);
  EXPECT_LE(grouping_->runs.load(), 2);

  // The thread is gone and the flags are at rest: the next request starts a new thread.
  request_regroup(app_);
  EXPECT_EQ(join(), 1u);
  EXPECT_GE(grouping_->runs.load(), 2);
}

TEST_F(RegroupTest, TellsThePagesOnlyWhenTheGroupingChangedSomething) {
  request_regroup(app_);
  join();
  EXPECT_EQ(grouping_->runs.load(), 1);
  EXPECT_EQ(people_changed_events(), 0u);

  grouping_->stats.created = 1;
  request_regroup(app_);
  join();
  EXPECT_EQ(people_changed_events(), 1u);
}

TEST_F(RegroupTest, AFailedStartOrAnAbandonedRunDoesNotStopLaterRegroupings) {
  refuse_threads_ = true;
  request_regroup(app_);
  EXPECT_EQ(join(), 0u);

  refuse_threads_ = false;
  grouping_->throw_poisoned = true;
  grouping_->stats.assigned = 2;
  request_regroup(app_);  // serves the pending request too; its run is abandoned
  EXPECT_EQ(join(), 1u);
  EXPECT_EQ(grouping_->runs.load(), 1);
  EXPECT_EQ(people_changed_events(), 0u);

  request_regroup(app_);
  EXPECT_EQ(join(), 1u);
  EXPECT_EQ(people_changed_events(), 1u);
}

TEST_F(RegroupTest, AFailedRunIsLogged) {
  grouping_->error = AppError::io(std::make_error_code(std::errc::not_enough_memory));
  test::StderrCapture log;
  request_regroup(app_);
  EXPECT_EQ(join(), 1u);
  EXPECT_NE(log.text().find("lumetra: grouping faces into people failed: " +
                            grouping_->error->message() + "\n"),
            std::string::npos);
  EXPECT_EQ(people_changed_events(), 0u);
}

}  // namespace
}  // namespace lumetra::index
