#include "faces/grouping_run.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <system_error>

#include "tests/support/library_rows.h"
#include "tests/support/temp_dir.h"

namespace lumetra::faces::group::run_test {
namespace {

using index::SearchIndex;
using index::StoreEntry;

constexpr size_t kDim = 64;
constexpr size_t kOwnAxes = 32;  // face id k (below 32) also has axis kOwnAxes + k to itself
constexpr int64_t kNow = 1'700'000'000'000;

// A stored face. Its vector has `a` on the axis `look` and the rest of a unit length on an axis of
// its own, in steps of 0.01: two faces of one look are as similar as a·a'.
struct Face {
  int64_t id = 0;
  size_t look = 0;
  float a = 1.0f;
  std::string state =
      "NULL, NULL, NULL, NULL, 0";  // person_id, assigned_by, suggested, score, grouped
  bool loaded = true;
  std::optional<int64_t> track = {};
  float x = 0, y = 0, w = 0.5f, h = 0.5f;
  float b = 0.0f;  // on the axis after `look`, taken from the rest of the unit length
};

index::store::QuantizedVector vector_of(const Face& f) {
  std::vector<int8_t> values(kDim, 0);
  values[f.look] = static_cast<int8_t>(std::lround(f.a * 100));
  if (f.b != 0.0f) values[f.look + 1] = static_cast<int8_t>(std::lround(f.b * 100));
  values[kOwnAxes + static_cast<size_t>(f.id)] =
      static_cast<int8_t>(std::lround(std::sqrt(1 - f.a * f.a - f.b * f.b) * 100));
  return {0.01f, std::move(values)};
}

// A library with People on, people Ann (1, named), 2 (unnamed) and Bob (3, named), one photo with
// the fingerprint "h1" and the given faces; the face store holds the faces marked loaded.
class Library {
 public:
  explicit Library(const std::vector<Face>& faces, bool people_on = true) {
    index_ = std::move(*SearchIndex::open(tmp_.path(), settings::Settings{}));
    EXPECT_TRUE(index_->set_active_face_tier(people_on));
    file_ = test::add_file_row(*index_, "f", tmp_.path() / "a.jpg", "image");
    std::string sql = "UPDATE files SET hash = 'h1' WHERE id = " + std::to_string(file_) +
                      "; INSERT INTO people (id, name, hidden, created_at) VALUES "
                      "(1, 'Ann', 0, 5), (2, NULL, 0, 5), (3, 'Bob', 0, 5);";
    std::vector<StoreEntry> entries;
    for (const Face& f : faces) {
      sql +=
          "INSERT INTO faces (id, file_id, x, y, w, h, score, quality, tier, embedding, "
          "track_id, person_id, assigned_by, suggested_id, suggested_score, grouped) VALUES (" +
          std::to_string(f.id) + ", " + std::to_string(file_) + ", " + std::to_string(f.x) + ", " +
          std::to_string(f.y) + ", " + std::to_string(f.w) + ", " + std::to_string(f.h) +
          ", 1, 0.5, 'compact', " + test::vector_literal(vector_of(f)) + ", " +
          (f.track ? std::to_string(*f.track) : "NULL") + ", " + f.state + ");";
      if (f.loaded) entries.push_back(StoreEntry{"image", vector_of(f), f.id, file_, false});
    }
    exec(sql);
    const int64_t files[] = {file_};
    if (people_on) index_->replace_face_vectors(files, index::kCompactTier, std::move(entries));
  }

  SearchIndex& index() { return *index_; }
  const std::filesystem::path& root() const { return tmp_.path(); }

  void exec(const std::string& sql) {
    index_->on_library(
        [&](index::db::Database& conn) { ASSERT_TRUE(conn.exec(sql.c_str())) << sql; });
  }
  int64_t count(const std::string& sql) { return test::query_count(*index_, sql); }
  int64_t total_changes() { return count("SELECT total_changes()"); }

  // "person_id, assigned_by, suggested_id, suggested_score, grouped" of a face, as text, the score
  // to five places.
  std::string state(int64_t face) {
    return index_->on_library([&](index::db::Database& conn) {
      auto st = conn.prepare(
          "SELECT quote(person_id) || ', ' || quote(assigned_by) || ', ' || quote(suggested_id) "
          "|| ', ' || quote(round(suggested_score, 5)) || ', ' || grouped FROM faces WHERE id = "
          "?1");
      EXPECT_TRUE(st && st->bind(1, face));
      return st && st->step().value_or(false) ? std::string(st->column_text(0)) : std::string();
    });
  }

 private:
  test::TempDir tmp_;
  std::unique_ptr<SearchIndex> index_;
  int64_t file_ = 0;
};

const std::string kAnnByUser = "1, 'user', NULL, NULL, 1";

void expect_stats(const Result<GroupingStats>& got, uint64_t assigned, uint64_t suggested,
                  uint64_t created) {
  ASSERT_TRUE(got) << got.error().source().value_or(got.error().message());
  EXPECT_EQ(got->assigned, assigned);
  EXPECT_EQ(got->suggested, suggested);
  EXPECT_EQ(got->created, created);
}

TEST(GroupingRunTest, PeopleOffAndAnEmptyLibrary) {
  Library off({{1, 0, 1.0f, kAnnByUser}, {2, 0}}, false);
  const int64_t before = off.total_changes();
  Result<GroupingStats> refused = run_grouping(off.index(), kNow);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), AppError::Kind::kPeopleOff);
  EXPECT_EQ(off.total_changes(), before);
  EXPECT_EQ(off.state(2), "NULL, NULL, NULL, NULL, 0");

  Library empty({});
  const int64_t start = empty.total_changes();
  expect_stats(run_grouping(empty.index(), kNow), 0, 0, 0);
  EXPECT_EQ(empty.total_changes(), start);
}

TEST(GroupingRunTest, FirstRunDecidesEverythingAndTheNextWritesNothing) {
  Library lib({
      {1, 0, 1.0f, kAnnByUser},
      {2, 0, 0.9f},                               // like Ann: put on her
      {3, 0, 0.5f},                               // fair: suggested for her
      {4, 0, 0.5f, "NULL, NULL, NULL, NULL, 0"},  // rejected for Ann
      {5, 1},
      {6, 1},
      {7, 1},                                            // a stranger three times: a new person
      {8, 2},                                            // alike nobody, new: marked handled only
      {9, 0, 0.9f, "NULL, NULL, NULL, NULL, 0", false},  // no vector: left alone
  });
  lib.exec("INSERT INTO face_rejections (face_id, person_id) VALUES (4, 1)");
  expect_stats(run_grouping(lib.index(), kNow), 1, 1, 1);
  EXPECT_EQ(lib.state(2), "1, 'auto', NULL, NULL, 1");
  EXPECT_EQ(lib.state(3), "NULL, NULL, 1, 0.5, 1");
  EXPECT_EQ(lib.state(4), "NULL, NULL, NULL, NULL, 1");
  EXPECT_EQ(lib.state(8), "NULL, NULL, NULL, NULL, 1");
  EXPECT_EQ(lib.state(9), "NULL, NULL, NULL, NULL, 0");
  const int64_t created = lib.count("SELECT max(id) FROM people");
  EXPECT_EQ(lib.count("SELECT created_at FROM people WHERE id = " + std::to_string(created)), kNow);
  for (int64_t face : {5, 6, 7}) {
    EXPECT_EQ(lib.state(face), std::to_string(created) + ", 'auto', NULL, NULL, 1");
  }
  EXPECT_EQ(lib.count("SELECT count(*) FROM person_refs WHERE person_id = 1"), 1);  // near copies
  EXPECT_EQ(
      lib.count("SELECT count(*) FROM person_refs WHERE person_id = " + std::to_string(created)),
      1);

  const int64_t before = lib.total_changes();
  expect_stats(run_grouping(lib.index(), kNow), 0, 0, 0);
  EXPECT_EQ(lib.total_changes(), before);
}

TEST(GroupingRunTest, ARunDecidesAgainstTheReferencesItsOwnWritePicks) {
  Face second{2, 0, 0.7f};  // 0.7 to Ann's face: put on her, then one of her references
  second.b = 0.7f;
  Face third{3, 0, 0.45f};  // 0.45 to Ann's face, only a suggestion; 0.91 to the second face
  third.b = 0.85f;
  Library lib({{1, 0, 1.0f, kAnnByUser}, second, third});
  expect_stats(run_grouping(lib.index(), kNow), 2, 1, 0);
  EXPECT_EQ(lib.state(2), "1, 'auto', NULL, NULL, 1");
  EXPECT_EQ(lib.state(3), "1, 'auto', NULL, NULL, 1");
  EXPECT_EQ(lib.count("SELECT count(*) FROM person_refs WHERE person_id = 1"), 2);

  const int64_t before = lib.total_changes();
  expect_stats(run_grouping(lib.index(), kNow), 0, 0, 0);
  EXPECT_EQ(lib.total_changes(), before);
}

TEST(GroupingRunTest, WritesOnlyOutcomesThatChangeTheFace) {
  struct Case {
    std::string name;
    Face face;
    std::string after;  // the face's state after the run
    uint64_t suggested;
  };
  // Face 2 scores 0.6 against Ann and 0.57 against Bob: Ann is suggested, as she leads too little.
  const std::vector<Case> cases = {
      {"the same suggestion within 0.00005: unchanged",
       {2, 0, 0.6f, "NULL, NULL, 1, 0.60005, 1"},
       "NULL, NULL, 1, 0.60005, 1",
       0},
      {"a score 0.001 away: written",
       {2, 0, 0.6f, "NULL, NULL, 1, 0.601, 1"},
       "NULL, NULL, 1, 0.6, 1",
       1},
      {"another person suggested before: written",
       {2, 0, 0.6f, "NULL, NULL, 3, 0.6, 1"},
       "NULL, NULL, 1, 0.6, 1",
       1},
      {"nothing on a face never grouped: marked grouped, not counted",
       {2, 5, 1.0f, "NULL, NULL, NULL, NULL, 0"},
       "NULL, NULL, NULL, NULL, 1",
       0},
      {"nothing on a grouped face with a stale suggestion: cleared, not counted",
       {2, 5, 1.0f, "NULL, NULL, 1, 0.6, 1"},
       "NULL, NULL, NULL, NULL, 1",
       0},
      {"nothing on a grouped face without a suggestion: unchanged",
       {2, 5, 1.0f, "NULL, NULL, NULL, NULL, 1"},
       "NULL, NULL, NULL, NULL, 1",
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Library lib({{1, 0, 1.0f, kAnnByUser}, {3, 0, 0.95f, "3, 'user', NULL, NULL, 1"}, c.face});
    lib.exec("INSERT INTO person_refs (person_id, face_id) VALUES (1, 1), (3, 3)");
    const int64_t before = lib.total_changes();
    expect_stats(run_grouping(lib.index(), kNow), 0, c.suggested, 0);
    EXPECT_EQ(lib.state(2), c.after);
    if (lib.state(2) == c.face.state) {
      EXPECT_EQ(lib.total_changes(), before);
    }
  }
}

// The scores a run keeps for the next belong to its library: the next run on it starts from
// them, a second library or the library loaded again (as after a restore) from none.
TEST(GroupingRunTest, KeptScoresStayWithTheirLibrary) {
  // Faces 3 (a suggestion for Ann) and 8 (alike nobody) stay on nobody: their scores are kept.
  const std::vector<Face> faces = {{1, 0, 1.0f, kAnnByUser}, {3, 0, 0.5f}, {8, 2}};
  auto first_kept = [](SearchIndex& index) {
    std::optional<std::vector<int64_t>> kept;
    GroupingHooks hooks;
    hooks.before_scoring = [&](const ScoreMemo& memo) {
      if (kept) return;
      kept.emplace();
      for (const auto& [id, face] : memo.faces) kept->push_back(id);
      std::sort(kept->begin(), kept->end());
    };
    EXPECT_TRUE(run_grouping(index, kNow, hooks));
    return kept.value_or(std::vector<int64_t>{-1});
  };
  const std::vector<int64_t> none;
  Library first(faces);
  first_kept(first.index());
  EXPECT_EQ(first_kept(first.index()), (std::vector<int64_t>{3, 8}));

  Library second(faces);
  EXPECT_EQ(first_kept(second.index()), none) << "a second library";
  ASSERT_TRUE(first.index().load_library(first.index().index_dir()));
  EXPECT_EQ(first_kept(first.index()), none) << "the library loaded again";
  EXPECT_EQ(first_kept(first.index()), (std::vector<int64_t>{3, 8}));
}

TEST(GroupingRunTest, ChangesMadeWhileTheRunComputesStand) {
  Library lib({{1, 0, 1.0f, kAnnByUser}, {2, 0, 0.9f}, {5, 1}, {6, 1}, {7, 1}});
  const int64_t sequence_before =
      lib.count("SELECT seq FROM sqlite_sequence WHERE name = 'people'");
  GroupingHooks hooks;
  hooks.after_compute = [&] {
    lib.exec("UPDATE faces SET person_id = 3, assigned_by = 'user' WHERE id IN (2, 5, 6, 7)");
  };
  expect_stats(run_grouping(lib.index(), kNow, hooks), 0, 0, 0);
  for (int64_t face : {2, 5, 6, 7}) EXPECT_EQ(lib.state(face), "3, 'user', NULL, NULL, 0");
  // The new person was inserted and deleted again.
  EXPECT_EQ(lib.count("SELECT seq FROM sqlite_sequence WHERE name = 'people'"),
            sequence_before + 1);
  EXPECT_EQ(lib.count("SELECT count(*) FROM people"), 3);
}

TEST(GroupingRunTest, RescuedNamesComeBackBeforeAnythingElse) {
  // Face 1's box (0, 0, 0.5, 0.25) overlaps the rescued box (0, 0, 0.5, 0.5) by exactly 0.5.
  Face half{1, 1};
  half.h = 0.25f;
  Face other{2, 2};
  other.x = 0.5f;
  std::vector<Face> faces = {half, other, {5, 3}, {6, 3}, {7, 3}};
  for (size_t i = 2; i < faces.size(); ++i) faces[i].y = 0.5f;  // below every rescued box
  Library lib(faces);
  lib.exec(
      "UPDATE people SET hidden = 0 WHERE id = 1;"
      "INSERT INTO rescued_faces (rowid, name, hidden, hash, x, y, w, h) VALUES "
      "(10, 'ann', 1, 'h1', 0, 0, 0.5, 0.5),"    // Ann, in other letter case
      "(11, 'Cy', 0, 'h1', 0, 0, 0.5, 0.5),"     // the same box: face 1 is taken by then
      "(12, 'Dee', 1, 'h2', 0, 0, 0.5, 0.5),"    // a file not found again yet
      "(13, 'Eve', 1, 'h1', 0.5, 0, 0.5, 0.5);"  // a new person, hidden as rescued
      // Grouping's own new people cannot be written: the run fails after the rescued step.
      "CREATE TRIGGER no_unnamed BEFORE INSERT ON people WHEN new.name IS NULL "
      "BEGIN SELECT RAISE(ABORT, 'refused'); END;");
  Result<GroupingStats> failed = run_grouping(lib.index(), kNow);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), AppError::Kind::kDatabase);
  EXPECT_EQ(lib.index().problem(), index::IndexProblem::kNone);

  EXPECT_EQ(lib.state(1), kAnnByUser);
  EXPECT_EQ(lib.count("SELECT hidden FROM people WHERE id = 1"), 0);
  const int64_t eve = lib.count("SELECT id FROM people WHERE name = 'Eve'");
  EXPECT_EQ(lib.state(2), std::to_string(eve) + ", 'user', NULL, NULL, 1");
  EXPECT_EQ(lib.count("SELECT hidden FROM people WHERE name = 'Eve'"), 1);
  EXPECT_EQ(lib.count("SELECT created_at FROM people WHERE name = 'Eve'"), kNow);
  EXPECT_EQ(lib.count("SELECT count(*) FROM people WHERE name = 'Cy'"), 0);
  EXPECT_EQ(lib.count("SELECT group_concat(rowid) = '11,12' FROM rescued_faces"), 1);
  for (int64_t face : {5, 6, 7}) EXPECT_EQ(lib.state(face), "NULL, NULL, NULL, NULL, 0");
}

TEST(GroupingRunTest, DamagedDatabaseDuringTheLoadChangesNothing) {
  test::TempDir tmp;
  int64_t page_size = 0;
  int64_t page = 0;
  std::filesystem::path db_path;
  std::string before;
  {
    Library lib({{1, 0, 1.0f, kAnnByUser}, {2, 0, 0.9f}, {5, 1}, {6, 1}, {7, 1}});
    page_size = lib.count("PRAGMA page_size");
    page = lib.count("SELECT rootpage FROM sqlite_master WHERE name = 'face_rejections'");
    for (int64_t face : {1, 2, 5, 6, 7}) before += lib.state(face) + ";";
    lib.exec("PRAGMA wal_checkpoint(TRUNCATE)");
    std::filesystem::copy(lib.root() / "index", tmp.path() / "index",
                          std::filesystem::copy_options::recursive);
  }
  {
    std::fstream db(tmp.path() / "index" / "lumetra.db",
                    std::ios::in | std::ios::out | std::ios::binary);
    db.seekp((page - 1) * page_size);
    db << std::string(static_cast<size_t>(page_size), '\xff');
    ASSERT_TRUE(db.good());
  }
  std::unique_ptr<SearchIndex> index = std::move(*SearchIndex::open(tmp.path(), {}));
  ASSERT_TRUE(index->set_active_face_tier(true));
  ASSERT_EQ(index->problem(), index::IndexProblem::kNone);
  const int64_t changes = test::query_count(*index, "SELECT total_changes()");

  Result<GroupingStats> got = run_grouping(*index, kNow);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().kind(), AppError::Kind::kDatabase);
  EXPECT_EQ(index->problem(), index::IndexProblem::kDamaged);
  EXPECT_EQ(test::query_count(*index, "SELECT total_changes()"), changes);
}

TEST(GroupingRunTest, ARunThatThrowsMidwayDoesNotBlockTheNext) {
  Library lib({{1, 0, 1.0f, kAnnByUser}, {2, 0, 0.9f}});
  GroupingHooks throwing;
  throwing.after_compute = [] { throw std::runtime_error("abandoned"); };
  EXPECT_THROW((void)run_grouping(lib.index(), kNow, throwing), std::runtime_error);
  EXPECT_EQ(lib.state(2), "NULL, NULL, NULL, NULL, 0");
  expect_stats(run_grouping(lib.index(), kNow), 1, 0, 0);
}

// A run that fails inside a step, out of memory or otherwise, returns the error and leaves the
// locks it ran under usable: the next run decides as if the failed one had never started.
TEST(GroupingRunTest, AFailureInsideAStepIsAnErrorAndTheNextRunWorks) {
  struct Case {
    std::string name;
    std::function<void()> fail;
    std::string message;
  };
  const std::vector<Case> cases = {
      {"out of memory", [] { throw std::bad_alloc(); },
       AppError::io(std::make_error_code(std::errc::not_enough_memory)).message()},
      {"another exception", [] { throw std::length_error("too long"); },
       AppError::io("too long").message()},
  };
  for (const Case& c : cases) {
    for (const std::string_view step : {"scoring", "expansion", "label propagation"}) {
      SCOPED_TRACE(c.name + " in " + std::string(step));
      Library lib({{1, 0, 1.0f, kAnnByUser}, {2, 0, 0.9f}, {5, 1}, {6, 1}, {7, 1}});
      GroupingHooks failing;
      failing.step_done = [&](std::string_view done) {
        if (done == step) c.fail();
      };
      Result<GroupingStats> got = run_grouping(lib.index(), kNow, failing);
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().kind(), AppError::Kind::kIo);
      EXPECT_EQ(got.error().message(), c.message);
      for (int64_t face : {2, 5}) EXPECT_EQ(lib.state(face), "NULL, NULL, NULL, NULL, 0");
      expect_stats(run_grouping(lib.index(), kNow), 1, 0, 1);
    }
  }
}

}  // namespace
}  // namespace lumetra::faces::group::run_test
