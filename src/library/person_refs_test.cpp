/*
 * Checks how reference faces are chosen, ordered and stored, through
 * SearchIndex::rebuild_person_refs and people::write_person_refs. Each case describes its faces,
 * some SQL to run first and one call; a fresh RefsLibrary turns the faces into database rows and
 * face store entries. After the call the test compares the whole person_refs table with the
 * expected rows, also when the call fails, so that rows which should have survived are checked
 * too. Vectors on chosen axes make the similarities predictable.
 */
#include "library/person_refs.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>

#include "library/search_index.h"
#include "tests/support/library_rows.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index::person_refs_test {
namespace {

// A vector along axis `k` of 32: dissimilar to every other axis.
store::QuantizedVector axis(size_t k) {
  std::vector<float> v(32, 0.0f);
  v[k] = 1.0f;
  return store::quantize(v);
}

// Two vectors on axis 0 whose similarity is `s` exactly in single precision: 2 × 0.5 × s.
store::QuantizedVector on_axis_0() {
  // The integers and the scale are set by hand instead of through store::quantize, so no rounding
  // can shift a similarity that has to fall exactly on the limit.
  std::vector<int8_t> values(32, 0);
  values[0] = 2;
  return {0.5f, std::move(values)};
}
store::QuantizedVector scaled(float s) {
  std::vector<int8_t> values(32, 0);
  values[0] = 1;
  return {s, std::move(values)};
}

// The cases fill this by position, so the order of the fields matters. A bare {1} is a loaded,
// compact, automatic face of person 1 with quality 0.5 on axis 0.
struct RefFace {
  int64_t id = 0;
  int64_t person = 1;
  float quality = 0.5f;
  bool user = false;
  store::QuantizedVector vector = axis(0);
  bool loaded = true;    // its vector is in the face store
  bool compact = true;   // of the compact tier (else "other")
  bool has_file = true;  // else a face of a retired file
};

using Refs = std::map<int64_t, std::vector<int64_t>>;  // person → face ids in insertion order

// A library with People on, people 1, 2 and 3, one files row and the case's faces; the face store
// holds exactly the vectors of the faces marked loaded, in the order of the faces.
class RefsLibrary {
 public:
  // The people and the file come before the faces that refer to them. An unloaded face still has
  // its embedding in the database; it is missing only from the face store.
  explicit RefsLibrary(const std::vector<RefFace>& faces) {
    auto opened = SearchIndex::open(tmp_.path(), settings::Settings{});
    EXPECT_TRUE(opened);
    index_ = std::move(*opened);
    // rebuild_person_refs refuses to run without the face tier, so it is on from the start and the
    // cases about People off switch it off themselves.
    EXPECT_TRUE(index_->set_active_face_tier(true));
    const int64_t file = test::add_file_row(*index_, "f", tmp_.path() / "a.jpg", "image");
    std::string sql =
        "INSERT INTO people (id, name, created_at) VALUES (1, 'Ann', 0), (2, NULL, 0), "
        "(3, 'Cy', 0);";
    std::vector<StoreEntry> entries;
    for (const RefFace& f : faces) {
      sql +=
          "INSERT INTO faces (id, file_id, x, y, w, h, score, quality, tier, embedding, "
          "person_id, assigned_by) VALUES (" +
          std::to_string(f.id) + ", " + (f.has_file ? std::to_string(file) : "NULL") +
          ", 0, 0, 1, 1, 1, " + std::to_string(f.quality) + ", '" +
          (f.compact ? "compact" : "other") + "', " + test::vector_literal(f.vector) + ", " +
          std::to_string(f.person) + ", " + (f.user ? "'user'" : "'auto'") + ");";
      // Entries keep the order of the faces, not of their ids. The case with equal keys relies on
      // this.
      if (f.loaded) entries.push_back(StoreEntry{"image", f.vector, f.id, file, false});
    }
    index_->on_library([&](db::Database& conn) { ASSERT_TRUE(conn.exec(sql.c_str())); });
    const int64_t files[] = {file};
    index_->replace_face_vectors(files, kCompactTier, std::move(entries));
  }

  SearchIndex& index() { return *index_; }

  void exec(const std::string& sql) {
    index_->on_library([&](db::Database& conn) { ASSERT_TRUE(conn.exec(sql.c_str())) << sql; });
  }

  // Ordering by rowid shows the order of insertion within one person. The map sorts by person id,
  // so the order in which people were written is not compared.
  Refs stored() {
    return index_->on_library([](db::Database& conn) {
      Refs refs;
      Result<db::Statement> st =
          conn.prepare("SELECT person_id, face_id FROM person_refs ORDER BY rowid");
      EXPECT_TRUE(st);
      // A step that fails ends the loop just as the last row does.
      while (st && st->step().value_or(false)) {
        refs[st->column_int64(0)].push_back(st->column_int64(1));
      }
      return refs;
    });
  }

 private:
  test::TempDir tmp_;
  std::unique_ptr<SearchIndex> index_;
};

// Face first + i lies on axis i with quality (i + 1) / 100, so later faces have higher keys. The
// count may not exceed 32, the length of an axis vector.
std::vector<RefFace> dissimilar(int64_t first, int64_t count, int64_t person) {
  std::vector<RefFace> faces;
  for (int64_t i = 0; i < count; ++i) {
    faces.push_back(
        {first + i, person, static_cast<float>(i + 1) / 100, false, axis(static_cast<size_t>(i))});
  }
  return faces;
}

// Without an error the call must succeed. The expected rows are compared in both cases.
struct Case {
  std::string name;
  std::vector<RefFace> faces;
  std::string before;  // SQL run before the call
  std::function<Result<void>(SearchIndex&)> call;
  Refs expected;
  std::optional<AppError::Kind> error = {};
  std::string message = {};  // the error's text, when it matters
};

// Takes a vector so that the cases can pass a braced list; it outlives the call that views it as a
// span.
Result<void> rebuild(SearchIndex& index, std::vector<int64_t> people) {
  return index.rebuild_person_refs(people);
}

TEST(PersonRefsTest, ChoosesAndStoresReferenceFaces) {
  // A row that is there beforehand shows whether a call replaced the person's references or left
  // them alone.
  const std::string stale = "INSERT INTO person_refs (person_id, face_id) VALUES (1, 1);";
  // Keys run from 0.01 for face 1 to 0.20 for face 20, so the twelve highest are those of faces 20
  // down to 9.
  std::vector<RefFace> twenty = dissimilar(1, 20, 1);
  // Faces are taken from the highest key down, and one too similar to a face already kept is
  // dropped. With keys 0.4 and 0.6, face 2 goes first; at similarity 0.85 face 1 falls away, at
  // 0.849 it follows as second. A user's face of quality 0.2 has the key 1.2, so it beats 0.9 on
  // the same axis, and the face of 0.8 on another axis stays.
  const std::vector<Case> cases = {
      {"faces without a loaded vector leave no rows",
       {{1, 1, 0.9f, true, axis(0), false}, {2, 1, 0.5f, false, axis(1), false}},
       stale,
       [](SearchIndex& i) { return rebuild(i, {1}); },
       {}},
      {"faces of another tier or without a file leave no rows",
       {{1, 1, 0.9f, false, axis(0), true, false}, {2, 1, 0.5f, false, axis(1), true, true, false}},
       stale,
       [](SearchIndex& i) { return rebuild(i, {1}); },
       {}},
      {"a person id that names nobody reads and writes nothing",
       {{1}},
       stale,
       [](SearchIndex& i) { return rebuild(i, {99}); },
       {{1, {1}}}},
      {"twenty dissimilar faces keep the twelve with the highest keys",
       twenty,
       "",
       [](SearchIndex& i) { return rebuild(i, {1}); },
       {{1, {20, 19, 18, 17, 16, 15, 14, 13, 12, 11, 10, 9}}}},
      {"at exactly 0.85 only the higher key stays",
       {{1, 1, 0.4f, false, on_axis_0()}, {2, 1, 0.6f, false, scaled(0.85f)}},
       "",
       [](SearchIndex& i) { return rebuild(i, {1}); },
       {{1, {2}}}},
      {"at exactly 0.85 with equal keys the lower store row stays",
       {{2, 1, 0.5f, false, on_axis_0()}, {1, 1, 0.5f, false, scaled(0.85f)}},
       "",
       [](SearchIndex& i) { return rebuild(i, {1}); },
       {{1, {2}}}},
      {"just below 0.85 both stay",
       {{1, 1, 0.4f, false, on_axis_0()}, {2, 1, 0.6f, false, scaled(0.849f)}},
       "",
       [](SearchIndex& i) { return rebuild(i, {1}); },
       {{1, {2, 1}}}},
      {"the user's face of quality 0.2 comes before an automatic one of 0.9",
       {{1, 1, 0.9f, false, axis(0)}, {2, 1, 0.2f, true, axis(0)}, {3, 1, 0.8f, false, axis(1)}},
       "",
       [](SearchIndex& i) { return rebuild(i, {1}); },
       {{1, {2, 3}}}},
      {"every listed person, in turn",
       {{1, 1, 0.5f, false, axis(0)}, {2, 2, 0.5f, false, axis(1)}, {3, 3, 0.5f, false, axis(1)}},
       stale,
       [](SearchIndex& i) {
         // Faces 2 and 3 share an axis but belong to different people, so both stay: similarity
         // counts only within one person.
         return rebuild(i, {3, 1, 2});
       },
       {{3, {3}}, {1, {1}}, {2, {2}}}},
      {"an empty list with People on touches nothing",
       {{1}, {2}},
       stale,
       [](SearchIndex& i) { return rebuild(i, {}); },
       {{1, {1}}}},
      {"with People off nothing is read or written",
       {{1}, {2}},
       "INSERT INTO person_refs (person_id, face_id) VALUES (1, 2);",
       [](SearchIndex& i) {
         // A rebuild would pick face 1, which has the same key and vector as face 2 but the lower
         // store row. Finding face 2 still stored therefore proves that nothing was written.
         EXPECT_TRUE(i.set_active_face_tier(false));
         return rebuild(i, {1});
       },
       {{1, {2}}},
       AppError::Kind::kPeopleOff,
       "Turn on People in Settings first."},
      {"with People off an empty list answers the same",
       {{1}},
       stale,
       [](SearchIndex& i) {
         EXPECT_TRUE(i.set_active_face_tier(false));
         return rebuild(i, {});
       },
       {{1, {1}}},
       AppError::Kind::kPeopleOff,
       "Turn on People in Settings first."},
      {"a failing second person keeps the first person's new rows",
       {{1, 1, 0.5f, false, axis(0)}, {2, 2, 0.5f, false, axis(1)}, {3, 3, 0.5f, false, axis(2)}},
       "INSERT INTO person_refs (person_id, face_id) VALUES (1, 2), (2, 1), (3, 1);"
       "CREATE TRIGGER refuse_two BEFORE INSERT ON person_refs WHEN NEW.person_id = 2 "
       "BEGIN SELECT RAISE(ABORT, 'refused'); END;",
       [](SearchIndex& i) {
         // Person 1 is committed and changes from face 2 to face 1. The trigger refuses the insert
         // for person 2, whose delete is rolled back with it, and person 3 is not reached.
         return rebuild(i, {1, 2, 3});
       },
       {{2, {1}}, {3, {1}}, {1, {1}}},
       AppError::Kind::kDatabase},
      {"written references replace the stored ones, a repeated face once",
       {{1}, {2}, {3, 2}},
       stale,
       [](SearchIndex& i) {
         // The second 2 is ignored, which leaves 2, 1 in that order. Person 3 receives a face that
         // belongs to person 2, as the write does not check whose face it is.
         const PersonRefs entries[] = {{1, {2, 1, 2}}, {2, {}}, {3, {3}}};
         return i.on_library(
             [&](db::Database& conn) { return people::write_person_refs(conn, entries); });
       },
       {{1, {2, 1}}, {3, {3}}}},
      {"writing stops at the first person that fails",
       {{1}, {2}},
       stale,
       [](SearchIndex& i) {
         // No face has the id 77, so the foreign key fails the insert for person 1 and the old row
         // comes back. Person 2 was committed before, and person 3 is not reached.
         const PersonRefs entries[] = {{2, {2}}, {1, {77}}, {3, {1}}};
         return i.on_library(
             [&](db::Database& conn) { return people::write_person_refs(conn, entries); });
       },
       {{1, {1}}, {2, {2}}},
       AppError::Kind::kDatabase},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets its own library, so rows, triggers and a switched-off tier do not carry over
    // to the next.
    RefsLibrary library(c.faces);
    if (!c.before.empty()) library.exec(c.before);
    Result<void> done = c.call(library.index());
    if (c.error) {
      ASSERT_FALSE(done);
      EXPECT_EQ(done.error().kind(), *c.error);
      if (!c.message.empty()) {
        EXPECT_EQ(done.error().message(), c.message);
      }
    } else {
      EXPECT_TRUE(done) << done.error().message();
    }
    EXPECT_EQ(library.stored(), c.expected);
    // A refused write is reported through the result and must not mark the library as damaged.
    EXPECT_EQ(library.index().problem(), IndexProblem::kNone);
  }
}

}  // namespace
}  // namespace lumetra::index::person_refs_test
