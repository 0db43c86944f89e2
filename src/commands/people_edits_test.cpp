// The people pages' commands on real libraries: faces written by SQL with chosen vectors, the face
// store loaded from them, the reference rebuild and grouping run for real.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/utf8.h"
#include "commands/people_commands.h"
#include "faces/grouping_run.h"
#include "tests/support/library_rows.h"
#include "tests/support/temp_dir.h"

namespace lumetra::commands {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kNow = 1'700'000'000'000;
constexpr size_t kDim = 16;

// A stored face; `look` is the one axis of its unit vector, so faces of one look are the same
// face to grouping and different looks are strangers.
struct Face {
  int64_t id = 0;
  std::string file = "1";  // "NULL" for a retired file's face
  std::string person = "NULL";
  std::string assigned_by = "NULL";
  std::string suggested = "NULL";
  double score = 0.5;
  double quality = 0.5;
  std::string track = "NULL";
  std::string time_ms = "NULL";
  int manual = 0;
  size_t look = 0;
  std::string tier = "compact";
};

std::string vector_sql(size_t look) {
  std::vector<int8_t> values(kDim, 0);
  values[look] = 100;
  return test::vector_literal({0.01f, std::move(values)});
}

// Files 1 to 5 are photos, 6 and 7 videos, 8 a PDF; people and faces as each test writes them.
class PeopleEdits : public ::testing::Test {
 protected:
  void SetUp() override {
    index_ = std::move(*index::SearchIndex::open(tmp_.path(), settings::Settings{}));
    index_->set_wall_clock([] { return kNow; });
    exec(R"sql(
      INSERT INTO files (id, folder_id, path, name, kind, size, modified, indexed_at) VALUES
        (1, 'f', '/1.jpg', '1.jpg', 'image', 1, 1, 1), (2, 'f', '/2.jpg', '2.jpg', 'image', 1, 1, 1),
        (3, 'f', '/3.jpg', '3.jpg', 'image', 1, 1, 1), (4, 'f', '/4.jpg', '4.jpg', 'image', 1, 1, 1),
        (5, 'f', '/5.jpg', '5.jpg', 'image', 1, 1, 1), (6, 'f', '/6.mp4', '6.mp4', 'video', 1, 1, 1),
        (7, 'f', '/7.mp4', '7.mp4', 'video', 1, 1, 1), (8, 'f', '/8.pdf', '8.pdf', 'document', 1, 1, 1);
    )sql");
  }

  void exec(const std::string& sql) {
    index_->on_library(
        [&](index::db::Database& conn) { ASSERT_TRUE(conn.exec(sql.c_str())) << sql; });
  }
  int64_t count(const std::string& sql) { return test::query_count(*index_, sql); }
  int64_t changes() { return count("SELECT total_changes()"); }
  std::string text(const std::string& sql) {
    return index_->on_library([&](index::db::Database& conn) {
      auto st = conn.prepare(sql);
      EXPECT_TRUE(st) << sql;
      return st && st->step().value_or(false) ? std::string(st->column_text(0)) : std::string();
    });
  }

  void people(const std::string& values) {
    exec("INSERT INTO people (id, name, hidden, cover_face_id, created_at) VALUES " + values);
  }
  // Writes the faces, then turns People on, which loads their vectors into the face store.
  void faces(const std::vector<Face>& list, bool people_on = true) {
    std::string sql;
    for (const Face& f : list) {
      sql +=
          "INSERT INTO faces (id, file_id, x, y, w, h, score, quality, tier, embedding, "
          "person_id, assigned_by, suggested_id, suggested_score, track_id, time_ms, manual, "
          "grouped) VALUES (" +
          std::to_string(f.id) + ", " + f.file + ", 0.25, 0.125, 0.5, 0.375, 1, " +
          std::to_string(f.quality) + ", '" + f.tier + "', " + vector_sql(f.look) + ", " +
          f.person + ", " + f.assigned_by + ", " + f.suggested + ", " +
          (f.suggested == "NULL" ? "NULL" : std::to_string(f.score)) + ", " + f.track + ", " +
          f.time_ms + ", " + std::to_string(f.manual) + ", 1);";
    }
    exec(sql);
    ASSERT_TRUE(index_->set_active_face_tier(people_on));
  }

  // "person_id assigned_by suggested_id grouped" of a face.
  std::string state(int64_t face) {
    return text(
        "SELECT quote(person_id) || ' ' || quote(assigned_by) || ' ' || "
        "quote(suggested_id) || ' ' || grouped FROM faces WHERE id = " +
        std::to_string(face));
  }
  // The person's reference faces, ascending, as "1,2".
  std::string refs(int64_t person) {
    return text(
        "SELECT COALESCE(group_concat(face_id), '') FROM (SELECT face_id FROM person_refs "
        "WHERE person_id = " +
        std::to_string(person) + " ORDER BY face_id)");
  }
  std::string cover(int64_t person) {
    return text("SELECT quote(cover_face_id) FROM people WHERE id = " + std::to_string(person));
  }

  IpcReply call(IpcReply (*body)(index::SearchIndex&, const RequestRegroup&, const Json&),
                const std::string& args) {
    return body(*index_, regroup_, Json::parse(args));
  }

  static std::string error_of(const IpcReply& reply) {
    if (reply) return "answered " + reply->dump();
    if (const AppError* e = reply.error().app_error()) return e->message();
    return reply.error().refusal()->text;
  }

  test::TempDir tmp_;
  std::unique_ptr<index::SearchIndex> index_;
  int regroups_ = 0;
  RequestRegroup regroup_ = [this] { ++regroups_; };
};

TEST_F(PeopleEdits, PeopleListInDisplayOrderWithCoversAndCounts) {
  people(R"((3, 'anna', 0, NULL, 1), (7, 'Anna', 0, NULL, 1), (10, 'alice', 0, NULL, 1),
            (11, 'Bob', 1, NULL, 1), (12, 'carol', 0, NULL, 1), (13, 'Zed', 0, NULL, 1),
            (14, 'Émile', 0, NULL, 1), (20, NULL, 0, NULL, 1), (21, NULL, 0, NULL, 1),
            (22, NULL, 0, NULL, 1), (23, NULL, 0, NULL, 1))");
  faces({
      {.id = 100, .person = "3"},
      {.id = 101, .person = "7"},
      {.id = 102, .file = "2", .person = "10"},
      {.id = 103, .file = "2", .person = "10", .quality = 0.9},
      {.id = 104, .file = "2", .person = "11"},
      {.id = 105, .file = "2", .person = "11", .quality = 0.9},
      {.id = 199, .file = "5", .person = "11", .quality = 1.0},  // Bob's cover, deleted below
      {.id = 106, .file = "3", .person = "12"},
      {.id = 107, .file = "3", .person = "13"},                      // carol's cover, now on Zed
      {.id = 108, .file = "NULL", .person = "13", .quality = 0.99},  // a retired file's
      {.id = 109, .file = "3", .person = "14", .quality = 0.2},
      {.id = 110, .file = "4", .person = "14", .quality = 0.8},
      {.id = 111, .person = "20"},
      {.id = 112, .file = "2", .person = "20"},
      {.id = 113, .file = "3", .person = "20"},
      {.id = 114, .file = "6", .person = "20"},
      {.id = 115, .file = "7", .person = "20"},
      {.id = 116, .person = "21"},
      {.id = 117, .file = "2", .person = "21"},
      {.id = 118, .file = "3", .person = "21"},
      {.id = 119, .file = "4", .person = "21"},
      {.id = 120, .file = "4", .person = "21"},  // a second face in one photo counts once
      {.id = 121, .file = "8", .person = "22"},  // a PDF's face lists nobody
      {.id = 131, .file = "5", .person = "22", .tier = "standard"},
      {.id = 122, .file = "NULL", .person = "23"},
      {.id = 130, .file = "5", .suggested = "23"},  // a suggestion alone lists nobody
      // Waiting for alice: two in one photo count twice; one grouping put on Zed counts; one the
      // user placed on carol and one already on alice do not.
      {.id = 123, .file = "5", .suggested = "10"},
      {.id = 124, .file = "5", .suggested = "10"},
      {.id = 127, .file = "5", .person = "13", .assigned_by = "'auto'", .suggested = "10"},
      {.id = 125, .file = "5", .person = "12", .assigned_by = "'user'", .suggested = "10"},
      {.id = 126, .file = "5", .person = "10", .suggested = "10"},
  });
  exec(
      "UPDATE people SET cover_face_id = 199 WHERE id = 11; DELETE FROM faces WHERE id = 199;"
      "UPDATE people SET cover_face_id = 107 WHERE id = 12;"
      "UPDATE people SET cover_face_id = 108 WHERE id = 13;"
      "UPDATE people SET cover_face_id = 109 WHERE id = 14;");

  IpcReply listed = people_list(*index_);
  ASSERT_TRUE(listed) << error_of(listed);
  struct Row {
    int64_t id;
    Json name;
    int64_t cover;
    bool hidden;
    uint64_t photos, videos, review;
  };
  const Row expected[] = {
      {10, "alice", 103, false, 2, 0, 3}, {3, "anna", 100, false, 1, 0, 0},
      {7, "Anna", 101, false, 1, 0, 0},   {11, "Bob", 105, true, 1, 0, 0},
      {12, "carol", 106, false, 2, 0, 0}, {13, "Zed", 107, false, 2, 0, 0},
      {14, "Émile", 109, false, 2, 0, 0}, {20, nullptr, 111, false, 3, 2, 0},
      {21, nullptr, 116, false, 4, 0, 0},
  };
  ASSERT_EQ(listed->size(), std::size(expected)) << listed->dump();
  for (size_t i = 0; i < std::size(expected); ++i) {
    const Json& got = (*listed)[i];
    const Row& want = expected[i];
    SCOPED_TRACE(got.dump());
    EXPECT_EQ(got["id"], want.id);
    EXPECT_EQ(got["name"], want.name);
    EXPECT_EQ(got["coverFaceId"], want.cover);
    EXPECT_EQ(got["hidden"], want.hidden);
    EXPECT_EQ(got["photoCount"], want.photos);
    EXPECT_EQ(got["videoCount"], want.videos);
    EXPECT_EQ(got["reviewCount"], want.review);
  }
  const std::string crop = (tmp_.path() / "index" / "thumbs" / "faces" / "109.jpg").string();
  EXPECT_EQ((*listed)[6].dump(), R"({"id":14,"name":"Émile","coverFaceId":109,"cover":)" +
                                     Json(crop).dump() +
                                     R"(,"hidden":false,"photoCount":2,"videoCount":0,)"
                                     R"("reviewCount":0})");

  exec("DELETE FROM faces WHERE id NOT IN (121, 122, 130, 131)");
  EXPECT_EQ(people_list(*index_)->dump(), "[]");
  ASSERT_TRUE(index_->set_active_face_tier(false));
  EXPECT_EQ(error_of(people_list(*index_)), "Turn on People in Settings first.");
}

TEST_F(PeopleEdits, RenamingTrimsAndCollidesOnAsciiCaseOnly) {
  people(
      "(3, 'Ann', 0, NULL, 1), (9, 'ANN', 0, NULL, 1), (5, 'Old', 0, NULL, 1),"
      "(15, 'Émile', 0, NULL, 1)");
  struct Case {
    const char* args;
    const char* answer;
    int64_t person;
    const char* stored;  // the person's name afterwards, quoted
  };
  const Case cases[] = {
      {R"({"id":5,"name":"\t Eve \u00a0"})", "null", 5, "'Eve'"},
      {R"({"id":5,"name":"   "})", "null", 5, "NULL"},
      {R"({"id":5,"name":"ann"})", "3", 5, "NULL"},  // 3 and 9 hold it: the lower id, no write
      {R"({"id":15,"name":"ÉMILE"})", "null", 15, "'ÉMILE'"},  // its own name, cased anew
      {R"({"id":5,"name":"émile"})", "null", 5, "'émile'"},    // É and é differ
      {R"({"id":5,"name":""})", "null", 5, "NULL"},
  };
  int expected_regroups = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    IpcReply reply = call(rename_person, c.args);
    ASSERT_TRUE(reply) << error_of(reply);
    EXPECT_EQ(reply->dump(), c.answer);
    EXPECT_EQ(text("SELECT quote(name) FROM people WHERE id = " + std::to_string(c.person)),
              c.stored);
    if (std::string(c.answer) == "null") ++expected_regroups;
    EXPECT_EQ(regroups_, expected_regroups);
  }
  EXPECT_EQ(error_of(call(rename_person, R"({"id":404,"name":"X"})")),
            "This person is no longer in your library.");
}

TEST_F(PeopleEdits, RenamingRefusesControlCharactersAndOverlongNames) {
  people("(5, 'Old', 0, NULL, 1)");
  const std::string refusal = "invalid args `name` for command `rename_person`: ";
  const std::string controls = refusal + "a name can't hold control characters";
  const std::string too_long = refusal + "a name can't be longer than 200 characters";
  // 200 characters of two bytes each fit; one more does not, trimmed or not. A character is a
  // code point, as the name field counts it: an emoji of four bytes (two UTF-16 units) is one.
  std::string longest;
  std::string emoji;
  for (int i = 0; i < 200; ++i) longest += "é";
  for (int i = 0; i < 200; ++i) emoji += "\U0001F600";
  const struct {
    Json name;
    std::string error;  // "" when the name is taken
  } cases[] = {
      {std::string("An\0n", 4), controls},
      {"Ann\nBob", controls},
      {"Ann\x7f", controls},
      {"Ann\u0085x", controls},        // NEL, a C1 control
      {"\u202ennA", controls},         // right-to-left override
      {"Ann\u2066x\u2069", controls},  // an isolate opened and closed
      {"Ann\u2069", controls},         // the pop of an isolate alone: the range's last
      {"\u202aAnn", controls},         // left-to-right embedding: the first of its range
      {"Ann\u2028Bob", controls},      // line separator
      {longest + "x", too_long},
      {std::string(100'000, 'a'), too_long},
      {emoji + "\U0001F600", too_long},
      {"\ufeff" + longest, too_long},  // U+FEFF is no White_Space: kept, and counted
      {longest, ""},
      {emoji, ""},
      {"  " + longest + "\t", ""},
      {"\u05d0\u05d1\u200f Ann\u200d", ""},  // Hebrew letters, the RLM and ZWJ marks
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name.dump().substr(0, 40));
    const IpcReply reply = rename_person(*index_, regroup_, Json{{"id", 5}, {"name", c.name}});
    const std::string stored = text("SELECT name FROM people WHERE id = 5");
    if (c.error.empty()) {
      EXPECT_TRUE(reply) << error_of(reply);
      EXPECT_EQ(stored, std::string(trim_white_space(c.name.get<std::string>())));
    } else {
      EXPECT_EQ(error_of(reply), c.error);
      EXPECT_EQ(stored, "Old");
    }
    exec("UPDATE people SET name = 'Old' WHERE id = 5");
  }
}

// Person 5 (unnamed, no cover) keeps; 6 ("Six", cover 61) and 7 ("Seven") merge into it.
class Merging : public PeopleEdits {
 protected:
  void SetUp() override {
    PeopleEdits::SetUp();
    people("(5, NULL, 0, NULL, 1), (6, 'Six', 0, NULL, 1), (7, 'Seven', 0, NULL, 1)");
    faces({
        {.id = 50, .person = "5", .assigned_by = "'auto'"},
        {.id = 51, .person = "5", .assigned_by = "'auto'", .look = 1},  // 6 rejects it
        {.id = 52, .person = "5", .assigned_by = "'auto'", .suggested = "5"},
        {.id = 61, .file = "2", .person = "6", .assigned_by = "'auto'", .look = 2},
        {.id = 62, .file = "2", .person = "6", .assigned_by = "'auto'", .look = 3},  // 5 rejects
        {.id = 63, .file = "2", .person = "6", .assigned_by = "'user'", .look = 4},  // 5 rejects
        {.id = 64, .file = "3", .suggested = "6", .look = 5},
        {.id = 65, .file = "3", .person = "6", .assigned_by = "'auto'", .suggested = "5"},
        {.id = 70, .file = "3", .person = "7", .assigned_by = "'auto'", .look = 6},
    });
    exec(
        "UPDATE people SET cover_face_id = 61 WHERE id = 6;"
        "INSERT INTO face_rejections (face_id, person_id) VALUES (51, 6), (62, 5), (63, 5),"
        "(50, 5); INSERT INTO person_refs (person_id, face_id) VALUES (6, 61);");
  }
};

TEST_F(Merging, MergesInOrderAndCleansUpTheKeptPerson) {
  IpcReply merged = call(merge_people, R"({"ids":[5, 5, 6]})");
  ASSERT_TRUE(merged) << error_of(merged);
  EXPECT_EQ(merged->dump(), "5");
  EXPECT_EQ(regroups_, 1);
  EXPECT_EQ(count("SELECT COUNT(*) FROM people WHERE id = 6"), 0);
  EXPECT_EQ(text("SELECT quote(name) || ' ' || quote(cover_face_id) FROM people WHERE id = 5"),
            "'Six' 61");
  EXPECT_EQ(state(51), "NULL NULL NULL 1");  // grouping's, rejected by the merged person
  EXPECT_EQ(state(62), "NULL NULL NULL 1");  // grouping's, rejected by the kept person
  EXPECT_EQ(state(63), "5 'user' NULL 1");   // the user's stays, its rejection of 5 lifted
  EXPECT_EQ(state(61), "5 'auto' NULL 1");
  EXPECT_EQ(state(64), "NULL NULL 5 1");    // the suggestion follows the merge
  EXPECT_EQ(state(65), "5 'auto' NULL 1");  // on 5 now: its suggestion of 5 goes
  EXPECT_EQ(state(52), "5 'auto' NULL 1");
  EXPECT_EQ(text("SELECT group_concat(face_id || ':' || person_id, ' ') FROM (SELECT * FROM "
                 "face_rejections ORDER BY face_id, person_id)"),
            "51:5 62:5");
  EXPECT_EQ(state(70), "7 'auto' NULL 1");
  EXPECT_FALSE(refs(5).empty());  // rebuilt from its faces now
}

TEST_F(Merging, OnlyTheKeptPersonAndRefusals) {
  for (const char* ids : {R"({"ids":[5]})", R"({"ids":[5, 99]})"}) {
    SCOPED_TRACE(ids);
    IpcReply merged = call(merge_people, ids);
    ASSERT_TRUE(merged) << error_of(merged);
    EXPECT_EQ(merged->dump(), "5");
    EXPECT_EQ(state(52), "5 'auto' NULL 1");
    EXPECT_EQ(count("SELECT COUNT(*) FROM face_rejections WHERE face_id = 50"), 0);
    EXPECT_EQ(count("SELECT COUNT(*) FROM people"), 3);
  }
  // Two named people: the kept one keeps its name and takes the cover it lacks.
  ASSERT_TRUE(call(merge_people, R"({"ids":[7, 6]})"));
  EXPECT_EQ(text("SELECT name || ' ' || cover_face_id FROM people WHERE id = 7"), "Seven 61");

  const int64_t before = changes();
  const int regrouped = regroups_;
  EXPECT_EQ(error_of(call(merge_people, R"({"ids":[]})")),
            "This person is no longer in your library.");
  EXPECT_EQ(error_of(call(merge_people, R"({"ids":[99, 5]})")),
            "This person is no longer in your library.");
  EXPECT_EQ(error_of(call(merge_people, R"({"ids":[-3]})")),
            "This person is no longer in your library.");
  EXPECT_EQ(error_of(call(merge_people, R"({"ids":[1, 2.5]})")),
            "invalid args `ids` for command `merge_people`: invalid type: floating point `2.5`, "
            "expected i64");
  EXPECT_EQ(error_of(call(merge_people, R"({"ids":"5"})")),
            "invalid args `ids` for command `merge_people`: invalid type: string \"5\", expected "
            "a sequence");
  ASSERT_TRUE(index_->set_active_face_tier(false));
  EXPECT_EQ(error_of(call(merge_people, R"({"ids":[5, 7]})")), "Turn on People in Settings first.");
  EXPECT_EQ(changes(), before);  // nothing stored behind the refusal
  EXPECT_EQ(regroups_, regrouped);
}

TEST_F(Merging, HidingAndCovers) {
  auto hidden = [&](const char* args) { return set_person_hidden(*index_, Json::parse(args)); };
  auto covered = [&](const char* args) { return set_cover(*index_, Json::parse(args)); };
  EXPECT_EQ(hidden(R"({"personId":5,"hidden":true})")->dump(), "null");
  EXPECT_EQ(hidden(R"({"personId":5,"hidden":true})")->dump(), "null");  // already so
  EXPECT_EQ(count("SELECT hidden FROM people WHERE id = 5"), 1);
  EXPECT_EQ(error_of(hidden(R"({"personId":404,"hidden":false})")),
            "This person is no longer in your library.");
  EXPECT_NE(hidden(R"({"personId":5,"hidden":1})").error().refusal(), nullptr);

  EXPECT_EQ(covered(R"({"personId":5,"faceId":52})")->dump(), "null");
  EXPECT_EQ(cover(5), "52");
  for (const char* args : {R"({"personId":5,"faceId":61})", R"({"personId":5,"faceId":404})",
                           R"({"personId":404,"faceId":52})"}) {
    EXPECT_EQ(error_of(covered(args)), "This face is no longer in your library.") << args;
  }
  EXPECT_EQ(cover(5), "52");
  // Neither needs People on.
  ASSERT_TRUE(index_->set_active_face_tier(false));
  EXPECT_TRUE(covered(R"({"personId":6,"faceId":62})"));
  EXPECT_TRUE(hidden(R"({"personId":6,"hidden":true})"));
  EXPECT_EQ(regroups_, 0);
}

// Ann (1) and Bob (2); photo faces 10 (on Ann, her cover), 11 (unassigned, suggested Ann, Ann
// rejected) and 12 (on Bob); video 6's track 900 with faces 20 on Ann, 21 on Bob, 22 on nobody.
class Assigning : public PeopleEdits {
 protected:
  void SetUp() override {
    PeopleEdits::SetUp();
    people("(1, 'Ann', 0, NULL, 1), (2, 'Bob', 0, NULL, 1)");
    faces({
        {.id = 10, .person = "1", .assigned_by = "'auto'"},
        {.id = 11, .suggested = "1", .look = 1},
        {.id = 12, .file = "2", .person = "2", .assigned_by = "'auto'", .look = 2},
        {.id = 20, .file = "6", .person = "1", .track = "900", .time_ms = "0", .look = 3},
        {.id = 21, .file = "6", .person = "2", .track = "900", .time_ms = "500", .look = 3},
        {.id = 22, .file = "6", .track = "900", .time_ms = "900", .look = 3},
        {.id = 23, .file = "7", .person = "2", .track = "901", .time_ms = "0", .look = 4},
    });
    exec(
        "UPDATE people SET cover_face_id = 10 WHERE id = 1;"
        "UPDATE people SET cover_face_id = 21 WHERE id = 2;"
        "INSERT INTO face_rejections (face_id, person_id) VALUES (11, 1), (10, 1);");
    ASSERT_TRUE(index_->rebuild_person_refs(std::vector<int64_t>{1, 2}));
  }
};

TEST_F(Assigning, AssignsFacesAndWholeTracks) {
  ASSERT_EQ(refs(1), "10,20");
  ASSERT_EQ(refs(2), "12,21,23");

  // To the person it is on: the user's now, its rejection of Ann lifted, Ann's cover kept.
  EXPECT_EQ(call(assign_face, R"({"faceId":10,"target":{"type":"person","id":1}})")->dump(), "1");
  EXPECT_EQ(state(10), "1 'user' NULL 1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_rejections WHERE face_id = 10"), 0);
  EXPECT_EQ(cover(1), "10");

  // The video face moves its whole track; Ann and Bob each had a face of it, and neither keeps
  // a reference to it or a cover among it.
  EXPECT_EQ(call(assign_face, R"({"faceId":22,"target":{"type":"new","extra":1}})")->dump(), "3");
  for (int64_t face : {20, 21, 22}) EXPECT_EQ(state(face), "3 'user' NULL 1") << face;
  EXPECT_EQ(state(23), "2 NULL NULL 1");
  EXPECT_EQ(refs(1), "10");
  EXPECT_EQ(refs(2), "12,23");
  EXPECT_EQ(refs(3), "20");
  EXPECT_EQ(cover(2), "NULL");
  EXPECT_EQ(text("SELECT quote(name) || created_at || hidden FROM people WHERE id = 3"),
            "NULL" + std::to_string(kNow) + "0");

  // A second "new" makes a second person; a face alone moves alone.
  EXPECT_EQ(call(assign_face, R"({"faceId":11,"target":{"type":"new"}})")->dump(), "4");
  EXPECT_EQ(state(11), "4 'user' NULL 1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_rejections WHERE face_id = 11"), 1);  // of Ann
  EXPECT_EQ(regroups_, 3);
}

// Bob has more candidates than a person has references: a face of his in a track moved by a face
// of Ann's takes its reference away, and only a rebuild of Bob fills the place again.
TEST_F(Assigning, MovingATrackRebuildsEveryPersonItTakesFacesFrom) {
  // Eleven more faces of Bob, each of a look of its own (5 to 15) so that none is too like
  // another to be a reference.
  std::vector<Face> more;
  for (size_t look = 5; look < kDim; ++look) {
    more.push_back({.id = static_cast<int64_t>(25 + look),
                    .file = "3",
                    .person = "2",
                    .assigned_by = "'auto'",
                    .quality = 0.3,
                    .look = look});
  }
  faces(more);
  ASSERT_TRUE(index_->rebuild_person_refs(std::vector<int64_t>{2}));
  const std::string before = refs(2);
  ASSERT_EQ(count("SELECT COUNT(*) FROM person_refs WHERE person_id = 2"), 12) << before;
  ASSERT_EQ(count("SELECT COUNT(*) FROM person_refs WHERE person_id = 2 AND face_id = 21"), 1);

  EXPECT_EQ(call(assign_face, R"({"faceId":20,"target":{"type":"new"}})")->dump(), "3");
  // Bob's 13 remaining candidates give him a full set again, without the moved face.
  EXPECT_EQ(count("SELECT COUNT(*) FROM person_refs WHERE person_id = 2"), 12) << refs(2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM person_refs WHERE person_id = 2 AND face_id = 21"), 0);
  EXPECT_EQ(refs(1), "10");
}

TEST_F(Assigning, RefusalsChangeNothing) {
  const int64_t before = changes();
  struct Case {
    const char* args;
    const char* error;
  };
  const Case cases[] = {
      {R"({"faceId":404,"target":{"type":"new"}})", "This face is no longer in your library."},
      {R"({"faceId":10,"target":{"type":"person","id":404}})",
       "This person is no longer in your library."},
      {R"({"faceId":10,"target":{"id":2}})",
       "invalid args `target` for command `assign_face`: missing field `type`"},
      {R"({"faceId":10,"target":{"type":"Person","id":2}})",
       "invalid args `target` for command `assign_face`: unknown variant `Person`, expected "
       "`person` or `new`"},
      {R"({"faceId":10,"target":{"type":"person"}})",
       "invalid args `target` for command `assign_face`: missing field `id`"},
      {R"({"faceId":10,"target":{"type":"person","id":2.5}})",
       "invalid args `target` for command `assign_face`: invalid type: floating point `2.5`, "
       "expected i64"},
      {R"({"faceId":10,"target":"new"})",
       "invalid args `target` for command `assign_face`: invalid type: string \"new\", expected "
       "internally tagged enum FaceTarget"},
  };
  for (const Case& c : cases) EXPECT_EQ(error_of(call(assign_face, c.args)), c.error) << c.args;
  // A member given twice is refused as the arguments are read.
  for (const char* args : {R"({"faceId":10,"target":{"type":"new","type":"person","id":2}})",
                           R"({"faceId":10,"target":{"type":"person","id":2,"id":1}})"}) {
    ArgResult<Json> parsed = parse_named_args("assign_face", "faceId", args);
    ASSERT_FALSE(parsed) << args;
    EXPECT_EQ(parsed.error().text.rfind("invalid args `target` for command `assign_face`: "
                                        "duplicate field `",
                                        0),
              0u)
        << parsed.error().text;
  }
  EXPECT_TRUE(parse_named_args("assign_face", "faceId",
                               R"({"faceId":10,"target":{"type":"person","id":2}})"));

  ASSERT_TRUE(index_->set_active_face_tier(false));
  EXPECT_EQ(error_of(call(assign_face, R"({"faceId":10,"target":{"type":"new"}})")),
            "Turn on People in Settings first.");
  EXPECT_EQ(error_of(call(answer_review, R"({"faceId":11,"personId":1,"yes":true})")),
            "Turn on People in Settings first.");
  EXPECT_EQ(changes(), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM people"), 2);
  EXPECT_EQ(regroups_, 0);
}

TEST_F(Assigning, RemovingKeepsTheFaceOffUntilAssignedAgain) {
  EXPECT_EQ(call(remove_face_from_person, R"({"faceId":11})")->dump(), "null");  // on nobody
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_rejections WHERE face_id = 11"), 1);
  EXPECT_EQ(regroups_, 0);

  // Face 24 looks like Ann's face 10, so grouping would put it back on her.
  faces({{.id = 24, .file = "3", .person = "1", .assigned_by = "'auto'"}});
  EXPECT_EQ(call(remove_face_from_person, R"({"faceId":24})")->dump(), "null");
  EXPECT_EQ(state(24), "NULL NULL NULL 0");
  ASSERT_TRUE(faces::group::run_grouping(*index_, kNow));
  EXPECT_EQ(text("SELECT quote(person_id) FROM faces WHERE id = 24"), "NULL");
  EXPECT_NE(text("SELECT quote(suggested_id) FROM faces WHERE id = 24"), "1");

  EXPECT_EQ(call(assign_face, R"({"faceId":24,"target":{"type":"person","id":1}})")->dump(), "1");
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_rejections WHERE face_id = 24"), 0);

  // A track's removal rejects Bob for every face of it, taking off only the face on Bob.
  EXPECT_TRUE(call(remove_face_from_person, R"({"faceId":21})"));
  EXPECT_EQ(state(20), "1 NULL NULL 1");
  EXPECT_EQ(state(21), "NULL NULL NULL 0");
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_rejections WHERE person_id = 2"), 3);
  EXPECT_EQ(cover(2), "NULL");
  EXPECT_EQ(refs(2), "12,23");

  EXPECT_EQ(error_of(call(remove_face_from_person, R"({"faceId":404})")),
            "This face is no longer in your library.");
  ASSERT_TRUE(index_->set_active_face_tier(false));
  const int64_t before = changes();
  EXPECT_EQ(error_of(call(remove_face_from_person, R"({"faceId":12})")),
            "Turn on People in Settings first.");
  EXPECT_EQ(changes(), before);
}

TEST_F(Assigning, DismissingPhotoFacesOnly) {
  faces({{.id = 30, .file = "3", .manual = 1, .look = 5}, {.id = 31, .file = "NULL"}});
  auto in_store = [&](int64_t face) {
    return index_->read_face_vectors(
        [&](const index::EmbeddingStore& store) { return store.index_by_id().contains(face); });
  };
  ASSERT_TRUE(in_store(12));
  EXPECT_EQ(call(dismiss_face, R"({"faceId":12})")->dump(), "null");
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces WHERE id = 12"), 0);
  EXPECT_EQ(text("SELECT file_id || ' ' || x || ' ' || y || ' ' || w || ' ' || h FROM "
                 "face_dismissals"),
            "2 0.25 0.125 0.5 0.375");
  EXPECT_FALSE(in_store(12));
  EXPECT_EQ(refs(2), "21,23");
  EXPECT_EQ(regroups_, 1);

  EXPECT_TRUE(call(dismiss_face, R"({"faceId":30})"));  // drawn: no dismissal, no person
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_dismissals"), 1);
  EXPECT_EQ(regroups_, 1);

  for (const char* args : {R"({"faceId":20})", R"({"faceId":31})", R"({"faceId":404})"}) {
    EXPECT_EQ(error_of(call(dismiss_face, args)), "This face is no longer in your library.")
        << args;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces WHERE id IN (20, 31)"), 2);

  ASSERT_TRUE(index_->set_active_face_tier(false));
  EXPECT_EQ(error_of(call(dismiss_face, R"({"faceId":10})")), "Turn on People in Settings first.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces WHERE id = 10"), 1);
  EXPECT_TRUE(call(dismiss_face, R"({"faceId":11})"));  // on nobody: no rebuild to refuse
}

TEST_F(PeopleEdits, ReviewQueueAndAnswers) {
  people("(1, 'Ann', 1, NULL, 1), (2, NULL, 0, NULL, 1), (3, 'Cy', 0, NULL, 1)");
  std::vector<Face> list;
  // 510 suggestions for Ann at five scores: the 500 best, ties by face id.
  for (int64_t i = 0; i < 510; ++i) {
    list.push_back(
        {.id = 1000 + i, .suggested = "1", .score = 0.5 + static_cast<double>(i % 5) / 10});
  }
  list.push_back({.id = 40,
                  .file = "2",
                  .person = "3",
                  .assigned_by = "'auto'",
                  .suggested = "2",
                  .score = 0.3,
                  .look = 1});
  list.push_back({.id = 41, .file = "2", .person = "2", .suggested = "2", .look = 1});
  list.push_back({.id = 42, .file = "2", .person = "3", .assigned_by = "'user'", .suggested = "2"});
  list.push_back({.id = 43, .file = "NULL", .suggested = "2"});
  // Video 6's track 900: faces 50 and 51 suggested for Cy, 52 for the unnamed 2.
  list.push_back({.id = 50, .file = "6", .suggested = "3", .track = "900", .time_ms = "0"});
  list.push_back({.id = 51, .file = "6", .suggested = "3", .track = "900", .time_ms = "5"});
  list.push_back({.id = 52, .file = "6", .suggested = "2", .track = "900", .time_ms = "9"});
  faces(list);

  auto queue = [&](const char* args) { return review_queue(*index_, Json::parse(args)); };
  IpcReply all = queue("{}");
  ASSERT_TRUE(all) << error_of(all);
  ASSERT_EQ(all->size(), 500u);
  EXPECT_EQ((*all)[0]["faceId"], 1004);  // score 0.9, the lowest id first
  EXPECT_EQ((*all)[1]["faceId"], 1009);
  EXPECT_EQ(queue(R"({"personId":null})")->size(), 500u);
  IpcReply unnamed = queue(R"({"personId":2})");
  ASSERT_TRUE(unnamed);
  ASSERT_EQ(unnamed->size(), 2u) << unnamed->dump();  // 40 (on Cy by grouping) and 52
  EXPECT_EQ((*unnamed)[0].dump(),
            R"({"faceId":52,"personId":2,"personName":null,"score":0.5,"fileId":6,"crop":)" +
                Json((tmp_.path() / "index" / "thumbs" / "faces" / "52.jpg").string()).dump() +
                "}");
  EXPECT_EQ((*unnamed)[1]["faceId"], 40);
  EXPECT_EQ(queue(R"({"personId":404})")->dump(), "[]");

  // No for a video face answers for its track and leaves the track's other suggestion.
  EXPECT_EQ(call(answer_review, R"({"faceId":50,"personId":3,"yes":false})")->dump(), "null");
  EXPECT_EQ(queue(R"({"personId":3})")->dump(), "[]");
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_rejections WHERE person_id = 3"), 3);
  EXPECT_EQ(state(52), "NULL NULL 2 1");
  ASSERT_TRUE(faces::group::run_grouping(*index_, kNow));
  EXPECT_EQ(queue(R"({"personId":3})")->dump(), "[]");

  // Yes for a face suggested for someone else still assigns it to the given person.
  EXPECT_TRUE(call(answer_review, R"({"faceId":40,"personId":1,"yes":true})"));
  EXPECT_EQ(state(40), "1 'user' NULL 1");
  EXPECT_EQ(refs(1), "40");
  EXPECT_EQ(error_of(call(answer_review, R"({"faceId":40,"personId":404,"yes":true})")),
            "This person is no longer in your library.");
  EXPECT_EQ(error_of(call(answer_review, R"({"faceId":404,"personId":1,"yes":true})")),
            "This face is no longer in your library.");
  EXPECT_EQ(error_of(call(answer_review, R"({"faceId":41,"personId":404,"yes":false})")),
            "Your search index couldn't be updated. Try again.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_rejections WHERE face_id = 41"), 0);
  EXPECT_EQ(call(answer_review, R"({"faceId":404,"personId":1,"yes":false})")->dump(), "null");

  ASSERT_TRUE(index_->set_active_face_tier(false));
  EXPECT_EQ(error_of(queue("{}")), "Turn on People in Settings first.");
}

}  // namespace
}  // namespace lumetra::commands
