#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backup/archive.h"
#include "backup/backup.h"
#include "backup/backup_fixture.h"
#include "backup/manifest.h"
#include "backup/progress.h"
#include "backup/restore.h"
#include "base/file_util.h"
#include "library/db_recovery.h"
#include "library/db_schema.h"
#include "tests/support/run_tool.h"

namespace lumetra::backup {
namespace {

namespace fs = std::filesystem;

using test::BackupLibrary;
using test::read_bytes;
using test::write_bytes;
using Kind = AppError::Kind;
using Clock = std::chrono::steady_clock;

// An event sink that hands every payload to a callback as it arrives.
class WatchingSink : public EventSink {
 public:
  std::function<void(const settings::Json&)> on_event;
  std::vector<settings::Json> seen;
  Result<void> emit(std::string_view, std::string payload) override {
    seen.push_back(settings::Json::parse(payload));
    if (on_event) on_event(seen.back());
    return {};
  }
};

// A clock that moves a second on at every reading, so every progress report is sent.
MonotonicNow racing_clock() {
  auto t = std::make_shared<Clock::time_point>();
  return [t] { return *t += std::chrono::seconds(1); };
}

// Appends an entry with Python's zipfile (stored, or deflated when `compressed`).
void append_entry(const fs::path& zip, const std::string& name, const std::string& bytes,
                  bool compressed) {
  ASSERT_EQ(test::run_tool({"python3", "-c",
                            "import sys, zipfile\n"
                            "z = zipfile.ZipFile(sys.argv[1], 'a')\n"
                            "z.writestr(sys.argv[2], sys.argv[3], compress_type=int(sys.argv[4]))\n"
                            "z.close()\n",
                            zip.string(), name, bytes, compressed ? "8" : "0"}),
            0);
}

// Makes the library's database file hold over a few MiB of pages, so its copy takes pieces.
void grow_database(BackupLibrary& lib) {
  lib.sql(
      "CREATE TABLE filler (x BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
      "FROM n WHERE i < 48) INSERT INTO filler SELECT randomblob(65536) FROM n;");
}

uint64_t entry_size(const fs::path& zip, const std::string& name) {
  ArchiveReader archive = ArchiveReader::open(zip).value();
  return archive.entries()[archive.find(name).value()].size;
}

// The whole of entry `i`.
std::string entry_bytes(ArchiveReader& archive, size_t i) {
  EntryReader entry = archive.open_entry(i).value();
  std::string bytes;
  std::vector<uint8_t> chunk(65536);
  while (size_t n = entry.read(chunk).value()) bytes.append(chunk.begin(), chunk.begin() + n);
  return bytes;
}

// Writes `to` as a copy of the archive `from` with its manifest passed through `edit` and, when
// given, other database bytes.
void rewrite_archive(const fs::path& from, const fs::path& to,
                     const std::function<void(Manifest&)>& edit,
                     const std::optional<std::string>& database = std::nullopt) {
  ArchiveReader original = ArchiveReader::open(from).value();
  Manifest manifest = read_manifest(original).value();
  edit(manifest);
  ArchiveWriter writer = ArchiveWriter::create(to).value();
  for (size_t i = 0; i < original.entries().size(); ++i) {
    const std::string& name = original.entries()[i].name;
    std::string bytes = name == kManifestEntry               ? manifest.to_pretty_json().value()
                        : name == kDatabaseEntry && database ? *database
                                                             : entry_bytes(original, i);
    ASSERT_TRUE(writer.add(name, memory_entry(std::move(bytes))));
  }
  ASSERT_TRUE(writer.commit());
}

class BackupRestoreTest : public ::testing::Test {
 protected:
  fs::path sub(const char* name) {
    fs::create_directories(dir_.path() / name);
    return dir_.path() / name;
  }
  test::TempDir dir_;
  fs::path out_ = sub("out");
  fs::path archive_ = out_ / "Lumetra backup 2026-03-05.lumetra";
  fs::path partial_ = fs::path(archive_.string() + ".partial");
};

// --- Progress.

TEST(BackupProgressReporter, SendsTheFirstAndTheLastAndAtMostOneEvery100Ms) {
  test::RecordingEventSink sink;
  Clock::time_point now{};
  BackupProgressReporter reporter(sink, Stage::kBackup, [&] { return now; });
  // A second of 1 ms pieces.
  for (int ms = 0; ms < 1000; ++ms) {
    now = Clock::time_point(std::chrono::milliseconds(ms));
    reporter.report(static_cast<uint64_t>(ms), 1000);
  }
  now -= std::chrono::milliseconds(500);  // a clock reading earlier than the last event
  reporter.report(999, 1000);
  reporter.report(1000, 1000);
  const auto events = sink.events();
  ASSERT_EQ(events.size(), 11u);  // every 100 ms from 0, then the full bar
  EXPECT_EQ(events.front().payload, R"({"stage":"backup","done":0,"total":1000})");
  EXPECT_EQ(events[1].payload, R"({"stage":"backup","done":100,"total":1000})");
  EXPECT_EQ(events.back().payload, R"({"stage":"backup","done":1000,"total":1000})");
}

// --- Backing up.

TEST_F(BackupRestoreTest, AnExistingArchiveStaysIntactUntilTheNewOneIsComplete) {
  BackupLibrary lib(sub("a"));
  lib.fill();
  write_bytes(archive_, "the previous archive");
  WatchingSink sink;
  sink.on_event = [&](const settings::Json&) {
    EXPECT_EQ(read_bytes(archive_), "the previous archive");
    EXPECT_TRUE(fs::exists(partial_));
    EXPECT_EQ(read_bytes(lib.data() / kBackupNoteName), partial_.string());
  };
  backup::BackupRequest request = lib.backup_request(archive_);
  backup::BackupRequest watched{.index = request.index,
                                .state = request.state,
                                .events = sink,
                                .destination = archive_,
                                .folders = request.folders};
  ASSERT_TRUE(write_archive(watched));
  EXPECT_FALSE(fs::exists(partial_));
  EXPECT_FALSE(fs::exists(lib.data() / index::kBackupCopyName));
  EXPECT_FALSE(fs::exists(lib.data() / kBackupNoteName));
  EXPECT_TRUE(inspect_archive(archive_));
  ASSERT_FALSE(sink.seen.empty());
  EXPECT_EQ(sink.seen.back()["done"], sink.seen.back()["total"]);
}

TEST_F(BackupRestoreTest, ACancelDuringTheDatabaseCopyLeavesNoFileBehind) {
  BackupLibrary lib(sub("a"));
  lib.fill();
  grow_database(lib);
  WatchingSink sink;
  sink.on_event = [&](const settings::Json& e) {
    if (e["done"].get<uint64_t>() > 0) lib.state.request_cancel();
  };
  ASSERT_TRUE(lib.state.try_take_busy());  // clears the cancel flag, as the command does
  Result<void> done = write_archive({.index = lib.index(),
                                     .state = lib.state,
                                     .events = sink,
                                     .destination = archive_,
                                     .folders = {},
                                     .now = racing_clock()});
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), Kind::kCanceled);
  EXPECT_FALSE(fs::exists(archive_));
  EXPECT_FALSE(fs::exists(partial_));
  EXPECT_FALSE(fs::exists(lib.data() / index::kBackupCopyName));
  EXPECT_FALSE(fs::exists(lib.data() / kBackupNoteName));
  // Stopped within the database: one piece was copied and nothing after it.
  EXPECT_EQ(sink.seen.back()["done"].get<uint64_t>(), kCopyBufferSize);
}

// The pictures are read after the database copy; one deleted meanwhile (moved to the Trash with
// its file, say) must not fail the backup, and goes into the archive as it was listed.
TEST_F(BackupRestoreTest, PicturesDeletedDuringTheDatabaseCopyAreArchivedAsListed) {
  BackupLibrary lib(sub("a"));
  lib.fill();
  grow_database(lib);
  WatchingSink sink;
  bool deleted = false;
  sink.on_event = [&](const settings::Json& e) {
    if (deleted || e["done"].get<uint64_t>() == 0) return;
    fs::remove(lib.thumbs() / "p0.jpg");
    fs::remove(lib.faces() / "1.jpg");
    deleted = true;
  };
  ASSERT_TRUE(write_archive({.index = lib.index(),
                             .state = lib.state,
                             .events = sink,
                             .destination = archive_,
                             .folders = {},
                             .now = racing_clock()}));
  ASSERT_TRUE(deleted);
  EXPECT_EQ(sink.seen.back()["done"], sink.seen.back()["total"]);
  ArchiveReader archive = ArchiveReader::open(archive_).value();
  EXPECT_TRUE(archive.find("thumbs/p0.jpg"));
  EXPECT_TRUE(archive.find("thumbs/faces/1.jpg"));
  EXPECT_FALSE(fs::exists(lib.data() / index::kBackupPicturesDirName));
}

TEST_F(BackupRestoreTest, ADestinationShortOfSpaceNamesTheMissingAmount) {
  BackupLibrary lib(sub("a"));
  lib.fill();
  ASSERT_TRUE(lib.back_up(out_ / "measure.lumetra"));
  ArchiveReader measured = ArchiveReader::open(out_ / "measure.lumetra").value();
  uint64_t need = 0;
  for (const ArchiveEntry& entry : measured.entries()) {
    if (entry.name != kManifestEntry) need += entry.size;
  }
  backup::BackupRequest request = lib.backup_request(archive_);
  request.available = [&](const fs::path& folder) -> std::optional<uint64_t> {
    if (folder == out_) return need - 1536;
    return std::nullopt;
  };
  Result<void> done = write_archive(request);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().message(), "Not enough free space. 1.5 KB more is needed.");
  EXPECT_FALSE(fs::exists(archive_));
  EXPECT_FALSE(fs::exists(partial_));
}

TEST_F(BackupRestoreTest, ALinkPlantedAtThePartialNameIsNeverWrittenThrough) {
  BackupLibrary lib(sub("a"));
  lib.fill();
  const fs::path victim = out_ / "victim.txt";
  write_bytes(victim, "precious");
  fs::create_symlink(victim, partial_);
  ASSERT_TRUE(lib.back_up(archive_));
  EXPECT_EQ(read_bytes(victim), "precious");
  EXPECT_TRUE(inspect_archive(archive_));
}

// --- What an interrupted backup leaves.

// A backup killed on the way leaves its partial archive, as large as the archive was to be, in
// the user's folder; the next start finds it through the note beside the library and removes it.
TEST_F(BackupRestoreTest, ThePartialArchiveOfAKilledBackupGoesAtTheNextStart) {
  BackupLibrary lib(sub("a"));
  lib.fill();
  grow_database(lib);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    WatchingSink sink;
    sink.on_event = [](const settings::Json& e) {
      if (e["done"].get<uint64_t>() > 0) ::_exit(0);  // killed within the database's copy
    };
    (void)write_archive({.index = lib.index(),
                         .state = lib.state,
                         .events = sink,
                         .destination = archive_,
                         .folders = {},
                         .now = racing_clock()});
    ::_exit(1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ASSERT_TRUE(fs::exists(partial_));

  remove_interrupted_backup(lib.data());
  EXPECT_FALSE(fs::exists(partial_));
  EXPECT_FALSE(fs::exists(lib.data() / kBackupNoteName));
  ASSERT_TRUE(lib.back_up(archive_));
  EXPECT_TRUE(inspect_archive(archive_));
}

// The note is read as the bytes of one path; only the backup's own partial file goes, and a note
// naming a folder that is not there (a drive not mounted) waits for a later start. A note that is
// not one absolute path (a NUL or a line break in it) names nothing and goes, as does the
// half-written note a kill left.
TEST_F(BackupRestoreTest, TheNoteRemovesOnlyABackupsPartialFile) {
  const fs::path library = sub("library");
  const fs::path note = library / kBackupNoteName;
  const fs::path unfinished_note = library / (std::string(kBackupNoteName) + ".tmp");
  const fs::path victim = out_ / "victim.txt";
  const fs::path linked = out_ / "linked.lumetra.partial";
  const fs::path folder = out_ / "folder.lumetra.partial";
  struct Case {
    const char* what;
    std::string note;
    fs::path named;    // what the note is about
    bool there_after;  // whether anything stands at `named` afterwards
    bool note_stays;
  };
  const Case cases[] = {
      {"the partial archive", partial_.string(), partial_, false, false},
      {"a file of another name", victim.string(), victim, true, false},
      {"a link at a partial name", linked.string(), linked, true, false},
      {"a folder at a partial name", folder.string(), folder, true, false},
      {"a file on a drive not mounted", (dir_.path() / "media/usb/b.lumetra.partial").string(),
       dir_.path() / "media/usb/b.lumetra.partial", false, true},
      {"a relative name", "out/a.lumetra.partial", "out/a.lumetra.partial", false, false},
      {"a NUL before a partial name", victim.string() + '\0' + "/b.lumetra.partial", victim, true,
       false},
      {"two lines", partial_.string() + "\n" + partial_.string(), partial_, true, false},
  };
  for (const Case& c : cases) {
    write_bytes(partial_, "half an archive");
    write_bytes(victim, "precious");
    fs::remove(linked);
    fs::create_symlink(victim, linked);
    fs::create_directories(folder / "inside");
    write_bytes(note, c.note);
    write_bytes(unfinished_note, partial_.string());
    remove_interrupted_backup(library);
    EXPECT_EQ(fs::exists(fs::symlink_status(c.named)), c.there_after) << c.what;
    EXPECT_EQ(fs::exists(note), c.note_stays) << c.what;
    EXPECT_FALSE(fs::exists(unfinished_note)) << c.what;
    EXPECT_EQ(read_bytes(victim), "precious") << c.what;
    EXPECT_TRUE(fs::exists(folder / "inside")) << c.what;
    EXPECT_TRUE(fs::is_symlink(linked)) << c.what;
    if (c.named != partial_) {
      EXPECT_TRUE(fs::exists(partial_)) << c.what;
    }
  }
  fs::remove(note);
  write_bytes(unfinished_note, partial_.string());
  remove_interrupted_backup(library);  // no note: only the unfinished one goes
  EXPECT_TRUE(fs::exists(partial_));
  EXPECT_FALSE(fs::exists(unfinished_note));
}

TEST_F(BackupRestoreTest, ADamagedLibraryIsNotBackedUp) {
  BackupLibrary lib(sub("a"));
  lib.index().mark_damaged();
  EXPECT_EQ(lib.back_up(archive_).error().kind(), Kind::kLibraryUnavailable);
  EXPECT_FALSE(fs::exists(partial_));
}

// --- Inspecting.

TEST_F(BackupRestoreTest, InspectingAnArchiveReadsItsManifestAndSize) {
  BackupLibrary lib(sub("a"));
  lib.fill(2);
  ASSERT_TRUE(lib.back_up(archive_));
  BackupInfo info = inspect_archive(archive_).value();
  EXPECT_EQ(info.files, 2u);
  EXPECT_EQ(info.bytes, fs::file_size(archive_));
  EXPECT_EQ(info.folders, (std::vector<std::string>{(dir_.path() / "a/photos/A").string(),
                                                    (dir_.path() / "a/photos/B").string()}));
  EXPECT_GT(info.created_at, 0);
  EXPECT_EQ(info.to_json().dump().substr(0, 13), R"({"createdAt":)");
}

// --- Restoring.

class RestoreTest : public BackupRestoreTest {
 protected:
  void SetUp() override {
    source_.fill(3);
    ASSERT_TRUE(source_.back_up(archive_));
  }
  fs::path staging() const { return target_.data() / index::kRestoreDirName; }
  fs::path before() const { return target_.data() / index::kBeforeRestoreDirName; }
  fs::path discard() const { return target_.data() / index::kDiscardDirName; }

  BackupLibrary source_{sub("a")};
  BackupLibrary target_{sub("b")};
};

TEST_F(RestoreTest, AnArchiveRestoresOntoAnEmptyLibrary) {
  Result<std::vector<settings::LibraryFolder>> folders = target_.restore(archive_);
  ASSERT_TRUE(folders) << folders.error().message();
  EXPECT_EQ(*folders, source_.settings().folders);
  EXPECT_EQ(target_.index().problem(), index::IndexProblem::kNone);
  EXPECT_EQ(target_.count("SELECT COUNT(*) FROM files"), 3);
  EXPECT_EQ(target_.count("SELECT COUNT(*) FROM favorites"), 1);
  EXPECT_EQ(target_.count("SELECT COUNT(*) FROM people WHERE name = 'Ada'"), 1);
  EXPECT_EQ(target_.count("SELECT COUNT(*) FROM files WHERE thumb LIKE '" +
                          target_.thumbs().string() + "/%'"),
            3);
  for (const auto& [path, size] : list_files(source_.thumbs())) {
    EXPECT_EQ(read_bytes(target_.thumbs() / path.filename()), read_bytes(path));
  }
  EXPECT_EQ(read_bytes(target_.faces() / "1.jpg"), "face crop");
  // An empty library is not worth keeping.
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_FALSE(fs::exists(before()));
  EXPECT_FALSE(fs::exists(discard()));
  const auto events = target_.events.events();
  ASSERT_FALSE(events.empty());
  const settings::Json last = settings::Json::parse(events.back().payload);
  EXPECT_EQ(last["stage"], "restore");
  EXPECT_EQ(last["done"], last["total"]);
}

TEST_F(RestoreTest, DamagedArchivesLeaveTheLibraryAsItWas) {
  target_.fill(1);
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> spoil;
  };
  const std::vector<Case> cases = {
      {"no database",
       [&](const fs::path& zip) {
         ArchiveReader original = ArchiveReader::open(archive_).value();
         ArchiveWriter writer = ArchiveWriter::create(zip).value();
         ASSERT_TRUE(
             writer.add(kManifestEntry,
                        memory_entry(read_manifest(original).value().to_pretty_json().value())));
         ASSERT_TRUE(writer.add("thumbs/p0.jpg", memory_entry("pixels")));
         ASSERT_TRUE(writer.commit());
       }},
      {"altered database bytes",
       [&](const fs::path& zip) {
         fs::copy_file(archive_, zip);
         const std::string bytes = read_bytes(zip);
         const size_t at = bytes.find("SQLite format 3");
         ASSERT_NE(at, std::string::npos);
         test::patch_bytes(zip, at + 200, bytes[at + 200] == 'z' ? "y" : "z");
       }},
      {"a compressed extra entry",
       [&](const fs::path& zip) {
         fs::copy_file(archive_, zip);
         append_entry(zip, "notes/readme.txt", std::string(4000, 'n'), /*compressed=*/true);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path zip = out_ / (std::string(c.what) + ".lumetra");
    c.spoil(zip);
    Result<std::vector<settings::LibraryFolder>> restored = target_.restore(zip);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().kind(), Kind::kBackupDamaged) << restored.error().message();
    EXPECT_EQ(target_.count("SELECT COUNT(*) FROM files"), 1);
    EXPECT_EQ(target_.index().problem(), index::IndexProblem::kNone);
    EXPECT_FALSE(fs::exists(staging()));
    EXPECT_FALSE(fs::exists(before()));
  }
}

TEST_F(RestoreTest, StoredEntriesWithoutATargetAreIgnored) {
  append_entry(archive_, "notes/readme.txt", "hello", /*compressed=*/false);
  append_entry(archive_, "thumbs/sub/x.jpg", "deep", /*compressed=*/false);
  ASSERT_TRUE(target_.restore(archive_));
  EXPECT_EQ(target_.count("SELECT COUNT(*) FROM files"), 3);
  EXPECT_FALSE(fs::exists(target_.thumbs() / "sub"));
  EXPECT_FALSE(fs::exists(target_.index_dir() / "notes"));
}

TEST_F(RestoreTest, ACancelWhileThePicturesAreUnpackedChangesNothing) {
  target_.fill(1);
  const uint64_t database = entry_size(archive_, kDatabaseEntry);
  WatchingSink sink;
  sink.on_event = [&](const settings::Json& e) {
    if (e["done"].get<uint64_t>() > database) target_.state.request_cancel();
  };
  ASSERT_TRUE(target_.state.try_take_busy());
  Result<std::vector<settings::LibraryFolder>> restored = restore_archive({.index = target_.index(),
                                                                           .state = target_.state,
                                                                           .events = sink,
                                                                           .archive = archive_,
                                                                           .now = racing_clock()});
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().kind(), Kind::kCanceled);
  EXPECT_LT(sink.seen.back()["done"], sink.seen.back()["total"]);
  EXPECT_EQ(target_.count("SELECT COUNT(*) FROM files"), 1);
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(RestoreTest, ARestoreMendsADamagedLibrary) {
  target_.fill(1);
  target_.index().mark_damaged();
  ASSERT_TRUE(target_.restore(archive_));
  EXPECT_EQ(target_.index().problem(), index::IndexProblem::kNone);
  EXPECT_EQ(target_.count("SELECT COUNT(*) FROM files"), 3);
  EXPECT_FALSE(fs::exists(before()));
  EXPECT_FALSE(fs::exists(discard()));
}

TEST_F(RestoreTest, MissingSpaceFailsBeforeAnyFileIsWritten) {
  RestoreRequest request = target_.restore_request(archive_);
  request.available = [](const fs::path&) -> std::optional<uint64_t> { return 10; };
  Result<std::vector<settings::LibraryFolder>> restored = restore_archive(request);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().kind(), Kind::kInsufficientSpace);
  EXPECT_TRUE(target_.events.events().empty());  // not even the first progress event
  EXPECT_FALSE(fs::exists(staging()));
}

TEST_F(RestoreTest, TheArchivedDatabasesOwnTriggersAndViewsNeverRun) {
  source_.sql(
      "CREATE TRIGGER planted AFTER UPDATE ON files BEGIN "
      "INSERT INTO people (name, created_at) VALUES ('planted', 0); END;"
      "CREATE VIEW planted_view AS SELECT 1;");
  ASSERT_TRUE(source_.back_up(archive_));
  ASSERT_TRUE(target_.restore(archive_));
  EXPECT_EQ(target_.count("SELECT COUNT(*) FROM people WHERE name = 'planted'"), 0);
  EXPECT_EQ(target_.count("SELECT COUNT(*) FROM sqlite_schema WHERE name LIKE 'planted%'"), 0);
  EXPECT_EQ(target_.count("SELECT COUNT(*) FROM sqlite_schema WHERE name = 'chunks_fts_insert'"),
            1);
}

TEST_F(RestoreTest, AHealthyLibraryIsKeptBesideTheRestoredOneUntilTheNextRestore) {
  target_.fill(1);
  ASSERT_TRUE(target_.restore(archive_));
  auto kept_files = [&] {
    index::db::Database kept =
        index::db::Database::open_read_only((before() / "lumetra.db").string()).value();
    return index::count_indexed_files(kept).value();
  };
  EXPECT_FALSE(fs::exists(before() / "lumetra.db-wal") &&
               fs::file_size(before() / "lumetra.db-wal") > 0);
  EXPECT_EQ(kept_files(), 1u);
  ASSERT_TRUE(target_.restore(archive_));
  EXPECT_EQ(kept_files(), 3u);  // the library the second restore replaced
  EXPECT_FALSE(fs::exists(discard()));
}

TEST_F(RestoreTest, AFailedRenamePutsThePreviousLibraryBack) {
  target_.fill(1);
  RestoreRequest request = target_.restore_request(archive_);
  request.rename = [&](const fs::path& from, const fs::path& to) {
    if (from == staging()) return std::make_error_code(std::errc::permission_denied);
    return index::SearchIndex::rename_folder(from, to);
  };
  Result<std::vector<settings::LibraryFolder>> restored = restore_archive(request);
  ASSERT_FALSE(restored);
  EXPECT_EQ(restored.error().kind(), Kind::kIo);
  EXPECT_EQ(target_.index().problem(), index::IndexProblem::kNone);
  EXPECT_EQ(target_.count("SELECT COUNT(*) FROM files"), 1);
  EXPECT_TRUE(fs::exists(target_.thumbs() / "p0.jpg"));
  EXPECT_FALSE(fs::exists(staging()));
  EXPECT_FALSE(fs::exists(before()));
}

// A restored library that no longer opens once in place (its file damaged between the rename and
// the load) leaves the empty fallback answering, as a damaged library at start-up does.
TEST_F(RestoreTest, ALibraryThatFailsToLoadAfterTheSwapAnswersFromTheEmptyFallback) {
  target_.fill(1);
  RestoreRequest request = target_.restore_request(archive_);
  request.rename = [&](const fs::path& from, const fs::path& to) {
    std::error_code moved = index::SearchIndex::rename_folder(from, to);
    if (!moved && from == staging()) {
      for (const char* name : {"lumetra.db-wal", "lumetra.db-shm"}) fs::remove(to / name);
      std::ofstream(to / "lumetra.db", std::ios::binary | std::ios::trunc)
          << std::string(4096, 'x');
    }
    return moved;
  };
  ASSERT_FALSE(restore_archive(request));
  EXPECT_EQ(target_.index().problem(), index::IndexProblem::kDamaged);
  EXPECT_EQ(target_.count("SELECT COUNT(*) FROM files"), 0);
}

// Whether some bytes of `file` are only in memory yet: written, but given no place on disk by any
// flush (an extent the file system reports as delayed). Nothing when the file system cannot tell.
std::optional<bool> waits_for_the_disk(const fs::path& file) {
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  constexpr uint32_t kExtents = 64;
  alignas(fiemap) std::array<uint8_t, sizeof(fiemap) + kExtents * sizeof(fiemap_extent)> bytes{};
  auto* map = reinterpret_cast<fiemap*>(bytes.data());
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_extent_count = kExtents;
  if (::ioctl(fd.get(), FS_IOC_FIEMAP, map) != 0) return std::nullopt;
  for (uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
    if (map->fm_extents[i].fe_flags & FIEMAP_EXTENT_DELALLOC) return true;
  }
  return false;
}

// Once the previous library starts to move, it may be deleted: every restored file, the pictures
// as the database, has reached the disk by then.
TEST_F(RestoreTest, EveryRestoredFileIsOnDiskBeforeTheSwap) {
  target_.fill(1);
  const fs::path probe = target_.data() / "probe";
  write_bytes(probe, "unflushed");
  if (!waits_for_the_disk(probe).value_or(false)) {
    GTEST_SKIP() << "this file system does not tell which bytes wait for the disk";
  }
  RestoreRequest request = target_.restore_request(archive_);
  std::vector<std::string> waiting;
  size_t files = 0;
  request.rename = [&](const fs::path& from, const fs::path& to) {
    if (from == target_.index_dir()) {
      for (const auto& entry : fs::recursive_directory_iterator(staging())) {
        // The log's index in shared memory is made anew by whoever opens the database.
        if (!entry.is_regular_file() || entry.file_size() == 0 ||
            entry.path().string().ends_with("-shm")) {
          continue;
        }
        ++files;
        if (waits_for_the_disk(entry.path()).value_or(true)) {
          waiting.push_back(entry.path().lexically_relative(staging()).string());
        }
      }
    }
    return index::SearchIndex::rename_folder(from, to);
  };
  ASSERT_TRUE(restore_archive(request));
  EXPECT_EQ(files, 5u);  // the database, three thumbnails, a face crop
  EXPECT_EQ(waiting, std::vector<std::string>{});
}

// A kill right after either rename of the swap, in a child that restores through the real
// renames; the next start then opens the library the restore was bringing in, and keeps the
// previous library as the restore would have. A staging folder that never became complete is
// not swapped in: the previous library is put back. A start that cannot rename leaves the library
// unavailable and the folders as they are, never an empty library in their place, for a start
// that can. Only a folder of its own whose database opens is taken: a link, a file or a FIFO at
// one of the names, or a staging folder whose database was damaged, is passed over for the next.
TEST_F(RestoreTest, AStartAfterAKillDuringTheSwapFinishesOrUndoesIt) {
  enum class StandIn { kNone, kLink, kFile, kFifo, kDamagedDatabase };
  struct Case {
    const char* what;
    int previous_files;
    int kill_after_rename;
    bool staging_incomplete;
    int64_t files_after_start;
    bool first_start_cannot_rename = false;
    StandIn stand_in = StandIn::kNone;
    const char* stand_in_at = nullptr;  // the name beside the index folder it takes
  };
  const std::vector<Case> cases = {
      {"kept library, killed after moving it aside", 1, 1, false, 3},
      {"kept library, killed after moving the restored one in", 1, 2, false, 3},
      {"empty library, killed after moving it aside", 0, 1, false, 3},
      {"empty library, killed after moving the restored one in", 0, 2, false, 3},
      {"kept library aside, staging never completed", 1, 1, true, 1},
      {"kept library, killed after moving it aside, a start that cannot rename", 1, 1, false, 3,
       true},
      {"a link at the complete staging folder", 1, 1, false, 1, false, StandIn::kLink,
       index::kRestoreDirName},
      {"a link at the library moved aside", 0, 1, true, 0, false, StandIn::kLink,
       index::kDiscardDirName},
      {"a link at the kept library", 1, 1, true, 0, false, StandIn::kLink,
       index::kBeforeRestoreDirName},
      {"a file at the library moved aside", 0, 1, true, 0, false, StandIn::kFile,
       index::kDiscardDirName},
      {"a FIFO at the kept library", 1, 1, true, 0, false, StandIn::kFifo,
       index::kBeforeRestoreDirName},
      {"a damaged database in the complete staging folder", 1, 1, false, 1, false,
       StandIn::kDamagedDatabase, index::kRestoreDirName},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Only root can hand the start to a user the sticky data folder refuses a rename.
    if (c.first_start_cannot_rename && ::geteuid() != 0) continue;
    const fs::path root = sub(("kill" + std::to_string(n++)).c_str());
    {
      BackupLibrary previous(root);
      if (c.previous_files > 0) previous.fill(c.previous_files);
    }
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      BackupLibrary lib(root);
      RestoreRequest request = lib.restore_request(archive_);
      int renames = 0;
      request.rename = [&](const fs::path& from, const fs::path& to) {
        std::error_code ec = index::SearchIndex::rename_folder(from, to);
        if (!ec && ++renames == c.kill_after_rename) ::_exit(0);
        return ec;
      };
      (void)restore_archive(request);
      ::_exit(3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const fs::path data = root / "data";
    if (c.staging_incomplete)
      fs::remove(data / index::kRestoreDirName / index::kRestoreCompleteName);
    const fs::path elsewhere = root / "elsewhere";
    if (c.stand_in != StandIn::kNone) {
      const fs::path at = data / c.stand_in_at;
      switch (c.stand_in) {
        case StandIn::kLink:
          fs::rename(at, elsewhere);
          fs::create_directory_symlink(elsewhere, at);
          break;
        case StandIn::kFile:
          fs::remove_all(at);
          write_bytes(at, "not a library");
          break;
        case StandIn::kFifo:
          fs::remove_all(at);
          ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0);
          break;
        case StandIn::kDamagedDatabase:
          test::patch_bytes(at / index::db::kDatabaseFile, 0, "not a database, no");
          break;
        case StandIn::kNone:
          break;
      }
    }
    if (c.first_start_cannot_rename) {
      // Anyone may add to the data folder, only its owner move what it holds; the start runs as
      // nobody, who can see that the staging folder is complete and open its database (with its
      // log and shared memory), so that the rename is all it cannot do.
      fs::permissions(dir_.path(), fs::perms(0755));
      fs::permissions(data, fs::perms(01777));
      fs::permissions(data / index::kRestoreDirName, fs::perms(0755));
      for (const auto& entry : fs::directory_iterator(data / index::kRestoreDirName)) {
        if (entry.is_regular_file()) fs::permissions(entry.path(), fs::perms(0666));
      }
      const pid_t start = ::fork();
      ASSERT_GE(start, 0);
      if (start == 0) {
        if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
        auto index = index::SearchIndex::open(data, settings::Settings{});
        if (!index) ::_exit(3);
        if ((*index)->problem() != index::IndexProblem::kUnavailable) ::_exit(4);
        ::_exit(fs::exists(fs::symlink_status(data_layout::index_dir(data))) ? 5 : 0);
      }
      ASSERT_EQ(::waitpid(start, &status, 0), start);
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_TRUE(fs::exists(data / index::kRestoreDirName / index::kRestoreCompleteName));
      EXPECT_TRUE(fs::exists(data / index::kBeforeRestoreDirName / index::db::kDatabaseFile));
    }

    BackupLibrary restarted(root);
    EXPECT_EQ(restarted.index().problem(), index::IndexProblem::kNone);
    EXPECT_EQ(restarted.count("SELECT COUNT(*) FROM files"), c.files_after_start);
    EXPECT_FALSE(fs::exists(restarted.index_dir() / index::kRestoreCompleteName));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(restarted.index_dir())));
    if (c.stand_in == StandIn::kLink) {
      EXPECT_TRUE(fs::is_regular_file(elsewhere / index::db::kDatabaseFile));
    }
    if (c.stand_in == StandIn::kDamagedDatabase) {
      EXPECT_TRUE(fs::exists(data / c.stand_in_at / index::db::kDatabaseFile));
    }
    if (c.staging_incomplete || c.stand_in != StandIn::kNone) continue;
    EXPECT_EQ(read_bytes(restarted.faces() / "1.jpg"), "face crop");
    EXPECT_FALSE(fs::exists(data / index::kRestoreDirName));
    EXPECT_EQ(fs::exists(data / index::kBeforeRestoreDirName), c.previous_files > 0);
  }
}

// Folders that adding a folder would never have let into the settings.
TEST_F(RestoreTest, ManifestFoldersThatCouldNotBeAddedRefuseTheArchive) {
  target_.fill(1);
  const fs::path photos = source_.settings().folders[0].path;
  auto folder = [](std::string id, fs::path path) {
    settings::LibraryFolder f;
    f.id = std::move(id);
    f.path = std::move(path);
    return f;
  };
  struct Case {
    const char* what;
    std::vector<settings::LibraryFolder> folders;
  };
  const std::vector<Case> cases = {
      {"the root", {folder("A", "/")}},
      {"a relative path", {folder("A", "photos/A")}},
      {"an empty id and path", {folder("", "")}},
      {"an empty id", {folder("", photos)}},
      {"the root, not normal", {folder("A", "/./")}},
      {"the data folder", {folder("A", target_.data())}},
      {"the data folder, not normal", {folder("A", target_.thumbs() / "..")}},
      {"inside the data folder", {folder("A", target_.thumbs())}},
      {"two folders with one id", {folder("A", photos), folder("A", photos / "more")}},
      {"one path twice", {folder("A", photos), folder("B", photos.string() + "//")}},
      {"a NUL in the id", {folder(std::string("A\0B", 3), photos)}},
      {"a NUL in the path", {folder("A", photos.string() + std::string("\0x", 2))}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path zip = out_ / (std::string(c.what) + ".lumetra");
    rewrite_archive(archive_, zip, [&](Manifest& m) { m.folders = c.folders; });
    Result<std::vector<settings::LibraryFolder>> restored = target_.restore(zip);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().kind(), Kind::kBackupDamaged);
    EXPECT_EQ(target_.count("SELECT COUNT(*) FROM files"), 1);
    EXPECT_FALSE(fs::exists(staging()));
  }
  // A folder inside another is a library the program allows; paths come back in normal form.
  const fs::path nested = out_ / "nested.lumetra";
  rewrite_archive(archive_, nested, [&](Manifest& m) {
    m.folders = {folder("A", photos.string() + "/"), folder("B", photos.string() + "//./inner")};
  });
  Result<std::vector<settings::LibraryFolder>> restored = target_.restore(nested);
  ASSERT_TRUE(restored) << restored.error().message();
  ASSERT_EQ(restored->size(), 2u);
  EXPECT_EQ((*restored)[0].path.native(), photos.native());
  EXPECT_EQ((*restored)[1].path.native(), (photos / "inner").native());
}

// A database that is not what the manifest says, or not what this build would make.
TEST_F(RestoreTest, ADatabaseThatIsNotTheManifestsIsRefused) {
  target_.fill(1);
  // The archived database after `script` (run by Python's sqlite3, which may write the schema).
  auto edited_database = [&](const std::string& script) {
    const fs::path file = out_ / "edited.db";
    fs::remove(file);
    ArchiveReader original = ArchiveReader::open(archive_).value();
    write_bytes(file, entry_bytes(original, original.find(kDatabaseEntry).value()));
    EXPECT_EQ(test::run_tool({"python3", "-c",
                              "import sqlite3, sys\n"
                              "c = sqlite3.connect(sys.argv[1])\n"
                              "c.executescript(sys.argv[2])\n"
                              "c.commit()\n"
                              "c.close()\n",
                              file.string(), script}),
              0);
    return read_bytes(file);
  };
  auto keep = [](Manifest&) {};
  struct Case {
    const char* what;
    std::function<void(Manifest&)> edit;
    std::optional<std::string> database;
    Kind expected;
  };
  const std::vector<Case> cases = {
      {"an empty database file", keep, std::string(), Kind::kBackupDamaged},
      {"a file count other than the manifest's", [](Manifest& m) { m.files = 5; }, std::nullopt,
       Kind::kBackupDamaged},
      {"a newer database", keep, edited_database("PRAGMA user_version = 99;"), Kind::kBackupTooNew},
      // Ada's row passes it; every person added later fails it.
      {"a CHECK constraint on people", keep,
       edited_database("PRAGMA writable_schema = ON;"
                       "UPDATE sqlite_schema SET sql = substr(sql, 1, length(sql) - 1) || "
                       "', CHECK (created_at < 100))' WHERE name = 'people';"),
       Kind::kBackupDamaged},
      {"a table of its own", keep, edited_database("CREATE TABLE planted (x);"),
       Kind::kBackupDamaged},
      {"an index of its own", keep, edited_database("CREATE INDEX planted ON people (name);"),
       Kind::kBackupDamaged},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path zip = out_ / (std::string(c.what) + ".lumetra");
    rewrite_archive(archive_, zip, c.edit, c.database);
    Result<std::vector<settings::LibraryFolder>> restored = target_.restore(zip);
    ASSERT_FALSE(restored);
    EXPECT_EQ(restored.error().kind(), c.expected) << restored.error().message();
    EXPECT_EQ(target_.count("SELECT COUNT(*) FROM files"), 1);
    EXPECT_EQ(target_.index().problem(), index::IndexProblem::kNone);
    EXPECT_FALSE(fs::exists(staging()));
  }
  // The unchanged archive, rewritten the same way, restores.
  const fs::path same = out_ / "same.lumetra";
  rewrite_archive(archive_, same, keep);
  ASSERT_TRUE(target_.restore(same));
  EXPECT_EQ(target_.count("SELECT COUNT(*) FROM files"), 3);
}

TEST_F(RestoreTest, AnOlderSchemaIsBroughtUpToDate) {
  // Its files table then reads otherwise than a new one once the columns are added back.
  source_.sql(
      "DROP INDEX files_hash; DROP INDEX faces_track; ALTER TABLE files DROP COLUMN faces_ver;"
      "DROP INDEX files_not_upright; ALTER TABLE files DROP COLUMN upright;"
      "ALTER TABLE retired_files DROP COLUMN upright;"
      "ALTER TABLE retired_files DROP COLUMN text_read;"
      "ALTER TABLE rescued_faces DROP COLUMN upright; PRAGMA user_version = 12;");
  ASSERT_TRUE(source_.back_up(archive_));
  ASSERT_TRUE(target_.restore(archive_));
  EXPECT_EQ(target_.count("PRAGMA user_version"), index::db::kSchemaVersion);
  EXPECT_EQ(target_.count("SELECT COUNT(*) FROM sqlite_schema WHERE name = 'files_hash'"), 1);
  EXPECT_EQ(target_.count("SELECT SUM(files) FROM folder_tallies"),
            target_.count("SELECT COUNT(*) FROM files"));
  // Its photos were indexed from their stored pixels: the next scan reads their orientation.
  EXPECT_EQ(target_.count("SELECT COUNT(*) FROM files WHERE upright = 0"), 3);
}

}  // namespace
}  // namespace lumetra::backup
