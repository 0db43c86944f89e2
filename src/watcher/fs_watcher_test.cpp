/*
 * Runs FileSystemWatcher on real folders in a temporary directory and checks both what reaches the
 * handler and what watched_dirs() lists. The handler runs on the watcher's event thread and
 * records into Log, or into the test's own variables, while the test thread waits with a deadline.
 * Subfolder watches appear some time after watch() returns, so a test waits for a folder to be
 * listed before it relies on that folder's events.
 */
#include "watcher/fs_watcher.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/file_util.h"
#include "tests/support/poll.h"
#include "tests/support/temp_dir.h"

namespace lumetra::watcher::fs_watcher_test {
namespace {

namespace fs = std::filesystem;
using test::kPatience;
using test::poll_until;

// The stream is a temporary, so the file is written and closed by the end of the statement.
void touch(const fs::path& p) { std::ofstream(p, std::ios::binary) << "x"; }

// Collects what a watcher reports, for the test thread to wait on.
class Log {
 public:
  // The returned function keeps a pointer to this Log, so the Log must outlive the watcher. In the
  // fixture it does: the log is a member, the watcher a local of the test body.
  FileSystemWatcher::Handler handler() {
    return [this](const Result<FsEvent>& event) {
      std::lock_guard lock(mu_);
      if (!event) {
        ++errors_;
      } else if (event->need_rescan) {
        ++rescans_;
      } else {
        for (const auto& p : event->paths) paths_.push_back(p);
      }
      cv_.notify_all();
    };
  }

  // Waits until `path` was reported; false after the deadline.
  bool wait_for_path(const fs::path& path) {
    // Paths are never cleared, so a report that came before this call counts too. A test therefore
    // needs a fresh file name for each event it waits for.
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] {
      return std::find(paths_.begin(), paths_.end(), path) != paths_.end();
    });
  }
  bool wait_for_rescan() {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, kPatience, [&] { return rescans_ > 0; });
  }

  // Returns a copy, so the caller can loop over it while the event thread goes on appending.
  std::vector<fs::path> paths() const {
    std::lock_guard lock(mu_);
    return paths_;
  }
  int errors() const {
    std::lock_guard lock(mu_);
    return errors_;
  }

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::vector<fs::path> paths_;
  int rescans_ = 0;
  int errors_ = 0;
};

bool contains(const std::vector<fs::path>& dirs, const fs::path& dir) {
  return std::find(dirs.begin(), dirs.end(), dir) != dirs.end();
}

bool wait_until_watched(const FileSystemWatcher& w, const fs::path& dir) {
  return poll_until([&] { return contains(w.watched_dirs(), dir); });
}

class FsWatcherTest : public ::testing::Test {
 protected:
  std::unique_ptr<FileSystemWatcher> start(std::vector<fs::path> excluded = {}) {
    auto w = FileSystemWatcher::create(log_.handler(), std::move(excluded));
    // EXPECT, because ASSERT returns without a value and cannot be used in a function that returns
    // a pointer.
    EXPECT_TRUE(w.has_value());
    return w ? std::move(*w) : nullptr;
  }

  // Declared before root_, whose initializer reads it. root_ is only a path here; a test that
  // needs the folder creates it.
  test::TempDir dir_;
  fs::path root_ = dir_.path() / "root";
  Log log_;
};

TEST_F(FsWatcherTest, ExistingAndNewSubfoldersAreWatched) {
  fs::create_directories(root_ / "old" / "deep");
  auto w = start();
  ASSERT_TRUE(w->watch(root_));
  // Without this wait, a.jpg could be made before deep has its watch and pass for a file that was
  // there from the start.
  ASSERT_TRUE(wait_until_watched(*w, root_ / "old" / "deep"));
  touch(root_ / "old" / "deep" / "a.jpg");
  EXPECT_TRUE(log_.wait_for_path(root_ / "old" / "deep" / "a.jpg"));

  // A tree made in one go: files made before their folder's watch are reported by the listing
  // that follows the watch, later ones by the watch itself.
  fs::create_directories(root_ / "new" / "b" / "c");
  touch(root_ / "new" / "b" / "c" / "early.jpg");
  EXPECT_TRUE(log_.wait_for_path(root_ / "new" / "b" / "c" / "early.jpg"));
  // Makes sure late.jpg is created under an existing watch, so that its report cannot come from
  // the listing.
  ASSERT_TRUE(wait_until_watched(*w, root_ / "new" / "b" / "c"));
  touch(root_ / "new" / "b" / "c" / "late.jpg");
  EXPECT_TRUE(log_.wait_for_path(root_ / "new" / "b" / "c" / "late.jpg"));
  EXPECT_EQ(log_.errors(), 0);
}

TEST_F(FsWatcherTest, RenamedFolderReportsItsNewPaths) {
  fs::create_directories(root_ / "before" / "inner");
  auto w = start();
  ASSERT_TRUE(w->watch(root_));
  ASSERT_TRUE(wait_until_watched(*w, root_ / "before" / "inner"));
  fs::rename(root_ / "before", root_ / "after");
  // An inotify watch follows the folder itself, not its name, so after the rename the table must
  // map it to the new path.
  ASSERT_TRUE(wait_until_watched(*w, root_ / "after" / "inner"));
  touch(root_ / "after" / "inner" / "x.png");
  EXPECT_TRUE(log_.wait_for_path(root_ / "after" / "inner" / "x.png"));
  for (const auto& dir : w->watched_dirs()) {
    EXPECT_FALSE(path_starts_with(dir, root_ / "before")) << dir;
  }

  // Moved out of the tree, the folder is no longer watched at all.
  fs::rename(root_ / "after", dir_.path() / "away");
  touch(dir_.path() / "away" / "inner" / "y.png");
  // Written last as a fence: one inotify descriptor delivers its events in order, so once the
  // marker is reported, an event for y.png would have been reported too.
  touch(root_ / "marker.jpg");
  ASSERT_TRUE(log_.wait_for_path(root_ / "marker.jpg"));
  for (const auto& p : log_.paths()) {
    EXPECT_FALSE(path_starts_with(p, root_ / "before" / "inner")) << p;
    EXPECT_NE(p.filename(), "y.png") << p;
  }
  for (const auto& dir : w->watched_dirs()) EXPECT_FALSE(path_starts_with(dir, root_ / "after"));
}

TEST_F(FsWatcherTest, ExcludedTreeGetsNoWatches) {
  fs::path data = root_ / "data";
  fs::create_directories(data / "index" / "thumbs");
  fs::create_directories(data / "models");
  auto w = start({data / "index"});
  ASSERT_TRUE(w->watch(root_));
  ASSERT_TRUE(wait_until_watched(*w, data / "models"));
  fs::create_directories(data / "index" / "previews");
  touch(data / "index" / "previews" / "p.mp4");
  // Created after previews, so once faces is watched the event thread is past the earlier changes
  // and the absence checks below mean something.
  fs::create_directories(data / "models" / "faces");
  ASSERT_TRUE(wait_until_watched(*w, data / "models" / "faces"));
  for (const auto& dir : w->watched_dirs()) {
    EXPECT_FALSE(path_starts_with(dir, data / "index")) << dir;
  }
  for (const auto& p : log_.paths()) {
    EXPECT_FALSE(path_starts_with(p, data / "index" / "previews")) << p;
  }
}

TEST_F(FsWatcherTest, MissingRootFails) {
  auto w = start();
  auto r = w->watch(root_ / "nowhere");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind(), AppError::Kind::kIo);
  EXPECT_EQ(r.error().io_code(), std::errc::no_such_file_or_directory);
}

// A handler that cannot keep up lets the kernel's queue overflow; the watcher watches the folders
// whose creation was lost, then asks for a rescan.
TEST_F(FsWatcherTest, QueueOverflowAsksForRescan) {
  std::ifstream limit_file("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  // The loop below must write more events than the queue holds, for example 16384 + 4096 = 20480,
  // so a very large or unreadable limit skips the test.
  if (!(limit_file >> limit) || limit > 200000) GTEST_SKIP() << "queue limit " << limit;

  fs::create_directories(root_);
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false, released = false;
  std::atomic<bool> rescan{false};
  auto created = FileSystemWatcher::create(
      [&](const Result<FsEvent>& event) {
        if (event && event->need_rescan) {
          rescan = true;
          return;
        }
        // Holds the event thread inside the handler, so nothing drains the queue meanwhile.
        // released stays true once set, so later calls pass straight through.
        std::unique_lock lock(mu);
        entered = true;
        cv.notify_all();
        cv.wait(lock, [&] { return released; });
      },
      {});
  ASSERT_TRUE(created);
  auto& w = *created;
  ASSERT_TRUE(w->watch(root_));
  touch(root_ / "first.jpg");
  {
    // Flooding may start only when the event thread is known to be stuck; before that it could
    // still empty the queue.
    std::unique_lock lock(mu);
    ASSERT_TRUE(cv.wait_for(lock, kPatience, [&] { return entered; }));
  }
  // Alternate between two files: the kernel folds a repeat of the last queued event.
  UniqueFd a(::open((root_ / "a").c_str(), O_WRONLY | O_CREAT, 0600));
  UniqueFd b(::open((root_ / "b").c_str(), O_WRONLY | O_CREAT, 0600));
  for (long i = 0; i < limit + 4096; ++i) {
    ASSERT_EQ(::write((i % 2 ? a : b).get(), "x", 1), 1);
  }
  const fs::path late = root_ / "late" / "inner";
  // The queue is already full, so the creation of these folders is lost and only the new walk of
  // the root can find them.
  fs::create_directories(late);
  {
    std::lock_guard lock(mu);
    released = true;
  }
  cv.notify_all();
  ASSERT_TRUE(poll_until([&] { return rescan.load(); }));
  // Checked without polling, since the walk must be finished before the rescan is announced.
  EXPECT_TRUE(contains(w->watched_dirs(), late));
}

TEST_F(FsWatcherTest, HandlerNeverRunsAfterDestruction) {
  fs::create_directories(root_);
  std::atomic<bool> destroyed{false};
  std::atomic<bool> late_call{false};
  std::atomic<int> calls{0};
  auto created = FileSystemWatcher::create(
      [&](const Result<FsEvent>&) {
        // destroyed is set only after reset() has returned, so a call that sees it true ran too
        // late.
        if (destroyed) late_call = true;
        ++calls;
      },
      {});
  ASSERT_TRUE(created);
  ASSERT_TRUE((*created)->watch(root_));
  std::atomic<bool> stop_writing{false};
  std::thread writer([&] {
    // Cycles through f0.jpg to f49.jpg, so events keep coming while the watcher is destroyed but
    // the folder stays small.
    for (int i = 0; !stop_writing; ++i) touch(root_ / ("f" + std::to_string(i % 50) + ".jpg"));
  });
  // EXPECT, not ASSERT: returning here would destroy a joinable std::thread, which terminates the
  // program.
  EXPECT_TRUE(poll_until([&] { return calls > 0; }));
  created->reset();
  destroyed = true;
  stop_writing = true;
  writer.join();
  EXPECT_GT(calls, 0);
  EXPECT_FALSE(late_call);
}

}  // namespace
}  // namespace lumetra::watcher::fs_watcher_test
