/*
 * Checks that the kept folder tallies and the issue list answer exactly as plain scans over the
 * tables do. The fixture writes a library whose contents follow from a file number, so every run
 * has the same rows. Each test changes that library, or damages its tallies and opens it again,
 * and calls expect_same_answers after each step. That method turns both sides into text and
 * compares them, so a difference in a count, a time or an order shows up as a readable line.
 */
#include "library/db_folders.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "library/db_files.h"
#include "library/db_schema.h"
#include "library/search_index.h"
#include "settings/settings.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index {
namespace {

// The counts and the health list as they were computed before the tallies: every statement over
// every row of `files`, `faces` and `skipped`, the list sorted in a subquery.
constexpr const char* kScanFileCounts =
    "SELECT folder_id, SUM(failed = 0), SUM(failed), MAX(indexed_at) FROM files GROUP BY folder_id";
// The join gives one row per face, so each sum counts faces, not files. A folder without faces
// gives no row and keeps the default zeros.
constexpr const char* kScanFaceCounts =
    "SELECT f.folder_id, SUM(f.kind != 'video'), SUM(f.kind = 'video') FROM faces fa JOIN files f "
    "ON f.id = fa.file_id GROUP BY f.folder_id";
constexpr const char* kScanModelCounts =
    "SELECT folder_id, model, detail, COUNT(*) FROM files WHERE failed = 0 "
    "GROUP BY folder_id, model, detail ORDER BY COUNT(*) DESC";
// The columns stand in the order of kListIssues, so both sides can be written out alike. There is
// no LIMIT here; scanned_issues cuts the list itself.
constexpr const char* kScanIssues =
    "SELECT * FROM (SELECT id, folder_id, path, name, COALESCE(fail_reason, 'unreadable') AS "
    "reason, indexed_at AS at FROM files WHERE failed = 1 AND (name LIKE ?1 ESCAPE '\\' OR path "
    "LIKE ?1 ESCAPE '\\') UNION ALL SELECT NULL, folder_id, path, name, reason, seen_at FROM "
    "skipped WHERE name LIKE ?1 ESCAPE '\\' OR path LIKE ?1 ESCAPE '\\') ORDER BY at DESC, path";

// The scan's side of the model and detail filter: an exact, case-sensitive match with one of the
// texts the settings know.
template <typename E>
bool known(std::string_view text) {
  for (std::string_view name : settings::EnumTexts<E>::kTexts) {
    if (name == text) return true;
  }
  return false;
}

// Every folder's counts as one line of text per folder, from either side.
std::string describe(const std::map<std::string, db::FolderCounts>& folders) {
  // The map iterates in folder id order, so equal counts always give equal text. Models are
  // written in list order, which makes a wrong order fail as well as a wrong number.
  std::string out;
  for (const auto& [id, c] : folders) {
    out += id + ": " + std::to_string(c.indexed) + " indexed, " + std::to_string(c.failed) +
           " failed, " + std::to_string(c.skipped) + " skipped, last " +
           (c.last_indexed_at ? std::to_string(*c.last_indexed_at) : "none") + ", faces " +
           std::to_string(c.faces) + "/" + std::to_string(c.video_faces) + ", models";
    for (const db::FolderModelCount& m : c.models) {
      out += " " + m.variant + "/" + m.detail + "=" + std::to_string(m.files);
    }
    out += "\n";
  }
  return out;
}

// Builds the expected map in the same order as folder_counts: files, faces and skipped rows create
// entries, then models are added to those that exist.
std::map<std::string, db::FolderCounts> scanned_counts(db::Database& conn) {
  std::map<std::string, db::FolderCounts> folders;
  db::Statement files = *conn.prepare(kScanFileCounts);
  while (*files.step()) {
    db::FolderCounts& c = folders[std::string(files.column_text(0))];
    c.indexed = static_cast<uint64_t>(files.column_int64(1));
    c.failed = static_cast<uint64_t>(files.column_int64(2));
    // Needs no null check: a group exists only where the folder has at least one file row.
    c.last_indexed_at = files.column_int64(3);
  }
  db::Statement faces = *conn.prepare(kScanFaceCounts);
  while (*faces.step()) {
    db::FolderCounts& c = folders[std::string(faces.column_text(0))];
    c.faces = static_cast<uint64_t>(faces.column_int64(1));
    c.video_faces = static_cast<uint64_t>(faces.column_int64(2));
  }
  // Uses the production statement, since that one already counts the `skipped` rows themselves and
  // no tally.
  db::Statement skipped = *conn.prepare(db::kSkippedCounts);
  while (*skipped.step()) {
    folders[std::string(skipped.column_text(0))].skipped =
        static_cast<uint64_t>(skipped.column_int64(1));
  }
  db::Statement models = *conn.prepare(kScanModelCounts);
  while (*models.step()) {
    auto entry = folders.find(std::string(models.column_text(0)));
    if (entry == folders.end() || models.is_null(1) || models.is_null(2) ||
        !known<settings::ModelVariant>(models.column_text(1)) ||
        !known<settings::ImageDetail>(models.column_text(2))) {
      continue;
    }
    entry->second.models.push_back({std::string(models.column_text(1)),
                                    std::string(models.column_text(2)),
                                    static_cast<uint64_t>(models.column_int64(3))});
  }
  return folders;
}

// Writes id, folder, path, name, reason and time with single spaces, and "-" for a missing id.
// scanned_issues builds its lines the same way, and the two must change together.
std::string describe(const db::IssueRow& row) {
  return (row.file_id ? std::to_string(*row.file_id) : "-") + " " + row.folder_id + " " + row.path +
         " " + row.name + " " + row.reason + " " + std::to_string(row.attempted_at);
}

std::vector<std::string> scanned_issues(db::Database& conn, const std::string& pattern,
                                        size_t limit) {
  std::vector<std::string> rows;
  db::Statement st = *conn.prepare(kScanIssues);
  EXPECT_TRUE(st.bind(1, std::string_view(pattern)));
  // The size is tested before the step, so a limit of 5 stops after five rows; SIZE_MAX reads them
  // all.
  while (rows.size() < limit && *st.step()) {
    std::string line = st.is_null(0) ? "-" : std::to_string(st.column_int64(0));
    // Columns 1 to 4 are the folder id, path, name and reason.
    for (int col = 1; col <= 4; ++col) line += " " + std::string(st.column_text(col));
    rows.push_back(line + " " + std::to_string(st.column_int64(5)));
  }
  return rows;
}

// A library of four folders written by the library's own writers: images and videos, failed
// files with and without a reason, three models and two details (and a file of neither), faces
// on every third file and skipped entries.
class FolderCountsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto index = SearchIndex::open(tmp_.path(), settings::Settings{});
    ASSERT_TRUE(index);
    index_ = std::move(*index);
    on_db([&](db::Database& conn) {
      // The remainder by 4 spreads the files evenly, 60 to each of folder-0 to folder-3.
      for (int i = 0; i < 240; ++i) write(conn, i, "folder-" + std::to_string(i % 4), "");
      const std::vector<db::SkippedRow> skipped = {{"/p/folder-1/a.txt", "a.txt", "unsupported"},
                                                   {"/p/folder-1/b.txt", "b.txt", "locked"}};
      ASSERT_TRUE(db::replace_skipped_rows(conn, "folder-1", skipped, 5000));
      // Passes only the first entry. No file is written to folder-9, so it has to appear in the
      // counts through its skipped row alone.
      ASSERT_TRUE(db::replace_skipped_rows(conn, "folder-9", {skipped.data(), 1}, 5000));
    });
  }

  // Stores file `i` (its kind, failure and model follow from `i`; `variant` changes the mix).
  static void write(db::Database& conn, int i, const std::string& folder,
                    const std::string& variant) {
    static const char* const kModels[] = {"compact", "balanced", "precise", ""};
    db::FileRowValues row;
    row.folder_id = folder;
    // The path depends only on the folder and `i`, so writing the same pair again names the same
    // file. File 9 in folder-1 is /p/folder-1/sub-2/f9.jpg, and the tests spell out such paths by
    // hand.
    row.path = "/p/" + folder + "/sub-" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".jpg";
    row.name = "f" + std::to_string(i) + ".jpg";
    // Every fifth file is a video despite its .jpg name; the counts go by `kind`.
    row.kind = i % 5 == 0 ? "video" : "image";
    row.size = 100 + i;
    row.modified = 1000 + i;
    // The length of `variant` shifts which files fail. With "again" (5), file 72 fails, since 77
    // is a multiple of 11, while file 99 does not, since 104 leaves 5.
    row.failed = (i + variant.size()) % 11 == 0;
    // A failed file with an odd number stays without a reason, so the "unreadable" fallback is
    // covered too.
    if (row.failed && i % 2 == 0) row.fail_reason = "locked";
    // Files 101 apart share a time: 1 and 102 both get 2037. Such ties test the ordering by path.
    row.indexed_at = 2000 + (i * 37) % 101;  // equal times on several rows
    // Divides by 4 first because the folder already follows from `i % 4`; using `i` directly would
    // give all of a folder's files the same model.
    row.model = kModels[(i / 4 + variant.size()) % 4];
    row.detail = i % 3 == 0 ? "high" : "standard";
    row.hash = "hash-" + std::to_string(i);
    ASSERT_TRUE(db::write_file(conn, row, {}));
    // The face is inserted with plain SQL, so the tallies have to notice it through the face
    // trigger. The id is looked up by path, which contains no quote that could end the SQL text
    // early.
    if (i % 3 == 0) {
      ASSERT_TRUE(conn.exec(("INSERT INTO faces (file_id, x, y, w, h, score, quality, tier, "
                             "embedding) SELECT id, 0, 0, 1, 1, 1, 1, 'compact', x'' FROM files "
                             "WHERE path = '" +
                             row.path + "'")
                                .c_str()));
    }
  }

  // Needs an open `index_`; a test that resets it must open it again before the next call.
  template <typename F>
  void on_db(F&& f) {
    index_->on_library([&](db::Database& conn) { f(conn); });
  }

  // The kept counts and the health list answer as the full scans do.
  void expect_same_answers(const std::string& step) {
    // Adds the step's name to every failure below, since one test calls this several times.
    SCOPED_TRACE(step);
    on_db([&](db::Database& conn) {
      Result<std::map<std::string, db::FolderCounts>> counts = db::folder_counts(conn);
      ASSERT_TRUE(counts);
      EXPECT_EQ(describe(*counts), describe(scanned_counts(conn)));
      // "%%" matches every issue, "%sub-3%" can match only by path, "%f1%" matches many names, and
      // "%nothing%" checks the empty list with a total of 0.
      for (const char* pattern : {"%%", "%sub-3%", "%f1%", "%nothing%"}) {
        // 5 cuts a longer list short; 500 is more than the issues these tests create, so it lists
        // them all.
        for (int64_t limit : {5, 500}) {
          Result<db::IssueList> issues = db::list_issues(conn, pattern, limit);
          ASSERT_TRUE(issues);
          std::vector<std::string> rows;
          for (const db::IssueRow& row : issues->rows) rows.push_back(describe(row));
          const std::vector<std::string> all = scanned_issues(conn, pattern, SIZE_MAX);
          // Compared with the unlimited scan even when the limit is 5, because the total must not
          // depend on the limit.
          EXPECT_EQ(issues->total, all.size()) << pattern;
          EXPECT_EQ(rows, scanned_issues(conn, pattern, limit)) << pattern << " " << limit;
        }
      }
    });
  }

  // Declared before `index_` and so destroyed after it: the index is closed before its directory
  // goes away.
  test::TempDir tmp_;
  std::unique_ptr<SearchIndex> index_;
};

TEST_F(FolderCountsTest, KeptCountsAnswerAsTheFullScansThroughEveryChange) {
  expect_same_answers("written");

  on_db([&](db::Database& conn) {
    // Stored again with other failures and models, and one file turned into a video.
    for (int i = 0; i < 240; i += 9) write(conn, i, "folder-" + std::to_string(i % 4), "again");
    // File 3 is an image with a face, so its face must move from the image count to the video
    // count although no `faces` row changes.
    ASSERT_TRUE(conn.exec("UPDATE files SET kind = 'video' WHERE name = 'f3.jpg'"));
  });
  expect_same_answers("rewritten");

  on_db([&](db::Database& conn) {
    // One file from each folder, so every folder's tallies have to shrink.
    const std::vector<std::string> gone = {"/p/folder-0/sub-0/f0.jpg", "/p/folder-1/sub-2/f9.jpg",
                                           "/p/folder-2/sub-6/f6.jpg", "/p/folder-3/sub-4/f11.jpg"};
    ASSERT_TRUE(db::retire_paths(conn, gone, 9000));
    ASSERT_TRUE(db::move_paths_to_folder(
        conn, std::vector<std::string>{"/p/folder-2/sub-3/f10.jpg"}, "folder-1"));
    // File 12 is an image and file 15 a video, each with a face, so both face counts go down
    // without a file being deleted.
    ASSERT_TRUE(
        conn.exec("DELETE FROM faces WHERE file_id IN (SELECT id FROM files WHERE "
                  "name IN ('f12.jpg', 'f15.jpg'))"));
  });
  expect_same_answers("retired, moved, faces removed");

  on_db([&](db::Database& conn) {
    // A retired file comes back with its faces at a new path.
    Result<db::Statement> st = conn.prepare("SELECT MIN(id) FROM retired_files");
    // MIN gives a row even for an empty table, so this proves that the query ran; the id comes
    // from the files retired in the step before.
    ASSERT_TRUE(st && *st->step());
    db::ReuseTarget target{"folder-3", "/p/folder-3/back.jpg", "back.jpg", 1, 1, 9500, "h"};
    ASSERT_TRUE(db::take_over(conn, db::ReuseSource::kRetired, st->column_int64(0), target));
    // folder-2 has to merge into the tallies of folder-0, while folder-1 has to vanish along with
    // its skipped rows.
    ASSERT_TRUE(db::hand_over_folder_rows(conn, "folder-2", "folder-0"));
    ASSERT_TRUE(db::delete_folder_rows(conn, "folder-1"));
  });
  expect_same_answers("taken over, handed over, folder deleted");
}

// A library from before the tallies gets them counted from its rows when it opens.
// A restored library arrives with its triggers dropped and its tallies as the archive held
// them: the next open puts the triggers back and counts the tallies again.
TEST_F(FolderCountsTest, ALibraryWithoutItsTallyTriggersIsCountedAgainWhenOpened) {
  on_db([&](db::Database& conn) {
    ASSERT_TRUE(conn.exec(
        "DROP TRIGGER folder_tallies_file_insert; DROP TRIGGER folder_tallies_face_delete; "
        "UPDATE folder_tallies SET files = files + 1000, faces = 7"));
    // Written while the insert trigger is missing, so the tallies do not learn of these ten files.
    // Together with the 1000 added above, only a fresh count from the rows can give the right
    // answer.
    for (int i = 300; i < 310; ++i) write(conn, i, "folder-5", "");
  });
  // Lets go of the first index before the same directory is opened a second time.
  index_.reset();
  auto index = SearchIndex::open(tmp_.path(), settings::Settings{});
  ASSERT_TRUE(index);
  index_ = std::move(*index);
  expect_same_answers("reopened");
  // Inserting files and deleting faces uses exactly the two triggers dropped above, which shows
  // that they are back and counting.
  on_db([&](db::Database& conn) {
    for (int i = 310; i < 320; ++i) write(conn, i, "folder-5", "");
    ASSERT_TRUE(conn.exec("DELETE FROM faces WHERE id IN (SELECT id FROM faces LIMIT 3)"));
  });
  expect_same_answers("written after the reopen");
}

TEST_F(FolderCountsTest, AnOlderLibraryCountsItsTalliesWhenOpened) {
  on_db([&](db::Database& conn) {
    // Takes away the tallies, their six triggers and three indexes and sets the version to 13, so
    // that opening has to migrate the library and count the rows already there.
    ASSERT_TRUE(conn.exec(
        "DROP TRIGGER folder_tallies_file_insert; DROP TRIGGER folder_tallies_file_delete; "
        "DROP TRIGGER folder_tallies_file_update; DROP TRIGGER folder_tallies_face_insert; "
        "DROP TRIGGER folder_tallies_face_delete; DROP TRIGGER folder_tallies_face_update; "
        "DROP TABLE folder_tallies; DROP INDEX files_folder_indexed; "
        "DROP INDEX files_failed_issues; DROP INDEX skipped_seen; PRAGMA user_version = 13"));
  });
  index_.reset();
  auto index = SearchIndex::open(tmp_.path(), settings::Settings{});
  ASSERT_TRUE(index);
  index_ = std::move(*index);
  on_db([&](db::Database& conn) {
    Result<db::Statement> st = conn.prepare("PRAGMA user_version");
    ASSERT_TRUE(st && *st->step());
    // Shows that the migration ran to its end, before the counts are compared.
    EXPECT_EQ(st->column_int64(0), db::kSchemaVersion);
  });
  expect_same_answers("migrated");
  // New files in a new folder and a deleted folder check that the recreated triggers follow
  // changes in both directions.
  on_db([&](db::Database& conn) {
    for (int i = 240; i < 260; ++i) write(conn, i, "folder-5", "");
    ASSERT_TRUE(db::delete_folder_rows(conn, "folder-2"));
  });
  expect_same_answers("written after the migration");
}

}  // namespace
}  // namespace lumetra::index
