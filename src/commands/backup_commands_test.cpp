/*
 * Drives backup and restore against a real library and settings store in a temporary directory,
 * with the shell and the start of the worker replaced. The tests check what each way out leaves
 * behind: the busy flag, the hold on the queue, the queued folders, the saved settings and the
 * events. Because starting a worker is counted and then fails, the queue can still be read after
 * an operation has ended.
 */
#include "commands/backup_commands.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "backup/backup_fixture.h"
#include "commands/app_fixture.h"
#include "tests/support/recording_shell.h"

namespace lumetra::commands {
namespace {

namespace fs = std::filesystem;
using Kind = AppError::Kind;
using Strings = std::vector<std::string>;
using settings::LibraryFolder;

LibraryFolder folder(const char* id, const fs::path& path) {
  LibraryFolder f;
  f.id = id;
  f.path = path;
  return f;
}

// The running application's view of a library: its settings store (folders A, B and C), the
// library, a recording shell and a worker start that only counts, so queued folders stay queued.
class BackupCommandsTest : public ::testing::Test {
 protected:
  // The store and the index are opened on the same data directory and the same settings, so the
  // folders A, B and C are known to both. The two overrides of each folder stay unset and follow
  // the global choices.
  BackupCommandsTest() {
    fs::create_directories(dir_.path() / "app" / "config");
    settings::Settings s;
    s.watch_folders = false;
    for (const char* id : {"A", "B", "C"}) s.folders.push_back(folder(id, photos() / id));
    app_.settings =
        std::make_shared<settings::SettingsStore>(dir_.path() / "app" / "config" / "settings.json",
                                                  data(), s, settings::SettingsRecovery::kNone);
    app_.index = index::SearchIndex::open(data(), s).value();
    app_.shell = shell_;
    test::add_idle_state(app_);
    app_.start_thread = [this](std::function<void()>) -> Result<void> {
      ++starts_;
      return fail(AppError::io(std::string("no worker in this test")));
    };
  }

  fs::path data() const { return dir_.path() / "app" / "data"; }
  fs::path photos() const { return dir_.path() / "photos"; }
  Strings queued() const {
    const index::JobState jobs = app_.index->jobs().job_snapshot();
    return Strings(jobs.queue.begin(), jobs.queue.end());
  }
  Strings folder_ids() const {
    Strings ids;
    for (const LibraryFolder& f : app_.settings->snapshot().folders) ids.push_back(f.id);
    return ids;
  }

  // Declared first and so destroyed last: the directory outlives app_, whose library and settings
  // lie in it.
  test::TempDir dir_;
  std::shared_ptr<test::RecordingShell> shell_ = std::make_shared<test::RecordingShell>();
  App app_;
  std::atomic<int> starts_{0};
};

TEST_F(BackupCommandsTest, TheLibraryIsTakenByOneOperationAndNeverFromIndexing) {
  const fs::path archive = dir_.path() / "x.lumetra";
  ASSERT_TRUE(app_.backup->try_take_busy());  // another backup, restore or the clean-up
  EXPECT_EQ(run_backup(app_, archive).error().kind(), Kind::kBackupBusy);
  EXPECT_EQ(run_restore(app_, archive).error().kind(), Kind::kBackupBusy);
  // A refused call must not clear a flag it did not set itself.
  EXPECT_TRUE(app_.backup->busy());  // the holder keeps it
  app_.backup->release_busy();

  // A paused indexer still counts as running.
  app_.index->jobs().edit_jobs_for_test([](index::JobState& jobs) { jobs.running = true; });
  app_.index->jobs().set_user_hold(true);
  EXPECT_EQ(run_backup(app_, archive).error().kind(), Kind::kIndexingInProgress);
  EXPECT_EQ(run_restore(app_, archive).error().kind(), Kind::kIndexingInProgress);
  // Here the flag was taken before the queue refused, so it has to be given back. The archive does
  // not exist either, as the library is taken before any writing.
  EXPECT_FALSE(app_.backup->busy());
  EXPECT_FALSE(fs::exists(archive));
}

TEST_F(BackupCommandsTest, AFolderQueuedDuringABackupStartsWhenItEnds) {
  BackupHooks hooks;
  int starts_during = -1;
  // The clock is called while the archive is being written, which gives the test a way into the
  // middle of the backup. Only the first call queues B; if the clock were not called at all,
  // starts_during would stay -1 and the check for 0 would fail.
  hooks.now = [&] {
    if (starts_during < 0) {
      index::enqueue_folders(app_.indexing(), {"B"});
      starts_during = starts_;
    }
    return std::chrono::steady_clock::now();
  };
  EXPECT_EQ(cancel_backup(*app_.backup).value(), Json());  // forgotten by the backup below
  ASSERT_TRUE(run_backup(app_, dir_.path() / "x.lumetra", hooks));
  EXPECT_EQ(starts_during, 0);
  EXPECT_EQ(queued(), Strings{"B"});
  // The single start comes from giving the library back: none was counted while the hold stood.
  EXPECT_EQ(starts_, 1);
  EXPECT_FALSE(app_.backup->busy());
  EXPECT_FALSE(app_.index->jobs().job_snapshot().blocked);
}

TEST_F(BackupCommandsTest, ARestoreMergesTheArchivesFoldersAndQueuesThemAll) {
  test::BackupLibrary source(dir_.path() / "source");
  source.fill(2);
  // Matches the application's A by id although the path differs. Its variant is not the global one
  // and must survive, while its detail equals the global one and must be dropped.
  LibraryFolder moved = folder("A", dir_.path() / "elsewhere" / "A");
  moved.model_variant = settings::ModelVariant::kPrecise;
  moved.image_detail = settings::ImageDetail::kStandard;  // the global detail
  // Matches B by path only: the id is new and the trailing slash must not count.
  LibraryFolder same_path = folder("X", fs::path(photos().string() + "/B/"));
  same_path.model_variant = settings::ModelVariant::kCompact;  // the global variant
  backup::BackupRequest request = source.backup_request(dir_.path() / "x.lumetra");
  // The archive is written directly, not through run_backup, so that its folders and their
  // overrides are exactly these two.
  request.folders = {moved, same_path};
  ASSERT_TRUE(backup::write_archive(request));

  Result<settings::Settings> saved = run_restore(app_, dir_.path() / "x.lumetra");
  ASSERT_TRUE(saved) << saved.error().message();
  // From A, B, C the first merge removes A and appends the archive's, giving B, C, A; the second
  // removes B by its path and appends X, giving C, A, X.
  EXPECT_EQ(folder_ids(), (Strings{"C", "A", "X"}));
  const std::vector<LibraryFolder>& folders = saved->folders;
  EXPECT_EQ(folders[1].path, moved.path);
  EXPECT_EQ(folders[1].model_variant, settings::ModelVariant::kPrecise);
  EXPECT_EQ(folders[1].image_detail, std::nullopt);
  EXPECT_EQ(folders[2].model_variant, std::nullopt);
  EXPECT_EQ(app_.settings->snapshot(), *saved);
  // C is queued too, though the archive did not hold it: the ids come from the merged settings.
  EXPECT_EQ(queued(), (Strings{"C", "A", "X"}));
  EXPECT_EQ(test::query_count(*app_.index, "SELECT COUNT(*) FROM files"), 2);
  const auto events = shell_->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "library-changed");
  EXPECT_FALSE(app_.backup->busy());
}

TEST_F(BackupCommandsTest, AFailedRestoreQueuesNothing) {
  test::write_bytes(dir_.path() / "photo.jpg", "\xFF\xD8\xFF\xE0 not a zip");
  // Goes through the command body, so the error also passes the conversion to CommandError. The
  // path is a valid text, hence the failure must be an AppError and not a refusal of the
  // arguments.
  IpcReply reply = restore_library(app_, Json{{"path", (dir_.path() / "photo.jpg").string()}});
  ASSERT_FALSE(reply);
  EXPECT_TRUE(reply.error() == Kind::kNotABackup);
  EXPECT_EQ(folder_ids(), (Strings{"A", "B", "C"}));
  EXPECT_TRUE(queued().empty());
  EXPECT_FALSE(app_.backup->busy());
  IpcReply inspected = inspect_backup(Json{{"path", (dir_.path() / "missing").string()}});
  ASSERT_FALSE(inspected);
  // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
  // system's own wording open.
  EXPECT_EQ(
      inspected.error().app_error()->message().rfind("The file system returned an error: ", 0), 0u);
}

}  // namespace
}  // namespace lumetra::commands
