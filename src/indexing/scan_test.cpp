// The folder scan end to end: a library folder made by the test, the real database, extraction
// and the stand-in models.
#include "indexing/scan.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <fstream>
#include <thread>

#include <tbb/task_arena.h>

#include "base/file_util.h"
#include "extract/thumbnail.h"
#include "imaging/jpeg_writer.h"
#include "library/thumbnails.h"
#include "pdf/engine.h"
#include "runtime/model_runtime.h"
#include "tests/support/library_rows.h"
#include "tests/support/pdf_writer.h"
#include "tests/support/poll.h"
#include "tests/support/stand_in_models.h"
#include "tests/support/temp_dir.h"
#include "tests/support/video_clips.h"
#include "video/ffmpeg.h"

namespace lumetra::index::scan {
namespace {

namespace fs = std::filesystem;

// The three progress values the tests compare. The defaulted == lets a test check a whole scan as
// one vector of events, so order, count and values are all covered by a single expectation.
struct Event {
  IndexPhase phase;
  uint64_t done;
  uint64_t total;
  bool operator==(const Event&) const = default;
};

// GoogleTest finds this through the type's namespace and uses it to print a failed comparison, so
// a mismatch reads as a phase with its two numbers instead of raw bytes.
std::ostream& operator<<(std::ostream& os, const Event& e) {
  return os << to_text(e.phase) << "(" << e.done << "," << e.total << ")";
}

// Writes a 64 × 48 JPEG of one colour and creates missing parent folders first. Tests that count
// extracted files give each picture its own colour, because files with equal content are taken
// over by fingerprint and do not count as added. A failed ASSERT in here leaves this helper, not
// the calling test.
void write_picture(const fs::path& path, uint8_t r, uint8_t g, uint8_t b) {
  imaging::Image image{64, 48, imaging::PixelFormat::kRgb, {}};
  for (size_t i = 0; i < 64 * 48; ++i) image.pixels.insert(image.pixels.end(), {r, g, b});
  fs::create_directories(path.parent_path());
  ASSERT_TRUE(imaging::write_jpeg(image, path));
}

settings::LibraryFolder make_folder(const std::string& id, const fs::path& path) {
  settings::LibraryFolder f;
  f.id = id;
  f.path = path;
  return f;
}

class ScanTest : public ::testing::Test {
 protected:
  // Builds the library before each test: settings first, since the index opens with them, then the
  // index, its clock and the model runtime. A test that needs more folders pushes them to
  // settings_ afterwards, and scan() hands the settings over as they stand at that moment.
  void SetUp() override {
    fs::create_directories(lib());
    folder_ = make_folder("lib", lib());
    settings_.folders = {folder_};
    // Text reading is off unless a test turns it on, as ReusedRowsKeepTheirTextRead does before
    // its first scan.
    settings_.read_text_in_images = false;
    auto index = SearchIndex::open(data(), settings_);
    ASSERT_TRUE(index);
    index_ = std::shared_ptr<SearchIndex>(std::move(*index));
    // The clock reads now_ on every call, so a test moves time for the index by adding to now_,
    // without waiting.
    index_->set_wall_clock([this] { return now_; });
    std::ifstream in(test::stand_in_model("stand_in_tokenizer.json"), std::ios::binary);
    const std::string tokenizer(std::istreambuf_iterator<char>(in), {});
    runtime_ = std::make_shared<runtime::ModelRuntime>(
        test::install_stand_in_variant(data(), settings::ModelVariant::kCompact, tokenizer));
  }

  fs::path data() const { return tmp_.path() / "data"; }
  fs::path lib() const { return tmp_.path() / "lib"; }

  // Scans `folder` (the library folder by default) and keeps its job's counters and events.
  Result<IndexPhase> scan(std::optional<settings::LibraryFolder> folder = std::nullopt) {
    events_.clear();
    // Each scan gets a new job, so added and failed start at 0 and an expectation counts the last
    // scan alone. loaded_engines() is asked again each time, which lets a test load an engine
    // between two scans and have the second one use it.
    job_ = IndexJob{settings_, data(), index_, runtime_, nullptr, nullptr, 0, 0, loaded_engines()};
    // The event is kept before the test's hook runs, so whatever the hook triggers, such as a
    // pause or a cancel, shows up after the event that caused it.
    job_.progress = [this](IndexProgress p) {
      events_.push_back({p.phase, p.done, p.total});
      if (on_event_) on_event_(p);
    };
    job_.extract_window_peak = on_window_peak_;
    return scan_folder(job_, folder.value_or(folder_));
  }

  // Returns the integer a query yields, which need not be a count: the tests also read ids, times
  // and added_at values with it.
  int64_t count(const std::string& sql) { return test::query_count(*index_, sql); }
  // Takes several statements in one string, separated by semicolons. The ASSERT leaves the lambda
  // and not the test, so the test goes on after a failed statement, though it is marked as failed.
  void exec(const std::string& sql) {
    index_->on_library([&](db::Database& conn) { ASSERT_TRUE(conn.exec(sql.c_str())) << sql; });
  }
  // Collects the first column of every row as text. The lambda returns a value, so ASSERT cannot
  // be used in it; a failed prepare is reported by EXPECT, and the check of st in the loop then
  // skips the stepping and gives an empty list.
  std::vector<std::string> texts(const std::string& sql) {
    return index_->on_library([&](db::Database& conn) {
      Result<db::Statement> st = conn.prepare(sql);
      EXPECT_TRUE(st) << sql;
      std::vector<std::string> out;
      while (st && *st->step()) out.emplace_back(st->column_text(0));
      return out;
    });
  }
  // Turns a path into an SQL text literal. Quotes within the path are not doubled, so it suits
  // paths without a single quote.
  std::string q(const fs::path& p) { return "'" + p.string() + "'"; }

  // Declared first so that it is destroyed last: members go in reverse order, and the index and
  // the runtime below work with files in this folder until they are gone.
  test::TempDir tmp_;
  settings::LibraryFolder folder_;
  settings::Settings settings_;
  std::shared_ptr<SearchIndex> index_;
  std::shared_ptr<runtime::ModelRuntime> runtime_;
  IndexJob job_;
  std::vector<Event> events_;
  // Called from within the job's progress callback, so a handler acts while the scan is still in
  // the middle of reporting. It stays set across scans until the test replaces it.
  std::function<void(const IndexProgress&)> on_event_;
  std::function<void(size_t)> on_window_peak_;
  // In milliseconds, the unit of kRetiredKeepMs, which the purge test adds to it.
  int64_t now_ = 1'000'000'000'000;
};

TEST(ScanRulesTest, KindsPrefixesNestingAndBatches) {
  struct KindCase {
    const char* name;
    std::optional<FileKind> kind;
    bool unsupported;
  };
  // Upper-case extensions count like lower-case ones. HEIC has no kind but is known as
  // unsupported, so it can be reported; .xyz is neither, so it is passed over. The name ".jpg" has
  // no extension, because std::filesystem takes a name that starts with its one dot as all stem.
  for (const KindCase& c :
       {KindCase{"a.JPG", FileKind::kImage, false}, KindCase{"clip.MOV", FileKind::kVideo, false},
        KindCase{"r.pdf", FileKind::kDocument, false}, KindCase{"IMG_1.HEIC", std::nullopt, true},
        KindCase{"notes.xyz", std::nullopt, false}, KindCase{".jpg", std::nullopt, false},
        KindCase{"README", std::nullopt, false}}) {
    EXPECT_EQ(kind_from_extension(fs::path("/x") / c.name), c.kind) << c.name;
    EXPECT_EQ(is_unsupported_extension(fs::path("/x") / c.name), c.unsupported) << c.name;
  }
  // An existing final slash is not doubled. The slash is what separates siblings when paths are
  // compared by prefix: "/a/b/" does not match "/a/bc/x.jpg", while "/a/b" would.
  EXPECT_EQ(folder_prefix("/a/b"), "/a/b/");
  EXPECT_EQ(folder_prefix("/a/b/"), "/a/b/");

  const settings::LibraryFolder a = make_folder("a", "/a");
  const settings::LibraryFolder folders[] = {a, make_folder("b", "/a/b"), make_folder("c", "/a/bc"),
                                             make_folder("d", "/a")};
  // Folder "d" has the same path as "a" and is left out, as is "a" itself, because inside means
  // strictly below. "/a/bc" counts as nested in "/a" although it lies beside "/a/b".
  EXPECT_EQ(nested_folders_next(folders, a), (std::vector<fs::path>{"/a/b", "/a/bc"}));

  // Cuts a list of kinds into batches and returns their sizes. The loop has no step of its own: it
  // ends because next_batch moves next forward past the files it took.
  auto batches = [](std::vector<FileKind> kinds) {
    std::vector<ScanEntry> entries;
    for (FileKind k : kinds) entries.push_back({"/f", 0, 0, k, {}});
    std::vector<size_t> sizes;
    for (size_t next = 0; next < entries.size();)
      sizes.push_back(next_batch(entries, &next).size());
    return sizes;
  };
  // Nine videos close a batch at every second one, giving 2, 2, 2, 2 and a last batch of 1. Ten
  // pictures meet the limit of 8 files instead, giving 8 and 2.
  EXPECT_EQ(batches(std::vector<FileKind>(9, FileKind::kVideo)),
            (std::vector<size_t>{2, 2, 2, 2, 1}));
  EXPECT_EQ(batches(std::vector<FileKind>(10, FileKind::kImage)), (std::vector<size_t>{8, 2}));
}

TEST(ScanRulesTest, ChangeRule) {
  // Matches the entry built in the loop below in path, size 10, time 20, model and detail, so a
  // case's result comes from the one thing its change function alters.
  const db::ExistingRow base{"/f/a.jpg", 10, 20, "compact", "standard", false, {}, "f", "f:1", {}};
  struct Case {
    const char* what;
    std::function<void(db::ExistingRow&)> change;
    bool to_index;
  };
  // A failure is tried again on an unchanged file when its reason is "locked" or "model";
  // "unreadable", or no reason at all, leaves the file alone until it changes. An orientation not
  // yet read does not cause indexing either, since the scan reads it in a step of its own;
  // kAwaitingRedo does.
  const Case cases[] = {
      {"unchanged", [](db::ExistingRow&) {}, false},
      {"size", [](db::ExistingRow& r) { r.size = 11; }, true},
      {"time", [](db::ExistingRow& r) { r.modified = 21; }, true},
      {"no model", [](db::ExistingRow& r) { r.model.reset(); }, true},
      {"other detail", [](db::ExistingRow& r) { r.detail = "high"; }, true},
      {"locked", [](db::ExistingRow& r) { r.failed = true, r.fail_reason = "locked"; }, true},
      {"model", [](db::ExistingRow& r) { r.failed = true, r.fail_reason = "model"; }, true},
      {"unreadable", [](db::ExistingRow& r) { r.failed = true, r.fail_reason = "unreadable"; },
       false},
      {"no reason", [](db::ExistingRow& r) { r.failed = true; }, false},
      {"turned, awaiting its redo",
       [](db::ExistingRow& r) { r.upright = db::UprightState::kAwaitingRedo; }, true},
      {"orientation not read", [](db::ExistingRow& r) { r.upright = db::UprightState::kUnchecked; },
       false},
  };
  for (const Case& c : cases) {
    db::ExistingRow row = base;
    c.change(row);
    const ExistingRows rows{{row.path, row}};
    Split split =
        split_changed({{"/f/a.jpg", 10, 20, FileKind::kImage, {}}}, rows, "compact", "standard");
    EXPECT_EQ(split.to_index.size(), c.to_index ? 1u : 0u) << c.what;
  }
  // Without any row for its path a file is new, whatever its size and time are.
  EXPECT_EQ(split_changed({{"/f/new.jpg", 1, 1, FileKind::kImage, {}}}, {}, "compact", "standard")
                .to_index.size(),
            1u);
}

TEST_F(ScanTest, NewFolderIsIndexedWithItsSkippedFilesAndEvents) {
  write_picture(lib() / "red.jpg", 250, 0, 0);
  write_picture(lib() / "sub" / "blue.jpg", 0, 0, 250);
  write_picture(lib() / ".hidden.jpg", 0, 250, 0);
  write_picture(lib() / ".cache" / "x.jpg", 0, 250, 0);
  std::ofstream(lib() / "IMG_1.HEIC") << "heic";
  std::ofstream(lib() / "notes.xyz") << "?";
  std::ofstream(lib() / "clip.MOV") << "not really";
  std::ofstream(lib() / "broken.jpg") << "no picture";

  ASSERT_EQ(scan(), IndexPhase::kDone);
  EXPECT_EQ(job_.added, 2u);
  EXPECT_EQ(job_.failed, 1u);
  EXPECT_EQ(events_.front(), (Event{IndexPhase::kScanning, 0, 0}));
  // Three files make up the total: the two visible pictures and broken.jpg, whose fault shows only
  // when it is extracted. The hidden files, the HEIC, the .xyz and the clip that lacks a video
  // engine never enter it.
  EXPECT_EQ(events_[1], (Event{IndexPhase::kIndexing, 0, 3}));
  EXPECT_EQ(events_.back(), (Event{IndexPhase::kDone, 3, 3}));
  // One scanning event, the indexing event at 0, one more for each of the three files, the failed
  // one included, and the final done event: 1 + 1 + 3 + 1 = 6.
  EXPECT_EQ(events_.size(), 6u);

  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE failed = 0 AND hash LIKE 'f:%'"), 2);
  EXPECT_EQ(texts("SELECT fail_reason FROM files WHERE failed = 1"),
            std::vector<std::string>{"unreadable"});
  // Each of the two pictures has one chunk and one vector. The failed file has a row in files, but
  // no chunk and no vector.
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks"), 2);
  EXPECT_EQ(index_->read_chunk_vectors([](const EmbeddingStore& s) { return s.rows(); }), 2u);
  const fs::path red_thumb = thumb_path(index_->thumbs_dir(), lib() / "red.jpg");
  EXPECT_EQ(texts("SELECT thumb FROM files WHERE name = 'red.jpg'"),
            std::vector<std::string>{red_thumb.string()});
  EXPECT_TRUE(fs::exists(red_thumb));
  EXPECT_EQ(texts("SELECT name || ' ' || reason FROM skipped ORDER BY name"),
            (std::vector<std::string>{"IMG_1.HEIC unsupported", "clip.MOV needsVideoSupport"}));

  // Nothing changed: nothing to do, and the model is not needed.
  ASSERT_EQ(scan(), IndexPhase::kDone);
  // The failed picture's row counts as up to date as well, so it is not tried again. With nothing
  // to index the scan goes from scanning straight to done, without an indexing event.
  EXPECT_EQ(events_,
            (std::vector<Event>{{IndexPhase::kScanning, 0, 0}, {IndexPhase::kDone, 0, 0}}));
}

TEST_F(ScanTest, RenamedCopiedMovedAndReturningFilesReuseTheirWork) {
  write_picture(lib() / "a.jpg", 250, 0, 0);
  write_picture(lib() / "b.jpg", 0, 0, 250);
  ASSERT_EQ(scan(), IndexPhase::kDone);
  ASSERT_EQ(job_.added, 2u);
  const std::string a_id = std::to_string(count("SELECT id FROM files WHERE name = 'a.jpg'"));
  // Gives a.jpg what a user would lose if its row were replaced rather than carried over: a
  // favorite with the time 5, which is checked again once the row is retired, and a face tied to
  // the row by file_id.
  exec("INSERT INTO favorites (file_id, added_at) VALUES (" + a_id +
       ", 5);"
       "INSERT INTO faces (file_id, x, y, w, h, score, quality, tier, embedding) VALUES (" +
       a_id + ", 0, 0, 1, 1, 1, 1, 'compact', x'0000803f7f00')");

  // Renamed into a sub-folder, and b copied: no file is extracted again.
  fs::create_directories(lib() / "sub");
  fs::rename(lib() / "a.jpg", lib() / "sub" / "a2.jpg");
  fs::copy_file(lib() / "b.jpg", lib() / "b copy.jpg");
  ASSERT_EQ(scan(), IndexPhase::kDone);
  // Both new names find their fingerprint among known rows. The row of a.jpg moves to a2.jpg with
  // its favorite and face, while "b copy.jpg" gets a row of its own beside b.jpg, so three rows
  // remain and none is left retired.
  EXPECT_EQ(job_.added, 0u);
  EXPECT_EQ(texts("SELECT name FROM files ORDER BY name"),
            (std::vector<std::string>{"a2.jpg", "b copy.jpg", "b.jpg"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM favorites"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces WHERE file_id IS NOT NULL"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM retired_files"), 0);
  // Every row shows a thumbnail of its own.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT thumb) FROM files"), 3);
  for (const std::string& thumb : texts("SELECT thumb FROM files")) EXPECT_TRUE(fs::exists(thumb));

  // A new file at the old name does not overwrite what the renamed row shows.
  const std::string a2_thumb = texts("SELECT thumb FROM files WHERE name = 'a2.jpg'").at(0);
  write_picture(lib() / "a.jpg", 0, 250, 0);
  ASSERT_EQ(scan(), IndexPhase::kDone);
  EXPECT_EQ(job_.added, 1u);
  EXPECT_NE(texts("SELECT thumb FROM files WHERE name = 'a.jpg'").at(0), a2_thumb);

  // Deleted: retired with its favorite and face; back under another name: restored.
  fs::rename(lib() / "sub" / "a2.jpg", tmp_.path() / "away.jpg");
  ASSERT_EQ(scan(), IndexPhase::kDone);
  EXPECT_EQ(count("SELECT COUNT(*) FROM retired_files WHERE favorite_at = 5"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces WHERE retired_id IS NOT NULL"), 1);
  EXPECT_TRUE(fs::exists(a2_thumb));
  fs::rename(tmp_.path() / "away.jpg", lib() / "back.jpg");
  ASSERT_EQ(scan(), IndexPhase::kDone);
  EXPECT_EQ(job_.added, 0u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM retired_files"), 0);
  const std::string back_id = std::to_string(count("SELECT id FROM files WHERE name = 'back.jpg'"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM favorites WHERE file_id = " + back_id), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces WHERE file_id = " + back_id), 1);

  // Touched only: the own row takes the new time; nothing is extracted.
  const auto later = fs::last_write_time(lib() / "b.jpg") + std::chrono::hours(1);
  fs::last_write_time(lib() / "b.jpg", later);
  ASSERT_EQ(scan(), IndexPhase::kDone);
  EXPECT_EQ(job_.added, 0u);
  // A changed time puts the file among those to index, so the total is 1. Its content then matches
  // its own row, which takes the new time, and added stays 0.
  EXPECT_EQ(events_.back(), (Event{IndexPhase::kDone, 1, 1}));
}

// A row that reuses another's work by fingerprint also keeps that the picture's text was read:
// the next scan of the unchanged folder has nothing to read and nothing to report as indexing.
TEST_F(ScanTest, ReusedRowsKeepTheirTextRead) {
  settings_.read_text_in_images = true;
  struct Case {
    const char* what;
    std::function<void()> change;  // after a first scan of a.jpg
  };
  // Each change leaves the picture's bytes as they were and alters just its name or the number of
  // its copies. The last case needs a scan in between, so that the row is really retired before
  // the file returns.
  const std::vector<Case> cases = {
      {"copied", [&] { fs::copy_file(lib() / "a.jpg", lib() / "a copy.jpg"); }},
      {"renamed", [&] { fs::rename(lib() / "a.jpg", lib() / "b.jpg"); }},
      {"deleted, then back under another name",
       [&] {
         fs::rename(lib() / "a.jpg", tmp_.path() / "away.jpg");
         ASSERT_EQ(scan(), IndexPhase::kDone);
         ASSERT_EQ(count("SELECT COUNT(*) FROM retired_files"), 1);
         fs::rename(tmp_.path() / "away.jpg", lib() / "back.jpg");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Rows go before the files are replaced. Every case writes the same picture, so a row left
    // from the case before, active or retired, would offer its work for reuse, and the first scan
    // would not start from nothing.
    exec("DELETE FROM files; DELETE FROM retired_files");
    for (const auto& entry : fs::directory_iterator(lib())) fs::remove_all(entry.path());
    write_picture(lib() / "a.jpg", 250, 0, 0);
    ASSERT_EQ(scan(), IndexPhase::kDone);
    ASSERT_EQ(count("SELECT COUNT(*) FROM files WHERE text_read = 1"), 1);

    c.change();
    ASSERT_EQ(scan(), IndexPhase::kDone);
    EXPECT_EQ(job_.added, 0u);
    // IS NOT 1 also counts rows whose text_read is NULL. With <> such rows would drop out of the
    // count, and a row that never got the mark would go unnoticed.
    EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE text_read IS NOT 1"), 0);
    ASSERT_EQ(scan(), IndexPhase::kDone);
    EXPECT_EQ(events_,
              (std::vector<Event>{{IndexPhase::kScanning, 0, 0}, {IndexPhase::kDone, 0, 0}}));
  }
}

// A retired row keeps showing its own picture when a new file (extracted, or reused from a copy)
// takes its old path.
TEST_F(ScanTest, NewFilesAtARetiredPathLeaveItsThumbnailAlone) {
  // Maps each retired row's thumbnail path to the file's bytes, so comparing two of these maps
  // finds a changed path as well as a picture overwritten in place.
  auto retired_thumbs = [&] {
    std::map<std::string, std::string> bytes;
    for (const std::string& thumb : texts("SELECT thumb FROM retired_files")) {
      bytes[thumb] = read_file(thumb).value_or("missing");
    }
    return bytes;
  };
  write_picture(lib() / "b.jpg", 0, 0, 250);
  // Two rounds at the same path leave two retired rows for a.jpg. In the second round a new file
  // is extracted while the first row is already retired, which covers extraction; the copy of
  // b.jpg further down covers reuse.
  for (const uint8_t red : {250, 120}) {
    write_picture(lib() / "a.jpg", red, 0, 0);
    ASSERT_EQ(scan(), IndexPhase::kDone);
    fs::remove(lib() / "a.jpg");
    ASSERT_EQ(scan(), IndexPhase::kDone);
  }
  const auto before = retired_thumbs();
  // The map is keyed by thumbnail path, so two entries also show that the two retired rows do not
  // share a file.
  ASSERT_EQ(before.size(), 2u);

  fs::copy_file(lib() / "b.jpg", lib() / "a.jpg");
  ASSERT_EQ(scan(), IndexPhase::kDone);
  EXPECT_EQ(retired_thumbs(), before);
  // Two current files, a.jpg and b.jpg, and two retired rows must show four different thumbnail
  // files.
  EXPECT_EQ(count("SELECT COUNT(DISTINCT thumb) FROM (SELECT thumb FROM files UNION ALL "
                  "SELECT thumb FROM retired_files)"),
            4);
  for (const std::string& thumb : texts("SELECT thumb FROM files")) EXPECT_TRUE(fs::exists(thumb));
}

TEST_F(ScanTest, FilesFromBefore1970AreIndexedWithTheirTime) {
  struct Case {
    const char* name;
    timespec mtime;
    int64_t modified;
    uint8_t red;
  };
  // The nanoseconds count forward from the second, also before 1970. So -631152000 s plus 0.25 s
  // is -631151999.75 s, or -631151999750 ms, and -1 s plus 0.5 s is -500 ms.
  const Case cases[] = {
      {"1950.jpg", {-631'152'000, 250'000'000}, -631'151'999'750, 250},  // 1950-01-01 00:00:00.25
      {"1969.jpg", {-1, 500'000'000}, -500, 120},                        // 0.5 s before 1970
  };
  for (const Case& c : cases) {
    write_picture(lib() / c.name, c.red, 0, 0);
    const timespec times[2] = {c.mtime, c.mtime};
    ASSERT_EQ(::utimensat(AT_FDCWD, (lib() / c.name).c_str(), times, 0), 0) << c.name;
  }
  ASSERT_EQ(scan(), IndexPhase::kDone);
  EXPECT_EQ(job_.added, 2u);
  EXPECT_EQ(count("SELECT COUNT(*) FROM skipped"), 0);
  for (const Case& c : cases) {
    EXPECT_EQ(count("SELECT modified FROM files WHERE failed = 0 AND name = '" +
                    std::string(c.name) + "'"),
              c.modified)
        << c.name;
  }
  EXPECT_EQ(index_->read_chunk_vectors([](const EmbeddingStore& s) { return s.rows(); }), 2u);

  // The stored times match the files': nothing to do the next time.
  ASSERT_EQ(scan(), IndexPhase::kDone);
  EXPECT_EQ(events_,
            (std::vector<Event>{{IndexPhase::kScanning, 0, 0}, {IndexPhase::kDone, 0, 0}}));
}

// Times too far out for 64 bits of milliseconds keep their side of 1970. ext4 refuses them; tmpfs
// keeps them.
TEST_F(ScanTest, TimesBeyondMillisecondsKeepTheirSide) {
  test::TempDir drive(fs::path("/dev/shm"));
  const settings::LibraryFolder far = make_folder("far", drive.path());
  settings_.folders.push_back(far);
  // 2^62 seconds still fit in 64 bits, but a thousand times as many milliseconds do not, so the
  // conversion cannot keep the value in either direction.
  const struct {
    const char* name;
    time_t seconds;
    uint8_t red;
  } cases[] = {{"future.jpg", time_t{1} << 62, 250}, {"past.jpg", -(time_t{1} << 62), 120}};
  for (const auto& c : cases) {
    const fs::path path = drive.path() / c.name;
    write_picture(path, c.red, 0, 0);
    const timespec times[2] = {{c.seconds, 0}, {c.seconds, 0}};
    struct stat st {};
    // The time is read back because a file system may accept such a call and store a nearer time;
    // the files would then no longer test the overflow.
    if (::utimensat(AT_FDCWD, path.c_str(), times, 0) != 0 || ::stat(path.c_str(), &st) != 0 ||
        st.st_mtim.tv_sec != c.seconds) {
      GTEST_SKIP() << "/dev/shm does not keep such times here";
    }
  }
  ASSERT_EQ(scan(far), IndexPhase::kDone);
  EXPECT_EQ(job_.added, 2u);
  // Checks the sign and not the number: what has to survive is which side of 1970 the file lies
  // on.
  EXPECT_EQ(texts("SELECT name FROM files WHERE modified > 0"),
            std::vector<std::string>{"future.jpg"});
  EXPECT_EQ(texts("SELECT name FROM files WHERE modified < 0"),
            std::vector<std::string>{"past.jpg"});
  // The second scan works the time out again from the file and must reach the stored value;
  // otherwise both files would be indexed anew at every scan.
  ASSERT_EQ(scan(far), IndexPhase::kDone);
  EXPECT_EQ(events_.back(), (Event{IndexPhase::kDone, 0, 0}));
}

// Rows hold paths as UTF-8 text, so such a file is skipped before reuse or extraction could
// record it under a path that names no file, and the skip says that the name is the problem.
TEST_F(ScanTest, PathsThatAreNotUtf8AreSkippedForTheirName) {
  write_picture(lib() / "b.jpg", 0, 0, 250);
  ASSERT_EQ(scan(), IndexPhase::kDone);
  // The bytes 0xFF and 0xFE never occur in UTF-8. This file has the content of an indexed one, so
  // reuse could have taken it up; the one below has new content and would have gone to extraction.
  // There the bad byte is in the folder's name, which makes the whole path unreadable.
  fs::copy_file(lib() / "b.jpg", lib() / "b\xff.jpg");
  write_picture(lib() / "d\xfe" / "c.jpg", 250, 0, 0);
  ASSERT_EQ(scan(), IndexPhase::kDone);
  EXPECT_EQ(job_.added, 0u);
  EXPECT_EQ(job_.failed, 0u);
  EXPECT_EQ(texts("SELECT name FROM files"), std::vector<std::string>{"b.jpg"});
  EXPECT_EQ(texts("SELECT reason FROM skipped"),
            (std::vector<std::string>{"unreadableName", "unreadableName"}));
}

TEST_F(ScanTest, FileMovedFromAnotherFolderTakesItsRowAlong) {
  const fs::path other = tmp_.path() / "other";
  const settings::LibraryFolder other_folder = make_folder("other", other);
  settings_.folders.push_back(other_folder);
  write_picture(other / "p.jpg", 10, 200, 10);
  ASSERT_EQ(scan(other_folder), IndexPhase::kDone);
  ASSERT_EQ(job_.added, 1u);
  exec("INSERT INTO favorites (file_id, added_at) SELECT id, 9 FROM files");

  fs::rename(other / "p.jpg", lib() / "p.jpg");
  // Just the receiving folder is scanned after the move. The row recorded under the other folder
  // changes its folder and keeps its favorite, and no second row appears.
  ASSERT_EQ(scan(), IndexPhase::kDone);
  EXPECT_EQ(job_.added, 0u);
  EXPECT_EQ(texts("SELECT folder_id || ' ' || name FROM files"),
            std::vector<std::string>{"lib p.jpg"});
  EXPECT_EQ(count("SELECT added_at FROM favorites"), 9);
}

TEST_F(ScanTest, NestedFolderIsNeitherWalkedNorRetiredAndAdoptsItsRows) {
  write_picture(lib() / "b" / "x.jpg", 1, 2, 3);
  // "bc" starts with the text of "b" without lying in it, so a comparison by plain prefix would
  // wrongly count y.jpg as part of the nested folder.
  write_picture(lib() / "bc" / "y.jpg", 3, 2, 1);
  ASSERT_EQ(scan(), IndexPhase::kDone);
  ASSERT_EQ(count("SELECT COUNT(*) FROM files WHERE folder_id = 'lib'"), 2);

  const settings::LibraryFolder nested = make_folder("b", lib() / "b");
  settings_.folders.push_back(nested);
  ASSERT_EQ(scan(), IndexPhase::kDone);  // /lib no longer walks /lib/b, and keeps its rows
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 2);
  ASSERT_EQ(scan(nested), IndexPhase::kDone);
  // Scanning the nested folder moves x.jpg's row to it, while y.jpg stays with the outer one. By
  // path "b/x.jpg" sorts before "bc/y.jpg", since a slash comes before the letter c.
  EXPECT_EQ(texts("SELECT folder_id FROM files ORDER BY path"),
            (std::vector<std::string>{"b", "lib"}));
}

TEST_F(ScanTest, AbsentFolderKeepsItsRows) {
  write_picture(lib() / "a.jpg", 250, 0, 0);
  ASSERT_EQ(scan(), IndexPhase::kDone);
  fs::rename(lib(), tmp_.path() / "unplugged");
  Result<IndexPhase> phase = scan();
  ASSERT_FALSE(phase);
  EXPECT_EQ(phase.error().kind(), AppError::Kind::kFolderUnavailable);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 1);
}

// The library folder is a link here, so that the same path can lead to folders on two real file
// systems: first a "drive" in /dev/shm, then an empty folder on the temporary folder's file
// system, as a mount folder looks once its drive is unmounted.
TEST_F(ScanTest, EmptyFolderOnAnotherFileSystemKeepsItsRows) {
  test::TempDir drive(fs::path("/dev/shm"));
  struct stat a {
  }, b{};
  ASSERT_EQ(::stat(drive.path().c_str(), &a), 0);
  ASSERT_EQ(::stat(tmp_.path().c_str(), &b), 0);
  if (a.st_dev == b.st_dev) GTEST_SKIP() << "/dev/shm is not a file system of its own here";

  const fs::path link = tmp_.path() / "mounted";
  fs::create_directory_symlink(drive.path(), link);
  const settings::LibraryFolder mounted = make_folder("mounted", link);
  settings_.folders.push_back(mounted);
  write_picture(drive.path() / "a.jpg", 250, 0, 0);
  write_picture(drive.path() / "sub" / "b.jpg", 0, 250, 0);
  write_picture(lib() / "c.jpg", 0, 0, 250);
  ASSERT_EQ(scan(mounted), IndexPhase::kDone);
  ASSERT_EQ(scan(), IndexPhase::kDone);
  ASSERT_EQ(count("SELECT COUNT(*) FROM files"), 3);

  // The path now leads to a real, empty folder on the temporary folder's file system, while the
  // rows were recorded with the drive mounted there. The scan ends with an error and both rows
  // stay.
  fs::remove(link);
  fs::create_directory(link);
  Result<IndexPhase> phase = scan(mounted);
  ASSERT_FALSE(phase);
  EXPECT_EQ(phase.error().kind(), AppError::Kind::kFolderUnavailable);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE folder_id = 'mounted'"), 2);

  // A subfolder recorded on another file system, found empty: its rows stay too.
  write_picture(lib() / "sub" / "d.jpg", 9, 9, 9);
  ASSERT_EQ(scan(), IndexPhase::kDone);
  // Records for "sub" a device other than the one it lies on. Once emptied, it looks like the
  // mount folder of a missing drive, which protects the rows below it, while the scan of the
  // library folder as a whole still ends with done.
  exec("INSERT INTO folder_devices (folder_id, path, device) VALUES ('lib', " + q(lib() / "sub") +
       ", 12345)");
  fs::remove(lib() / "sub" / "d.jpg");
  ASSERT_EQ(scan(), IndexPhase::kDone);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE name = 'd.jpg'"), 1);

  // The same emptied on its own file system: a folder emptied by the user, so its rows go.
  fs::remove(link);
  fs::create_directory_symlink(drive.path(), link);
  // With the drive back, the scan finds both files again. What is emptied next is then seen on the
  // same file system as at the last scan, and that difference alone turns protection into
  // retirement.
  ASSERT_EQ(scan(mounted), IndexPhase::kDone);
  fs::remove_all(drive.path() / "sub");
  fs::remove(drive.path() / "a.jpg");
  ASSERT_EQ(scan(mounted), IndexPhase::kDone);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE folder_id = 'mounted'"), 0);
}

// Unreadable folders need a user that permissions apply to: as root the scan runs in a child
// that drops to "nobody". No model or thread pool is used there: every row is up to date.
TEST_F(ScanTest, UnreadableFoldersProtectTheirRows) {
  write_picture(lib() / "locked" / "x.jpg", 250, 0, 0);
  write_picture(lib() / "y.jpg", 0, 250, 0);
  write_picture(lib() / "z.jpg", 0, 0, 250);
  ASSERT_EQ(scan(), IndexPhase::kDone);
  // Removed while the folder is still readable, to show that an unreadable subfolder does not stop
  // retirement elsewhere: z.jpg must go, while x.jpg stays because its folder could not be listed.
  fs::remove(lib() / "z.jpg");

  auto check = [&] {
    ::chmod((lib() / "locked").c_str(), 0);
    Result<IndexPhase> phase = scan();
    EXPECT_EQ(phase, IndexPhase::kDone);
    EXPECT_EQ(texts("SELECT name FROM files ORDER BY name"),
              (std::vector<std::string>{"x.jpg", "y.jpg"}));
    EXPECT_EQ(texts("SELECT name || ' ' || reason FROM skipped"),
              std::vector<std::string>{"locked inaccessible"});
    ::chmod(lib().c_str(), 0);
    // With the library folder itself unreadable the scan ends with an error and not with a skip,
    // and the two rows left by the scan before stay.
    phase = scan();
    ASSERT_FALSE(phase);
    EXPECT_EQ(phase.error().kind(), AppError::Kind::kFolderUnreadable);
    EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 2);
  };
  if (::geteuid() != 0) return check();
  // The child writes through the library connection it inherited; files it opens itself
  // (thumbnails, the folder) are reached with nobody's rights.
  ASSERT_EQ(::chown(lib().c_str(), 65534, 65534), 0);
  // Ownership goes to the user the child becomes, because changing a folder's mode in check()
  // takes its owner or root.
  ASSERT_EQ(::chown((lib() / "locked").c_str(), 65534, 65534), 0);
  ::chmod(tmp_.path().c_str(), 0755);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The group has to change first: once the user is no longer root, the process may not change
    // its group any more.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(2);
    check();
    ::_exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // Expectations that fail in the child are recorded in the child's memory and never reach this
  // process, so its exit code carries the result: 0 for passed, 1 for failed, 2 when the rights
  // could not be dropped.
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  ::chmod(lib().c_str(), 0755);
  ::chmod((lib() / "locked").c_str(), 0755);
}

TEST_F(ScanTest, PurgeDropsRetiredRowsAfterThirtyDays) {
  write_picture(lib() / "a.jpg", 250, 0, 0);
  write_picture(lib() / "b.jpg", 0, 250, 0);
  ASSERT_EQ(scan(), IndexPhase::kDone);
  fs::remove(lib() / "a.jpg");
  ASSERT_EQ(scan(), IndexPhase::kDone);
  // Puts the two retirements one millisecond apart, so that a single step of the clock later lands
  // one on each side of the limit.
  now_ += 1;
  fs::remove(lib() / "b.jpg");
  ASSERT_EQ(scan(), IndexPhase::kDone);
  const std::vector<std::string> thumbs = texts("SELECT thumb FROM retired_files ORDER BY id");
  ASSERT_EQ(thumbs.size(), 2u);

  now_ += kRetiredKeepMs;  // a is a millisecond older than 30 days, b exactly 30 days old
  ASSERT_EQ(scan(), IndexPhase::kDone);
  // A row goes when it is older than the limit and stays when it is exactly as old. The purge
  // deletes the thumbnail file along with the row.
  EXPECT_EQ(count("SELECT COUNT(*) FROM retired_files"), 1);
  EXPECT_FALSE(fs::exists(thumbs[0]));
  EXPECT_TRUE(fs::exists(thumbs[1]));
}

TEST_F(ScanTest, CancelAndPauseAtTheirPoints) {
  for (int i = 0; i < 3; ++i)
    write_picture(lib() / ("p" + std::to_string(i) + ".jpg"), 80 * i, 9, 9);
  bool paused = false;
  on_event_ = [&](const IndexProgress& p) {
    // The flag is needed because resuming reports indexing at 1 of 3 a second time; without it
    // that event would set the hold again and the scan would never get past the first file.
    if (p.phase == IndexPhase::kIndexing && p.done == 1 && !paused) {
      paused = true;
      index_->jobs().set_user_hold(true);
    } else if (p.phase == IndexPhase::kPaused) {
      index_->jobs().set_user_hold(false);
    } else if (p.phase == IndexPhase::kIndexing && p.done == 2) {
      index_->jobs().cancel_jobs(false);
    }
  };
  ASSERT_EQ(scan(), IndexPhase::kCanceled);
  EXPECT_EQ(events_, (std::vector<Event>{{IndexPhase::kScanning, 0, 0},
                                         {IndexPhase::kIndexing, 0, 3},
                                         {IndexPhase::kIndexing, 1, 3},
                                         {IndexPhase::kPaused, 1, 3},
                                         {IndexPhase::kIndexing, 1, 3},
                                         {IndexPhase::kIndexing, 2, 3},
                                         {IndexPhase::kCanceled, 2, 3}}));
  // Canceling keeps what is already stored: the two files reported as done have their rows, and
  // the third is left for a later scan.
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 2);

  // The next job clears the flag; the file left over is indexed then.
  on_event_ = nullptr;
  const std::string id = "lib";
  index_->enqueue(std::span(&id, 1));
  index_->jobs().next_job();
  ASSERT_EQ(scan(), IndexPhase::kDone);
  EXPECT_EQ(job_.added, 1u);
}

TEST_F(ScanTest, FolderLargerThanTheExtractionWindowIndexesWithinIt) {
  // 20 pictures; the 13th in the walk's order (in the second batch) is a copy of the first, so
  // it is reused although extraction may already have run ahead for it.
  constexpr int kFiles = 20;
  for (int i = 0; i < kFiles; ++i) {
    write_picture(lib() / ("p" + std::to_string(100 + i) + ".jpg"), 12 * i, 40, 9);
  }
  const WalkResult walk = walk_folder(lib(), {});
  ASSERT_EQ(walk.entries.size(), size_t{kFiles});
  // Positions are taken from a real walk, as the names alone do not fix the order. Overwriting a
  // file that exists leaves its name in place, so index 12 still falls in the second batch, which
  // covers indexes 8 to 15.
  fs::copy_file(walk.entries[0].path, walk.entries[12].path, fs::copy_options::overwrite_existing);
  // With one or two threads the window holds one batch of 8 files.
  for (int threads : {1, 2}) {
    SCOPED_TRACE(threads);
    // Starts the second thread count from an empty table; the rows of the first run would
    // otherwise make every file up to date, and nothing would pass through the window.
    exec("DELETE FROM files");
    size_t peak = 0;
    on_window_peak_ = [&](size_t files) { peak = files; };
    tbb::task_arena arena(threads);
    Result<IndexPhase> phase;
    arena.execute([&] { phase = scan(); });
    ASSERT_TRUE(phase);
    EXPECT_EQ(*phase, IndexPhase::kDone);
    // Nineteen of the twenty files are extracted and stored. The copy takes its work from the
    // first one, but still counts towards the total and has its own row, chunk and thumbnail.
    EXPECT_EQ(job_.added, uint64_t{kFiles - 1});
    EXPECT_EQ(job_.failed, 0u);
    EXPECT_EQ(events_.back(), (Event{IndexPhase::kDone, kFiles, kFiles}));
    EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE failed = 0"), kFiles);
    EXPECT_EQ(count("SELECT COUNT(*) FROM chunks"), kFiles);
    EXPECT_EQ(count("SELECT COUNT(DISTINCT thumb) FROM files"), kFiles);
    EXPECT_GE(peak, 1u);
    EXPECT_LE(peak, 8u);
  }
}

TEST_F(ScanTest, DocumentsAndTheirFullText) {
  // The engine stays loaded for the whole process, so the part that needs it absent runs only when
  // nothing has loaded it before. In that case r.pdf is indexed by the later scan too, which is
  // why no skipped entry may remain after it.
  if (!pdf::engine_loaded()) {
    std::ofstream(lib() / "r.pdf") << test::make_pdf({test::TestPage({"x"})});
    ASSERT_EQ(scan(), IndexPhase::kDone);
    EXPECT_EQ(texts("SELECT reason FROM skipped"), std::vector<std::string>{"needsPdfSupport"});
    pdf::load_engine({LUMETRA_RESOURCE_DIR});
  }
  ASSERT_TRUE(pdf::engine_loaded());
  std::ofstream(lib() / "report.final.pdf") << test::make_pdf({test::TestPage(
      {"The lighthouse keeper writes down the weather of every day in this book."})});
  ASSERT_EQ(scan(), IndexPhase::kDone);
  EXPECT_EQ(count("SELECT COUNT(*) FROM chunks_fts WHERE chunks_fts MATCH 'lighthouse'"), 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM skipped"), 0);
  // Files are stored as their extraction ends, so the report's rows need not come first.
  EXPECT_TRUE(index_->read_chunk_vectors([](const EmbeddingStore& s) {
    for (size_t row = 0; row < s.rows(); ++row) {
      if (s.text(row)) return true;
    }
    return false;
  }));
}

}  // namespace
// The data folder's ffmpeg as a script that hands every run to the distribution's ffmpeg, except
// that a sampling run first logs its arguments and waits for a line on a FIFO the test holds open:
// a video whose ffmpeg has gone quiet until release().
class StalledFfmpegScanTest : public ScanTest {
 protected:
  void SetUp() override {
    // Skipping here leaves SetUp before the base class has run, yet GoogleTest still calls
    // TearDown, so release() and the join there have to cope with a gate that was never opened and
    // a thread that was never started.
    if (!fs::exists(test::kSystemFfmpeg)) GTEST_SKIP() << "no ffmpeg to make a video with";
    ScanTest::SetUp();
    ASSERT_EQ(::mkfifo(gate().c_str(), 0600), 0);
    // Opened for reading and writing, so that the open does not wait for a partner and the FIFO
    // keeps a writer. A script that reads from it then blocks until a line comes, instead of
    // seeing the end of the input at once.
    gate_fd_ = UniqueFd(::open(gate().c_str(), O_RDWR | O_CLOEXEC));
    ASSERT_TRUE(gate_fd_);
    const fs::path dir = video::ffmpeg_dirs(data()).front();
    fs::create_directories(dir);
    // The version query is answered at once, and a run with -nostdin as its second argument passes
    // straight through. Any other run logs its arguments, waits for one line, and then becomes the
    // real ffmpeg through exec, so the process the scan started is the one that does the work.
    ASSERT_TRUE(test::write_script(dir / "ffmpeg",
                                   "[ \"$1\" = -version ] && exit 0\n"
                                   "if [ \"$2\" != -nostdin ]; then\n"
                                   "  echo \"$*\" >> '" +
                                       log().string() +
                                       "'\n"
                                       "  read -r line < '" +
                                       gate().string() +
                                       "'\n"
                                       "fi\n"
                                       "exec " +
                                       test::kSystemFfmpeg + " \"$@\"\n"));
    video::locate_ffmpeg(video::ffmpeg_dirs(data()));
    ASSERT_TRUE(video::ffmpeg_ready());
  }

  void TearDown() override {
    // Has to come before the join: a test that stopped early may have left the scan waiting for a
    // script that still waits at the gate. The located ffmpeg is cleared last, once no scan can be
    // using it.
    release();
    if (scanning_.joinable()) scanning_.join();
    video::locate_ffmpeg({});
  }

  fs::path gate() const { return tmp_.path() / "gate"; }
  fs::path log() const { return tmp_.path() / "sampling.log"; }

  // Gives an empty text while the log does not exist yet, so a test can poll it from the moment
  // the scan starts.
  std::string sampling_log() const {
    std::ifstream in(log());
    return {std::istreambuf_iterator<char>(in), {}};
  }

  // Lets every waiting and later sampling run go on.
  void release() {
    if (!gate_fd_) return;
    // Each sampling run takes one line, and lines not yet read stay in the FIFO for later runs.
    // The 64 bytes fit well within its buffer, so the write does not block even when nothing is
    // reading.
    const std::string lines(64, '\n');
    ASSERT_EQ(::write(gate_fd_.get(), lines.data(), lines.size()), ssize_t(lines.size()));
  }

  // A new file in the library folder named STEMn.EXT for the first n whose place in the walk's
  // order satisfies `fits`.
  fs::path name_in_walk(const std::string& stem, const std::string& ext,
                        const std::function<bool(size_t)>& fits) {
    // Tries names one by one: it creates the file, walks the folder, and keeps the file if its
    // place fits, or removes it. The one byte is a placeholder that the caller overwrites. Call it
    // after writing the files it is to be placed among, because each further name can shift the
    // order.
    for (int n = 0; n < 2000; ++n) {
      const fs::path path = lib() / (stem + std::to_string(n) + ext);
      std::ofstream(path).put('x');
      const WalkResult walk = walk_folder(lib(), {});
      for (size_t at = 0; at < walk.entries.size(); ++at) {
        if (walk.entries[at].path == path && fits(at)) return path;
      }
      fs::remove(path);
    }
    ADD_FAILURE() << "no name of " << stem << " lands where asked in the walk";
    return {};
  }

  // Starts the scan on a pool of four threads.
  void start_scan() {
    // The scan needs a thread of its own, as the test has to watch the database and open the gate
    // while the scan is stuck. phase_, job_ and events_ are written by that thread and may be read
    // after the join.
    scanning_ = std::thread([this] {
      tbb::task_arena arena(4);
      arena.execute([&] { phase_ = scan(); });
    });
  }

  int64_t pictures_stored() { return count("SELECT COUNT(*) FROM files WHERE kind = 'image'"); }

  UniqueFd gate_fd_;
  std::thread scanning_;
  Result<IndexPhase> phase_ = IndexPhase::kScanning;
};

// With the clip in first place, seven pictures fill its batch of eight and the other five make up
// the next one.
constexpr int kPicturesAfterVideo = 12;  // the video's batch and the next

TEST_F(StalledFfmpegScanTest, PicturesBehindAStalledVideoAreStoredWhileItWaits) {
  for (int i = 0; i < kPicturesAfterVideo; ++i) {
    write_picture(lib() / ("p" + std::to_string(i) + ".jpg"), 20 * i, 30, 9);
  }
  const fs::path clip = name_in_walk("clip", ".mp4", [](size_t at) { return at == 0; });
  ASSERT_TRUE(test::make_test_pattern(clip, 2));

  start_scan();
  // The clip's path in the log proves that its sampling run has reached the gate. All twelve
  // pictures then have to be stored while no row for the video exists, so neither its own batch
  // nor the next waits for it.
  ASSERT_TRUE(
      test::poll_until([&] { return sampling_log().find(clip.string()) != std::string::npos; }));
  ASSERT_TRUE(test::poll_until([&] { return pictures_stored() == kPicturesAfterVideo; }));
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE kind = 'video'"), 0);

  release();
  scanning_.join();
  ASSERT_EQ(phase_, IndexPhase::kDone);
  EXPECT_EQ(job_.added, uint64_t{kPicturesAfterVideo + 1});
  EXPECT_EQ(events_.back(),
            (Event{IndexPhase::kDone, kPicturesAfterVideo + 1, kPicturesAfterVideo + 1}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE failed = 0"), kPicturesAfterVideo + 1);
  EXPECT_GT(count("SELECT COUNT(*) FROM chunks JOIN files ON files.id = chunks.file_id "
                  "WHERE files.kind = 'video'"),
            0);
}

TEST_F(StalledFfmpegScanTest, ACopyOfAStalledVideoInALaterBatchStillTakesItsWork) {
  for (int i = 0; i < kPicturesAfterVideo; ++i) {
    write_picture(lib() / ("p" + std::to_string(i) + ".jpg"), 20 * i, 30, 9);
  }
  const fs::path clip = name_in_walk("clip", ".mp4", [](size_t at) { return at == 0; });
  ASSERT_TRUE(test::make_test_pattern(clip, 2));
  // Position 8 or later puts the copy in the batch after the clip's, so its fingerprint comes up
  // for reuse while the original is still unfinished.
  const fs::path copy = name_in_walk("copy", ".mp4", [](size_t at) { return at >= 8; });
  // name_in_walk has already created the file, so the copy has to be allowed to overwrite it.
  fs::copy_file(clip, copy, fs::copy_options::overwrite_existing);

  start_scan();
  // The rest of the video's batch is stored; the copy's reuse step waits for the video.
  ASSERT_TRUE(test::poll_until([&] { return pictures_stored() >= 7; }));
  release();
  scanning_.join();
  ASSERT_EQ(phase_, IndexPhase::kDone);
  EXPECT_EQ(job_.added, uint64_t{kPicturesAfterVideo + 1});  // the copy was reused, not stored
  // Twelve pictures, the clip and its copy make 14 rows, against 13 files added.
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE failed = 0"), kPicturesAfterVideo + 2);
  const std::vector<std::string> chunks = texts(
      "SELECT COUNT(*) FROM chunks JOIN files ON files.id = chunks.file_id "
      "WHERE files.kind = 'video' GROUP BY files.id");
  ASSERT_EQ(chunks.size(), 2u);
  // The query gives one number of chunks per video, and equal numbers show that the copy took over
  // all of the clip's chunks.
  EXPECT_EQ(chunks[0], chunks[1]);
}

}  // namespace lumetra::index::scan
