#include "indexing/debounce.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/poll.h"
#include "tests/support/recording_shell.h"
#include "tests/support/temp_dir.h"

namespace lumetra::watcher {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Strings = std::vector<std::string>;

// A one-file model, so that "installed" is cheap to arrange.
const model::ModelFileTable& tiny_model() {
  static const model::ModelFileTable table = [] {
    model::ModelFileTable t;
    t.shared = {{"shared.json", 2, {}}};
    t.variants[0] = {{"onnx/compact.onnx", 3, {}}};
    t.variants[1] = {{"onnx/standard.onnx", 3, {}}};
    t.variants[2] = {{"onnx/large.onnx", 3, {}}};
    return t;
  }();
  return table;
}

// Folders A and B on disk, both already indexed once, watched, with the compact model
// installed; the debounce thread runs on a clock the test moves, and a worker that never starts
// leaves every queued id visible in the queue.
class Debounce {
 public:
  Debounce() {
    settings::Settings s;
    for (const char* id : {"A", "B"}) {
      settings::LibraryFolder folder;
      folder.id = id;
      folder.path = dir_.path() / id;
      fs::create_directories(folder.path);
      s.folders.push_back(folder);
    }
    fs::create_directories(dir_.path() / "config");
    app_.settings = std::make_shared<settings::SettingsStore>(
        dir_.path() / "config" / "settings.json", data(), s, settings::SettingsRecovery::kNone);
    app_.index = index::SearchIndex::open(data(), s).value();
    app_.shell = std::make_shared<test::RecordingShell>();
    app_.clock = [this] {
      if (poisoned_) throw LockPoisoned("settings lock");
      ++clock_reads_;
      return std::chrono::steady_clock::time_point(milliseconds(now_ms_.load()));
    };
    app_.start_thread = [](std::function<void()>) -> Result<void> {
      return fail(AppError::io("no worker in this test"));
    };
    {
      app_.index->on_library([&](index::db::Database& conn) {
        EXPECT_TRUE(conn.exec(
            "INSERT INTO files (folder_id, path, name, kind, size, modified, indexed_at) VALUES "
            "('A', 'A/1.jpg', '1.jpg', 'image', 1, 1, 1), ('B', 'B/1.jpg', '1.jpg', 'image', 1, 1, "
            "1)"));
      });
    }
    install(settings::ModelVariant::kCompact);

    auto [sender, receiver] = make_channel<WatchMessage>();
    sender_.emplace(std::move(sender));
    DebounceOptions options;
    options.wake = milliseconds(2);
    options.model_files = &tiny_model();
    thread_ = std::thread([this, r = std::move(receiver), options]() mutable {
      debounce_loop(std::move(r), app_, folders_, options);
      ended_ = true;
    });
  }

  ~Debounce() {
    sender_.reset();  // closes the channel: the thread ends
    thread_.join();
  }

  fs::path data() const { return dir_.path() / "data"; }

  void install(settings::ModelVariant variant) {
    const fs::path root = model::download::model_dir(data());
    std::vector<model::download::FileEntry> files = tiny_model().shared;
    for (const auto& f : tiny_model().of(variant)) files.push_back(f);
    for (const auto& f : files) {
      fs::create_directories((root / f.path).parent_path());
      std::ofstream(root / f.path) << std::string(f.size, 'm');
    }
  }

  void send(WatchMessage message) { ASSERT_TRUE(sender_->send(std::move(message))); }
  void change(const std::string& id) { send(FolderChanged{id}); }

  // Returns once the thread has taken everything sent so far and finished a whole pass on the
  // clock's current time. A probe for an id that is no library folder follows the messages (it
  // also keeps the thread reading the clock, and is dropped whenever it gets ready); of the
  // readings after it, the first two include a readiness check on the current time, and the
  // third is taken only after that pass has queued what it found.
  void settle() {
    const int start = clock_reads_.load();
    change("probe");
    ASSERT_TRUE(test::poll_until([&] { return clock_reads_.load() >= start + 3; }));
  }

  void advance_to(milliseconds t) {
    now_ms_ = t.count();
    settle();
  }

  Strings queued() {
    const index::JobState jobs = app_.index->jobs().job_snapshot();
    return Strings(jobs.queue.begin(), jobs.queue.end());
  }
  void clear_queue() {
    app_.index->jobs().edit_jobs_for_test([](index::JobState& jobs) { jobs.queue.clear(); });
  }

  void update(const std::function<void(settings::Settings&)>& change) {
    ASSERT_TRUE(app_.settings->update(change));
  }

  test::TempDir dir_;
  index::IndexingContext app_;
  std::atomic<int64_t> now_ms_{0};
  std::atomic<int> clock_reads_{0};
  std::atomic<bool> poisoned_{false};  // the clock throws as a poisoned lock would
  std::atomic<bool> ended_{false};
  FolderWatcher folders_{make_channel<WatchMessage>().first, [this] { return data() / "index"; }};
  std::optional<WatchSender> sender_;
  std::thread thread_;
};

TEST(DebounceLoop, QueuesAFolderOnceAfterFiveQuietSeconds) {
  Debounce d;
  d.change("A");
  d.settle();
  d.advance_to(milliseconds(3000));
  d.change("A");  // a later change restarts the wait
  d.settle();
  d.advance_to(milliseconds(7999));
  EXPECT_TRUE(d.queued().empty());
  d.advance_to(milliseconds(8000));
  EXPECT_EQ(d.queued(), (Strings{"A"}));

  d.clear_queue();
  d.advance_to(milliseconds(30000));
  EXPECT_TRUE(d.queued().empty());
}

TEST(DebounceLoop, HoldsBackTheFolderBeingIndexed) {
  Debounce d;
  d.app_.index->jobs().edit_jobs_for_test([](index::JobState& jobs) { jobs.current = "A"; });
  d.change("A");
  d.settle();
  d.advance_to(milliseconds(6000));
  EXPECT_TRUE(d.queued().empty());
  d.app_.index->jobs().edit_jobs_for_test([](index::JobState& jobs) { jobs.current.reset(); });
  d.settle();
  EXPECT_EQ(d.queued(), (Strings{"A"}));
}

// The worker's side of one job, through the queue itself: the folder is queued, taken, done.
void take_job(Debounce& d, const std::string& id) {
  (void)d.app_.index->jobs().enqueue(Strings{id});
  ASSERT_EQ(d.app_.index->jobs().next_job(), id);
}
void end_jobs(Debounce& d) {
  d.app_.index->jobs().finish_job();
  ASSERT_EQ(d.app_.index->jobs().next_job(), std::nullopt);
}

// The watch that starts with the program reports every folder; a user's "Index now" within the
// quiet time scans the folder, and that scan is all the change asks for. What a job can have
// passed over is a change noticed after it began, and another folder's job covers nothing.
TEST(DebounceLoop, AJobBegunAfterAChangeCoversIt) {
  struct Case {
    const char* what;
    std::function<void(Debounce&)> during;  // between the start-up change of A and its quiet end
    Strings queued;                         // once the jobs are over and A has been quiet
  };
  const std::vector<Case> cases = {
      {"A indexed at once, while the job runs past the quiet time",
       [](Debounce& d) {
         d.advance_to(milliseconds(4900));
         take_job(d, "A");
         d.advance_to(milliseconds(40600));
       },
       {}},
      {"A indexed and done within the quiet time",
       [](Debounce& d) {
         d.advance_to(milliseconds(1000));
         take_job(d, "A");
         d.advance_to(milliseconds(2000));
         end_jobs(d);
       },
       {}},
      {"A changed again while its job runs",
       [](Debounce& d) {
         d.advance_to(milliseconds(1000));
         take_job(d, "A");
         d.advance_to(milliseconds(2000));
         d.change("A");
         d.advance_to(milliseconds(40600));
       },
       {"A"}},
      {"only B indexed",
       [](Debounce& d) {
         d.advance_to(milliseconds(1000));
         take_job(d, "B");
         d.advance_to(milliseconds(4000));
       },
       {"A"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Debounce d;
    d.change("A");
    d.settle();
    c.during(d);
    EXPECT_TRUE(d.queued().empty());
    end_jobs(d);
    d.advance_to(milliseconds(60000));
    EXPECT_EQ(d.queued(), c.queued);
  }
}

TEST(DebounceLoop, RescanQueuesEveryWatchedFolder) {
  Debounce d;
  sync_watchers(*d.app_.settings, d.folders_);
  d.send(Rescan{});
  d.settle();
  d.advance_to(milliseconds(5000));
  EXPECT_EQ(d.queued(), (Strings{"A", "B"}));
}

TEST(DebounceLoop, APoisonedLockEndsTheThreadWithoutWritingAnything) {
  Debounce d;
  testing::internal::CaptureStderr();
  d.poisoned_ = true;
  d.change("A");
  const bool ended = test::poll_until([&] { return d.ended_.load(); });
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  EXPECT_TRUE(ended);
}

TEST(DebounceLoop, DropsFoldersNotWorthIndexing) {
  struct Case {
    const char* what;
    std::function<void(Debounce&)> between;  // runs after the change, before the quiet time ends
  };
  const std::vector<Case> cases = {
      {"watching switched off",
       [](Debounce& d) { d.update([](settings::Settings& s) { s.watch_folders = false; }); }},
      {"folder no longer in the library",
       [](Debounce& d) {
         d.update([](settings::Settings& s) { s.folders.erase(s.folders.begin()); });
       }},
      {"folder gone from the disk", [](Debounce& d) { fs::remove_all(d.dir_.path() / "A"); }},
      {"nothing indexed yet",
       [](Debounce& d) {
         ASSERT_TRUE(d.app_.index->on_library(
             [](index::db::Database& conn) { return conn.exec("DELETE FROM files"); }));
       }},
      {"its model variant not installed",
       [](Debounce& d) {
         d.update([](settings::Settings& s) {
           s.folders[0].model_variant = settings::ModelVariant::kPrecise;
         });
       }},
      {"library damaged", [](Debounce& d) { d.app_.index->mark_damaged(); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Debounce d;
    d.change("A");
    d.settle();
    c.between(d);
    d.advance_to(milliseconds(5000));
    EXPECT_TRUE(d.queued().empty());
  }
}

}  // namespace
}  // namespace lumetra::watcher
