/*
 * Runs the start-up check and the recovery commands against a real SQLite library on disk. Each
 * test builds a Library, brings it into some state by damaging bytes, adding rows or editing the
 * job queue, calls one of the functions and then looks at the index, the files and the recorded
 * shell calls. No indexing worker runs, so the tests themselves play its part by setting the job
 * state. Damage has to be written after a checkpoint, or SQLite could still read the intact pages
 * from its write-ahead log.
 */
#include "commands/recovery_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "library/db_library.h"
#include "settings/data_layout.h"
#include "tests/support/recording_shell.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

// Opening for both reading and writing keeps the existing content; out alone would truncate the
// file. The file must already exist. The stream closes on return, so the bytes are handed to the
// system before the caller goes on.
void overwrite(const fs::path& file, std::streamoff offset, const std::string& bytes) {
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(offset);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Opens the file read-only on a connection of its own, so it also works on a set-aside copy that
// isn't the loaded library. A row in sqlite_master means that the name exists.
bool has_table(const fs::path& file, const std::string& table) {
  db::Database conn = db::Database::open_read_only(file.string()).value();
  db::Statement st = conn.prepare("SELECT 1 FROM sqlite_master WHERE name = ?1").value();
  EXPECT_TRUE(st.bind(1, table));
  return st.step().value();
}

// The statement must yield a row, as count(*) does even for an empty table; the first column of
// that row is the result.
int64_t count_rows(db::Database& conn, const char* sql) {
  db::Statement st = conn.prepare(sql).value();
  EXPECT_TRUE(st.step().value());
  return st.column_int64(0);
}

// A real library in a temporary data root, two library folders in the settings (not watched, so
// no inotify runs), the recording shell and a worker that can never start: queued ids stay
// visible in the queue.
class Library {
 public:
  // `recovery` is what the store reports as having happened to the settings when they were loaded;
  // recovery_status reads it back. The folders A and B exist only in the settings: their paths are
  // not created on disk.
  explicit Library(settings::SettingsRecovery recovery = settings::SettingsRecovery::kNone) {
    settings::Settings s;
    s.watch_folders = false;
    for (const char* id : {"A", "B"}) {
      settings::LibraryFolder folder;
      folder.id = id;
      folder.path = dir_.path() / "photos" / id;
      s.folders.push_back(folder);
    }
    fs::create_directories(dir_.path() / "config");
    app_.settings = std::make_shared<settings::SettingsStore>(
        dir_.path() / "config" / "settings.json", data(), s, recovery);
    app_.index = SearchIndex::open(data(), s).value();
    // Shared with shell_, so the tests can read what the commands did to the shell.
    app_.shell = shell_;
    // Starting the worker fails, yet the commands under test still succeed when they queue
    // folders, as the rebuild tests show.
    app_.start_thread = [](std::function<void()>) -> Result<void> {
      return fail(AppError::io("no worker in this test"));
    };
  }

  fs::path data() const { return dir_.path() / "data"; }
  fs::path index_dir() const { return data_layout::index_dir(data()); }
  fs::path db_file() const { return index_dir() / db::kDatabaseFile; }
  SearchIndex& index() { return *app_.index; }
  // Copies the ids out of a snapshot, so the result doesn't change with the queue afterwards.
  Strings queued() {
    const JobState jobs = index().jobs().job_snapshot();
    return Strings(jobs.queue.begin(), jobs.queue.end());
  }

  // Fills a table of its own over many pages, writes everything into the main file, then
  // scribbles over the file's last page, which belongs to that table.
  void damage_a_page() {
    {
      // 200 rows of 600 random bytes make 120,000 bytes, at least 30 pages of 4096 bytes. The
      // TRUNCATE checkpoint then moves the log into the main file and empties it. An ASSERT that
      // fails in here leaves only the lambda, not the test.
      index().on_library([&](db::Database& conn) {
        ASSERT_TRUE(
            conn.exec("CREATE TABLE filler (x BLOB);"
                      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n "
                      "WHERE i < 200) INSERT INTO filler SELECT randomblob(600) FROM n;"
                      "PRAGMA wal_checkpoint(TRUNCATE);"));
      });
    }
    // Measured after the checkpoint, when the file has its full length. The header and the
    // library's own tables stay intact, so the damage goes unnoticed until the whole file is
    // checked.
    const auto size = static_cast<std::streamoff>(fs::file_size(db_file()));
    overwrite(db_file(), size - 4096, std::string(4096, '\xA5'));
  }

  void damage_header() {
    {
      index().on_library(
          [&](db::Database& conn) { ASSERT_TRUE(conn.exec("PRAGMA wal_checkpoint(TRUNCATE);")); });
    }
    // The SQLite header takes up the first 100 bytes and begins with the signature, so the file no
    // longer counts as a database at all, unlike after damage_a_page.
    overwrite(db_file(), 0, std::string(100, 'x'));
  }

  // A person named "Ana" with one face the user assigned in a file with a fingerprint.
  void add_named_face() {
    // Both faces belong to the same person and differ in `assigned_by`: 'user' for the first,
    // 'auto' for the second. The rescue has to tell them apart by that column. `hidden` is 1 so
    // that a lost flag would show up as 0.
    index().on_library([&](db::Database& conn) {
      ASSERT_TRUE(conn.exec(
          "INSERT INTO files (id, folder_id, path, name, kind, size, modified, indexed_at, hash) "
          "VALUES (1, 'A', '/p/A/a.jpg', 'a.jpg', 'image', 1, 1, 1, 'h1');"
          "INSERT INTO people (id, name, hidden, created_at) VALUES (1, 'Ana', 1, 1);"
          "INSERT INTO faces (file_id, x, y, w, h, score, quality, tier, embedding, person_id, "
          "assigned_by) VALUES (1, 0.1, 0.2, 0.3, 0.4, 1, 1, 'compact', x'00', 1, 'user');"
          "INSERT INTO faces (file_id, x, y, w, h, score, quality, tier, embedding, person_id, "
          "assigned_by) VALUES (1, 0.5, 0.5, 0.1, 0.1, 1, 1, 'compact', x'00', 1, 'auto');"));
    });
  }

  // Declared first and so destroyed last, after the members that work with paths inside it.
  test::TempDir dir_;
  std::shared_ptr<test::RecordingShell> shell_ = std::make_shared<test::RecordingShell>();
  IndexingContext app_;
  backup::BackupState backup_;
  // The other half of the channel is dropped at once. The callback reads dir_ through `this`, so a
  // Library must stay where it was built.
  watcher::FolderWatcher folders_{make_channel<watcher::WatchMessage>().first,
                                  [this] { return index_dir(); }};
};

TEST(StartupCheck, DamagedPageMarksTheLibraryAndTellsThePagesOnce) {
  Library lib;
  lib.damage_a_page();
  // The damage is not noticed by itself: without this check the later kDamaged could have been
  // there from the start.
  ASSERT_EQ(lib.index().problem(), IndexProblem::kNone);

  check_library_at_start(lib.index(), lib.backup_, *lib.shell_);
  EXPECT_EQ(lib.index().problem(), IndexProblem::kDamaged);
  // A damaged library is not checked again.
  check_library_at_start(lib.index(), lib.backup_, *lib.shell_);

  // The second call returns as soon as it sees the recorded problem, before the integrity check,
  // so a single event is expected from two calls.
  const auto events = lib.shell_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "library-changed");
  EXPECT_EQ(events[0].payload, "null");
}

TEST(StartupCheck, SoundLibraryStaysAsItIs) {
  Library lib;
  // A verdict of "ok" returns before the library is marked and before the event is sent.
  check_library_at_start(lib.index(), lib.backup_, *lib.shell_);
  EXPECT_EQ(lib.index().problem(), IndexProblem::kNone);
  EXPECT_TRUE(lib.shell_->events().empty());
}

TEST(StartupCheck, RemovesLeftoversUnlessABackupRuns) {
  for (bool backup_running : {false, true}) {
    SCOPED_TRACE(backup_running);
    Library lib;
    // The names are spelled out instead of taken from the constants, so a changed constant makes
    // the clean-up miss these files and fails the test.
    const fs::path backup_file = lib.data() / "index-backup.db";
    const fs::path restore_dir = lib.data() / "index-restore";
    const fs::path discard_dir = lib.data() / "index-discard";
    const fs::path pictures_dir = lib.data() / "index-backup-pictures";
    // The index folder itself exists here, which is what allows the clean-up to go on to the
    // restore and discard folders.
    fs::create_directories(restore_dir / "index");
    fs::create_directories(discard_dir);
    fs::create_directories(pictures_dir);
    std::ofstream(pictures_dir / "0") << "a picture's link";
    std::ofstream(backup_file) << "partial";
    std::ofstream(restore_dir / "index" / "lumetra.db") << "partial";
    if (backup_running) {
      // Holding the flag makes the check's own attempt to take it fail, and the clean-up is
      // skipped.
      ASSERT_TRUE(lib.backup_.try_take_busy());
    }
    // The running backup's cancel stays; one requested while nothing runs is dropped.
    lib.backup_.request_cancel();

    check_library_at_start(lib.index(), lib.backup_, *lib.shell_);

    // One value serves as the expectation throughout: with a backup running everything is still
    // there, without one everything is gone.
    EXPECT_EQ(fs::exists(backup_file), backup_running);
    EXPECT_EQ(fs::exists(restore_dir), backup_running);
    EXPECT_EQ(fs::exists(discard_dir), backup_running);
    EXPECT_EQ(fs::exists(pictures_dir), backup_running);
    EXPECT_EQ(lib.backup_.cancel_requested(), backup_running);
    EXPECT_EQ(lib.backup_.busy(), backup_running);  // the check gives back only what it took
  }
}

// When start-up could not move an interrupted restore's library into place, the staging folder
// and the folder set aside are all there is of the library: the clean-up leaves them.
TEST(StartupCheck, KeepsTheRestoreFoldersWhileNoIndexFolderExists) {
  Library lib;
  const fs::path restore_dir = lib.data() / kRestoreDirName;
  const fs::path discard_dir = lib.data() / kDiscardDirName;
  // Leaves no index folder, so the clean-up stops after the backup copy and the backup pictures.
  // The file the open connection uses moves along with its folder.
  fs::rename(lib.index_dir(), restore_dir);
  std::ofstream(restore_dir / kRestoreCompleteName) << "";
  fs::create_directories(discard_dir / "thumbs");
  std::ofstream(lib.data() / kBackupCopyName) << "partial";

  check_library_at_start(lib.index(), lib.backup_, *lib.shell_);

  EXPECT_TRUE(fs::exists(restore_dir / db::kDatabaseFile));
  EXPECT_TRUE(fs::exists(discard_dir / "thumbs"));
  // The partial backup copy is deleted before the index folder is looked at, so it goes even in
  // this state.
  EXPECT_FALSE(fs::exists(lib.data() / kBackupCopyName));
  EXPECT_FALSE(lib.backup_.busy());
}

TEST(RecoveryStatus, NormalStartOffersNothing) {
  Library lib;
  // Comparing the dumped text pins the key names and their order as well as the values.
  EXPECT_EQ(recovery_status(*lib.app_.settings, lib.index()).value().dump(),
            R"({"index":null,"settings":null,"restorableFolders":[]})");
}

TEST(RecoveryStatus, ResetSettingsGetTheDatabaseFoldersBack) {
  Library lib(settings::SettingsRecovery::kReset);
  // Empties the folder list but not the recovery state: the status below still says "reset".
  ASSERT_TRUE(lib.app_.settings->update([](settings::Settings& s) { s.folders.clear(); }));
  {
    // Y has files in /m/A/y/b and /m/A/y/c, whose deepest common folder is /m/A/y; X has a single
    // file, so its root is that file's folder. Y is inserted first but listed second, so the
    // answer doesn't follow insertion order.
    lib.index().on_library([&](db::Database& conn) {
      ASSERT_TRUE(conn.exec(
          "INSERT INTO files (folder_id, path, name, kind, size, modified, indexed_at) VALUES "
          "('Y', '/m/A/y/b/1.jpg', '1.jpg', 'image', 1, 1, 1),"
          "('X', '/m/A/x/1.jpg', '1.jpg', 'image', 1, 1, 1),"
          "('Y', '/m/A/y/c/2.jpg', '2.jpg', 'image', 1, 1, 1);"));
    });
  }
  EXPECT_EQ(recovery_status(*lib.app_.settings, lib.index()).value().dump(),
            R"({"index":null,"settings":"reset","restorableFolders":["/m/A/x","/m/A/y"]})");

  settings::Settings restored =
      restore_folders(*lib.app_.settings, *lib.app_.index, *lib.app_.shell, lib.folders_).value();
  ASSERT_EQ(restored.folders.size(), 2u);
  EXPECT_EQ(restored.folders[0].id, "X");
  EXPECT_EQ(restored.folders[1].id, "Y");
  EXPECT_EQ(restored.folders[1].path, "/m/A/y");
  EXPECT_TRUE(restored.folders[0].people);
  // A present-day time in milliseconds has 13 digits and would exceed the upper bound of ten
  // billion.
  EXPECT_GT(restored.folders[0].added_at, 1'600'000'000u);  // seconds, not milliseconds
  EXPECT_LT(restored.folders[0].added_at, 10'000'000'000u);
  // Restoring also clears the recovery state, so the pages' notice doesn't come back.
  EXPECT_EQ(lib.app_.settings->recovery(), settings::SettingsRecovery::kNone);
  EXPECT_EQ(lib.shell_->grants().size(), 2u);
}

TEST(ReopenIndex, StillDamagedFileAnswersTheDatabaseError) {
  Library lib;
  // The header is destroyed on disk, so opening the same file again must fail; marking the library
  // alone would not cause that.
  lib.damage_header();
  lib.index().mark_damaged();

  Result<void> reopened = reopen_index(lib.app_, lib.folders_, lib.backup_);
  ASSERT_FALSE(reopened);
  EXPECT_EQ(reopened.error().kind(), AppError::Kind::kDatabase);
  EXPECT_EQ(lib.index().problem(), IndexProblem::kDamaged);
  // The queue is unblocked before the error is returned. Otherwise a failed reopen would keep
  // indexing blocked.
  EXPECT_FALSE(lib.index().jobs().job_snapshot().blocked);
}

TEST(ReopenIndex, SoundFileComesBackAndBusyStatesRefuse) {
  Library lib;
  // Only the mark is set and the file is sound, so the reopen at the end can succeed.
  lib.index().mark_damaged();
  // Pretends that a worker is running, since none can start in this fixture.
  lib.index().jobs().edit_jobs_for_test([](JobState& jobs) { jobs.running = true; });
  EXPECT_EQ(reopen_index(lib.app_, lib.folders_, lib.backup_).error().kind(),
            AppError::Kind::kIndexBusy);
  lib.index().jobs().edit_jobs_for_test([](JobState& jobs) { jobs.running = false; });
  // The job state is idle again, so the refusal below comes from the backup flag alone, which is
  // tested before the queue is touched.
  ASSERT_TRUE(lib.backup_.try_take_busy());
  EXPECT_EQ(reopen_index(lib.app_, lib.folders_, lib.backup_).error().kind(),
            AppError::Kind::kBackupBusy);
  lib.backup_.release_busy();

  EXPECT_TRUE(reopen_index(lib.app_, lib.folders_, lib.backup_));
  EXPECT_EQ(lib.index().problem(), IndexProblem::kNone);
  // One grant for each of the two folders. The two refused calls returned before granting, or
  // there would be more.
  EXPECT_EQ(lib.shell_->grants().size(), 2u);
}

TEST(RebuildIndex, WhileIndexingCancelsTheWorkAndAnswersBusy) {
  Library lib;
  lib.index().jobs().edit_jobs_for_test([](JobState& jobs) {
    jobs.running = true;
    jobs.current = "A";
    jobs.queue = {"B"};
  });
  // The call answers busy and still has an effect: it cancels the work and clears the queue before
  // it tries to block the jobs. A caller can therefore try again once the worker has ended.
  EXPECT_EQ(rebuild_index(lib.app_, lib.folders_, lib.backup_).error().kind(),
            AppError::Kind::kIndexBusy);
  EXPECT_TRUE(lib.queued().empty());
  EXPECT_TRUE(lib.index().jobs().cancelled());
  // The refusal came before the library files were touched, so no copy was set aside.
  EXPECT_FALSE(fs::exists(lib.index_dir() / "lumetra.db.damaged"));

  lib.index().jobs().edit_jobs_for_test([](JobState& jobs) {
    jobs.running = false;  // the worker has ended
    jobs.current.reset();
  });
  EXPECT_TRUE(rebuild_index(lib.app_, lib.folders_, lib.backup_));
}

TEST(RebuildIndex, TwiceInARowKeepsOneDamagedGenerationAndTheNamedFaces) {
  Library lib;
  lib.add_named_face();
  {
    // This table marks the original library. Finding it in a file later tells which generation
    // that file holds.
    lib.index().on_library(
        [&](db::Database& conn) { ASSERT_TRUE(conn.exec("CREATE TABLE first_generation (x);")); });
  }
  // A thumbnail of the old library, which must not outlive the rebuild.
  std::ofstream(lib.index_dir() / "thumbs" / "stale.jpg") << "old";
  lib.index().mark_damaged();
  const fs::path damaged = lib.index_dir() / "lumetra.db.damaged";

  ASSERT_TRUE(rebuild_index(lib.app_, lib.folders_, lib.backup_));
  EXPECT_EQ(lib.index().problem(), IndexProblem::kNone);
  // The folder ids come from the settings, in their order, and not from the library, which is
  // empty by now.
  EXPECT_EQ(lib.queued(), (Strings{"A", "B"}));
  {
    lib.index().on_library([&](db::Database& conn) {
      EXPECT_EQ(count_rows(conn, "SELECT count(*) FROM files"), 0);
      // Only the face the user assigned is kept, with its person's name, flag, content and box.
      db::Statement st =
          conn.prepare("SELECT name, hidden, hash, x, y, w, h FROM rescued_faces").value();
      // One successful step here and a failing one at the end prove that there is exactly one row.
      ASSERT_TRUE(st.step().value());
      EXPECT_EQ(st.column_text(0), "Ana");
      EXPECT_EQ(st.column_int64(1), 1);
      EXPECT_EQ(st.column_text(2), "h1");
      EXPECT_DOUBLE_EQ(st.column_double(3), 0.1);
      // Column 6 is `h`. Together with `x` in column 3 it covers the first and the last value of
      // the box 0.1, 0.2, 0.3, 0.4.
      EXPECT_DOUBLE_EQ(st.column_double(6), 0.4);
      EXPECT_FALSE(st.step().value());
    });
  }
  EXPECT_TRUE(has_table(damaged, "first_generation"));
  EXPECT_FALSE(fs::exists(lib.index_dir() / "thumbs" / "stale.jpg"));

  // The second rebuild sets the first rebuild's library aside in place of the older copy.
  std::ofstream(lib.index_dir() / "lumetra.db.damaged-journal") << "stale";
  // The damaged copy now comes from the first rebuild, whose library never had the marker table.
  // The journal beside the older copy must go with it, because SQLite could take a leftover
  // journal for one belonging to the new copy.
  ASSERT_TRUE(rebuild_index(lib.app_, lib.folders_, lib.backup_));
  EXPECT_FALSE(has_table(damaged, "first_generation"));
  EXPECT_FALSE(fs::exists(lib.index_dir() / "lumetra.db.damaged-journal"));
  EXPECT_TRUE(fs::exists(lib.db_file()));
  EXPECT_EQ(lib.index().problem(), IndexProblem::kNone);
}

}  // namespace
}  // namespace lumetra::index
