/*
 * Runs the indexing worker on a real settings store and library database, with the folder job,
 * clock, shell and thread starter replaced. A test describes what each folder's job does, then
 * enqueues ids; the worker thread takes them from the queue and calls the fake job on a pool,
 * which records what it saw before it acts out the description. Descriptions are read without a
 * lock, so they must be set before the enqueue. Results are settled once the workers are joined,
 * because the worker unloads the models and notifies only after the queue is empty.
 */
#include "indexing/worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_name.h"
#include "indexing/pool.h"
#include "settings/cpu_limit.h"
#include "tests/support/face_models.h"
#include "tests/support/poll.h"
#include "tests/support/recording_shell.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using Strings = std::vector<std::string>;

settings::LibraryFolder library_folder(const fs::path& root, const std::string& id) {
  settings::LibraryFolder folder;
  folder.id = id;
  folder.path = root / id;
  return folder;
}

// What the fake folder job does for one folder.
struct Behaviour {
  uint64_t added = 0;
  uint64_t failed = 0;
  seconds takes{0};                              // advances the fake clock
  // The counts above are still written to the job when this is set, so a test can show that the
  // worker leaves out those of a failed folder.
  std::optional<AppError> error = std::nullopt;  // returned instead of an outcome
  bool wait_for_gate = false;                    // blocks until open_gate()
  std::function<void()> during = nullptr;        // runs inside the job
};

// What the fake folder job saw.
struct JobRun {
  std::string folder;
  std::string thread_name;
  unsigned model_threads = 0;
  int pool_threads = 0;
};

// A library of folders A, B and C with a real settings store and library database, the recording
// shell, a fake face runtime, a fake clock and a fake folder job; worker threads are joined here.
class Harness {
 public:
  // A constructor cannot use gtest's ASSERT macros, so a library that fails to open leaves index_
  // empty. That is why each test checks index_ first.
  Harness() {
    settings::Settings s;
    for (const char* id : {"A", "B", "C"}) s.folders.push_back(library_folder(dir_.path(), id));
    fs::create_directories(dir_.path() / "config");
    store_ = std::make_shared<settings::SettingsStore>(dir_.path() / "config" / "settings.json",
                                                       dir_.path() / "data", s,
                                                       settings::SettingsRecovery::kNone);
    Result<std::unique_ptr<SearchIndex>> index = SearchIndex::open(dir_.path() / "data", s);
    if (index) index_ = std::move(*index);
  }

  // The gate opens first, or the join would wait on a job that is itself waiting for the gate. The
  // join is needed because the workers use this object and because destroying a joinable
  // std::thread ends the program.
  ~Harness() {
    open_gate();
    join_workers();
  }

  // Builds a new context on each call from the current members, so a shell replaced between two
  // enqueues is used by the next worker.
  IndexingContext app() {
    IndexingContext app;
    app.settings = store_;
    app.index = index_;
    app.runtime = runtime_;
    app.faces = faces_;
    app.shell = shell_;
    app.index_folder = [this](IndexJob& job, const settings::LibraryFolder& folder) {
      return fake_job(job, folder);
    };
    // Time stands still except when a fake job adds its `takes`, so run lengths are exact and no
    // test has to wait for them.
    app.clock = [this] { return std::chrono::steady_clock::time_point(seconds(now_.load())); };
    app.start_thread = [this](std::function<void()> body) -> Result<void> {
      // Refuses before a thread is made, so a refused start does not count in workers_started().
      if (refuse_threads_) return fail(AppError::io("no threads left"));
      std::lock_guard lock(mu_);
      threads_.emplace_back(std::move(body));
      return {};
    };
    return app;
  }

  void enqueue(Strings ids) { enqueue_folders(app(), std::move(ids)); }

  // The threads are moved out under the lock but joined without it: fake_job takes mu_ as well,
  // and joining with the lock held could deadlock. started_ grows in the same locked step, so
  // workers_started() never misses those threads.
  void join_workers() {
    std::vector<std::thread> threads;
    {
      std::lock_guard lock(mu_);
      threads.swap(threads_);
      started_ += threads.size();
    }
    for (std::thread& t : threads) t.join();
  }

  // Worker threads started so far, joined or not.
  size_t workers_started() {
    std::lock_guard lock(mu_);
    return started_ + threads_.size();
  }

  void open_gate() { gate_open_ = true; }
  bool wait_until_running(const std::string& id) {
    // `current` can already name the folder before its job has begun, so entered_ is checked too.
    // entered_ is never reset, which makes this exact for the first folder only.
    return test::poll_until([&] { return entered_.load() && current() == id; });
  }

  std::optional<std::string> current() { return index_->jobs().job_snapshot().current; }
  Strings queued() {
    const JobState jobs = index_->jobs().job_snapshot();
    return Strings(jobs.queue.begin(), jobs.queue.end());
  }
  bool running() { return index_->jobs().job_snapshot().running; }

  Strings folders_run() {
    Strings ids;
    for (const JobRun& r : runs()) ids.push_back(r.folder);
    return ids;
  }
  std::vector<JobRun> runs() {
    std::lock_guard lock(mu_);
    return runs_;
  }

  // Read by the worker with operator[], which inserts a default entry for an id not described
  // here: such a folder adds nothing and ends as done.
  std::map<std::string, Behaviour> behaviour;
  std::atomic<bool> refuse_threads_{false};
  // Declared before store_ and index_, so it is destroyed after the harness has dropped its hold
  // on both.
  test::TempDir dir_;
  std::shared_ptr<settings::SettingsStore> store_;
  std::shared_ptr<SearchIndex> index_;
  std::shared_ptr<runtime::ModelRuntime> runtime_ = std::make_shared<runtime::ModelRuntime>();
  std::shared_ptr<faces::FaceRuntime> faces_ = std::make_shared<faces::FaceRuntime>();
  std::shared_ptr<test::RecordingShell> shell_ = std::make_shared<test::RecordingShell>();

 private:
  Result<IndexPhase> fake_job(IndexJob& job, const settings::LibraryFolder& folder) {
    {
      // Held for the record only. Waiting for the gate with mu_ locked would block the test's own
      // calls to workers_started() and runs().
      std::lock_guard lock(mu_);
      // The job runs inside the folder's pool, so the thread name and the concurrency read here
      // are the pool's, not those of the worker thread.
      runs_.push_back({folder.id, current_thread_name(), job.runtime->threads(),
                       tbb::this_task_arena::max_concurrency()});
    }
    entered_ = true;
    const Behaviour b = behaviour[folder.id];
    if (b.wait_for_gate) test::poll_until([&] { return gate_open_.load(); });
    // If this throws, the clock and the job's counts stay as they were, and the exception passes
    // through the pool to the worker.
    if (b.during) b.during();
    now_ += b.takes.count();
    job.added = b.added;
    job.failed = b.failed;
    if (b.error) return fail(*b.error);
    return IndexPhase::kDone;
  }

  std::mutex mu_;
  std::vector<std::thread> threads_;
  size_t started_ = 0;
  std::vector<JobRun> runs_;
  std::atomic<bool> entered_{false};
  std::atomic<bool> gate_open_{false};
  // The start value has no effect on the results, since the worker uses only the difference
  // between two readings.
  std::atomic<int64_t> now_{1000};
};

TEST(EnqueueFolders, QueuesEachFolderOnceAndStartsOneWorker) {
  Harness h;
  ASSERT_TRUE(h.index_);
  // Holds the worker inside A, so that the queue can be examined while one folder is current and
  // another waits.
  h.behaviour["A"].wait_for_gate = true;
  // The models must be loaded beforehand, or the check that the worker unloaded them at the end
  // would prove nothing.
  ASSERT_TRUE(test::load_stand_in_face_models(*h.faces_, h.dir_.path() / "face-root"));

  h.enqueue({"A", "B", "A"});
  ASSERT_TRUE(h.wait_until_running("A"));
  EXPECT_EQ(h.queued(), Strings{"B"});
  // The folder being indexed and one already queued are not queued again.
  h.enqueue({"A", "B"});
  EXPECT_EQ(h.queued(), Strings{"B"});
  EXPECT_EQ(h.workers_started(), 1u);

  h.open_gate();
  h.join_workers();
  EXPECT_EQ(h.folders_run(), (Strings{"A", "B"}));
  EXPECT_EQ(h.workers_started(), 1u);
  EXPECT_FALSE(h.running());
  EXPECT_EQ(h.current(), std::nullopt);
  EXPECT_FALSE(h.faces_->loaded());
  // The fake job reports no progress, and the worker itself sends an event only for a failed
  // folder.
  EXPECT_TRUE(h.shell_->events().empty());
  // rfind with position 0 matches at the start alone, so this checks that the name begins with the
  // prefix.
  for (const JobRun& r : h.runs()) EXPECT_EQ(r.thread_name.rfind(kIndexThreadPrefix, 0), 0u);
}

TEST(EnqueueFolders, DamagedLibraryQueuesAndStartsNothing) {
  Harness h;
  ASSERT_TRUE(h.index_);
  h.index_->mark_damaged();
  h.enqueue({"A"});
  EXPECT_TRUE(h.queued().empty());
  EXPECT_FALSE(h.running());
  EXPECT_EQ(h.workers_started(), 0u);
}

TEST(EnqueueFolders, BlockedQueueKeepsTheIdsForALaterWorker) {
  Harness h;
  ASSERT_TRUE(h.index_);
  ASSERT_TRUE(h.index_->jobs().block_jobs());
  h.enqueue({"A"});
  EXPECT_EQ(h.queued(), Strings{"A"});
  EXPECT_EQ(h.workers_started(), 0u);

  h.index_->jobs().unblock_jobs();
  // An empty list adds no id but still starts a worker for those left in the queue.
  h.enqueue({});
  h.join_workers();
  EXPECT_EQ(h.folders_run(), Strings{"A"});
}

TEST(EnqueueFolders, AThreadThatCannotStartLeavesTheQueueIdleNotRunning) {
  Harness h;
  ASSERT_TRUE(h.index_);
  h.refuse_threads_ = true;
  // The queue counts as running once the enqueue has decided to start a worker. When the start
  // fails that must be taken back, or later calls would wait for a worker that does not exist.
  h.enqueue({"A", "B"});
  EXPECT_FALSE(h.running());
  EXPECT_EQ(h.queued(), (Strings{"A", "B"}));

  h.refuse_threads_ = false;
  // A is still queued from the refused attempt and is not added twice, yet this call starts the
  // worker that runs both folders.
  h.enqueue({"A"});
  h.join_workers();
  EXPECT_EQ(h.folders_run(), (Strings{"A", "B"}));
  EXPECT_FALSE(h.running());
}

TEST(RunWorker, SkipsRemovedFoldersAndReportsFailedOnes) {
  Harness h;
  ASSERT_TRUE(h.index_);
  h.behaviour["B"].error = AppError(AppError::Kind::kFolderUnavailable);
  // A pipeline that throws (a poisoned lock) fails its folder like an error.
  h.behaviour["C"].during = [] { throw LockPoisoned("index lock"); };

  // "gone" is not among the settings' folders, so the worker passes over it without a job or an
  // event. A comes last to show that the queue goes on after two failures.
  h.enqueue({"gone", "B", "C", "A"});
  h.join_workers();

  EXPECT_EQ(h.folders_run(), (Strings{"B", "C", "A"}));
  const auto events = h.shell_->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "index-progress");
  EXPECT_EQ(events[0].payload,
            R"({"folderId":"B","phase":"failed","done":0,"total":0,)"
            R"("message":"This folder isn't available. Connect its drive and try again.",)"
            R"("etaMs":null,"step":"files"})");
  // The text of a poisoned lock is passed on as it is, unlike other exceptions, which are turned
  // into an I/O error's message.
  EXPECT_EQ(events[1].payload,
            R"({"folderId":"C","phase":"failed","done":0,"total":0,)"
            R"("message":"index lock poisoned",)"
            R"("etaMs":null,"step":"files"})");
  EXPECT_FALSE(h.running());
}

TEST(RunWorker, EachFolderGetsThePoolAndModelThreadsOfTheCurrentCpuLimit) {
  Harness h;
  ASSERT_TRUE(h.index_);
  ASSERT_TRUE(
      h.store_->update([](settings::Settings& s) { s.cpu_limit = settings::CpuLimit::kFull; }));
  // The limit changes while A runs. A's pool and model threads were set before its job began; B's
  // come from a snapshot taken after A has ended, so B is the first to get the light limit.
  h.behaviour["A"].during = [&] {
    ASSERT_TRUE(
        h.store_->update([](settings::Settings& s) { s.cpu_limit = settings::CpuLimit::kLight; }));
  };
  h.enqueue({"A", "B"});
  h.join_workers();

  const unsigned full = settings::thread_count(settings::CpuLimit::kFull);
  const unsigned light = settings::thread_count(settings::CpuLimit::kLight);
  const std::vector<JobRun> runs = h.runs();
  ASSERT_EQ(runs.size(), 2u);
  EXPECT_EQ(runs[0].model_threads, full);
  EXPECT_EQ(runs[0].pool_threads, static_cast<int>(full));
  EXPECT_EQ(runs[1].model_threads, light);
  EXPECT_EQ(runs[1].pool_threads, static_cast<int>(light));
  // The worker does not restore the model threads at the end, so the last folder's count stays.
  EXPECT_EQ(h.runtime_->threads(), light);
}

TEST(EndOfRunNotification, ShownAfterAMinuteOfWorkWithFilesAddedOrFailed) {
  struct FolderWork {
    std::string id;
    Behaviour behaviour;
  };
  struct Row {
    const char* name;
    std::vector<FolderWork> work;
    bool notify_when_done;
    bool focused;
    std::optional<std::string> body;  // none: no notification
  };
  const AppError failure(AppError::Kind::kFolderUnavailable);
  // The limit of 60 seconds is inclusive and covers the whole run: two folders of 30 seconds reach
  // it, one of 59 does not. In the last row the job ends in an error, so its 5 added and 1 failed
  // are not counted, both totals are 0 and nothing is shown after 90 seconds.
  const std::vector<Row> rows = {
      {"a minute",
       {{"A", {.added = 12, .takes = seconds(60)}}},
       true,
       false,
       "12 files added to search."},
      {"59 seconds", {{"A", {.added = 12, .takes = seconds(59)}}}, true, false, std::nullopt},
      {"added and failed",
       {{"A", {.added = 1, .failed = 3, .takes = seconds(3600)}}},
       true,
       false,
       "1 file added to search. 3 files couldn't be added. See Library health."},
      {"only failed",
       {{"A", {.failed = 1, .takes = seconds(61)}}},
       true,
       false,
       "0 files added to search. 1 file couldn't be added. See Library health."},
      {"totals over folders",
       {{"A", {.added = 1, .takes = seconds(30)}}, {"B", {.added = 1, .takes = seconds(30)}}},
       true,
       false,
       "2 files added to search."},
      {"nothing extracted", {{"A", {.takes = seconds(600)}}}, true, false, std::nullopt},
      {"notifyWhenDone off",
       {{"A", {.added = 5, .takes = seconds(60)}}},
       false,
       false,
       std::nullopt},
      {"main window focused",
       {{"A", {.added = 5, .takes = seconds(60)}}},
       true,
       true,
       std::nullopt},
      {"every folder failed",
       {{"A", {.added = 5, .failed = 1, .takes = seconds(90), .error = failure}}},
       true,
       false,
       std::nullopt},
  };
  // One library for every row (opening one is the slow part); each row gets a fresh shell.
  Harness h;
  ASSERT_TRUE(h.index_);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Must come before the enqueue, which copies the pointer into the worker's context. A fresh
    // shell also keeps one row's notifications out of the next.
    h.shell_ = std::make_shared<test::RecordingShell>();
    // Drops the folders of the row before. The clock needs no reset, as each worker measures from
    // its own start.
    h.behaviour.clear();
    ASSERT_TRUE(h.store_->update(
        [&](settings::Settings& s) { s.notify_when_done = row.notify_when_done; }));
    h.shell_->set_focused(row.focused);
    Strings ids;
    for (const FolderWork& w : row.work) {
      h.behaviour[w.id] = w.behaviour;
      ids.push_back(w.id);
    }
    h.enqueue(ids);
    // The notification is the worker's last step, so the shell can be read only after the join,
    // above all where none is expected.
    h.join_workers();

    const auto shown = h.shell_->notifications();
    if (!row.body) {
      EXPECT_TRUE(shown.empty());
      continue;
    }
    ASSERT_EQ(shown.size(), 1u);
    EXPECT_EQ(shown[0].title, "Your library is up to date");
    EXPECT_EQ(shown[0].body, *row.body);
  }
}

}  // namespace
}  // namespace lumetra::index
