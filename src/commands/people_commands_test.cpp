/*
 * Runs the two commands that read stored faces, and two of the library lookups behind face edits,
 * against a real index opened in a temporary directory. Each test starts from a fresh fixture,
 * which writes files, people and faces by SQL and then switches the face tier on. Commands get
 * their arguments as parsed JSON, and the tests check the answer's face ids, its exact JSON text
 * or the kind of error. The decoy rows have extreme quality or position, so a missing filter would
 * show up at the front of an answer.
 */
#include "commands/people_commands.h"

#include <gtest/gtest.h>

#include <memory>

#include "library/db_people.h"
#include "tests/support/temp_dir.h"

namespace lumetra::commands {
namespace {

namespace fs = std::filesystem;

// A library under a data root whose name holds a byte that is not UTF-8. Person 1 ("Ann",
// hidden) has 65 faces in file 1; file 2 holds faces placed to test the left-to-right order, one
// unassigned and one on the unnamed person 2; faces of a retired file and of another tier hang on
// person 1 and file 2 too.
class PeopleCommandsTest : public ::testing::Test {
 protected:
  // The recursive query counts i from 1 to 65 and gives face 100 + i the quality i % 7, so i = 6,
  // 13, 20 and 27 become faces 106, 113, 120 and 127. The tier goes on last, once the rows exist.
  // A failed ASSERT here also keeps the test body from running.
  void SetUp() override {
    root_ = tmp_.path() / "lib\xff";
    Result<std::unique_ptr<index::SearchIndex>> opened = index::SearchIndex::open(root_, {});
    ASSERT_TRUE(opened);
    index_ = std::move(*opened);
    Result<void> filled = index_->on_library([](index::db::Database& conn) {
      return conn.exec(R"sql(
        INSERT INTO files (id, folder_id, path, name, kind, size, modified, indexed_at) VALUES
          (1, 'f', '/a.jpg', 'a.jpg', 'image', 1, 1, 1),
          (2, 'f', '/b.jpg', 'b.jpg', 'image', 1, 1, 1);
        INSERT INTO people (id, name, hidden, created_at) VALUES (1, 'Ann', 1, 0), (2, NULL, 0, 0);
        WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 65)
          INSERT INTO faces (id, file_id, x, y, w, h, score, quality, tier, embedding, person_id)
          SELECT 100 + i, 1, 0.1, 0.2, 0.25, 0.5, 1, i % 7, 'compact', x'0000803f', 1 FROM n;
        INSERT INTO faces (id, file_id, x, y, w, h, score, quality, tier, embedding, person_id)
          VALUES (20, 2, 0.5, 0.1, 0.1, 0.1, 1, 1, 'compact', x'0000803f', 2),
                 (21, 2, 0.3, 0.4, 0.1, 0.1, 1, 1, 'compact', x'0000803f', NULL),
                 (22, 2, 0.3, 0.2, 0.1, 0.1, 1, 1, 'compact', x'0000803f', 1),
                 (19, 2, 0.5, 0.1, 0.1, 0.1, 1, 1, 'compact', x'0000803f', 1),
                 (30, NULL, 0.0, 0.0, 0.1, 0.1, 1, 99, 'compact', x'0000803f', 1),
                 (31, 2, 0.0, 0.0, 0.1, 0.1, 1, 99, 'standard', x'0000803f', 1);
      )sql");
    });
    ASSERT_TRUE(filled) << filled.error().source().value_or("");
    ASSERT_TRUE(index_->set_active_face_tier(true));
  }

  // A failed reply is recorded as a test failure and gives an empty list, so the error is never
  // dereferenced and the calling test goes on.
  std::vector<int64_t> face_ids(const IpcReply& reply) {
    std::vector<int64_t> ids;
    EXPECT_TRUE(reply);
    if (reply) {
      for (const Json& face : *reply) ids.push_back(face["faceId"].get<int64_t>());
    }
    return ids;
  }

  // The crop path of a face with the data root's stray byte as U+FFFD.
  std::string crop_of(int64_t face_id) {
    // JSON text must be valid UTF-8, so the expected path can't be built from root_ itself.
    return (tmp_.path() / "lib\xEF\xBF\xBD" / "index" / "thumbs" / "faces" /
            (std::to_string(face_id) + ".jpg"))
        .string();
  }

  // Members are destroyed in reverse order, so the index closes before the directory it lives in
  // goes away.
  test::TempDir tmp_;
  fs::path root_;
  std::unique_ptr<index::SearchIndex> index_;
};

TEST_F(PeopleCommandsTest, PersonFacesBestFirstWithinTheLimit) {
  auto person = [&](const char* args) { return person_faces(*index_, Json::parse(args)); };
  // Quality is i % 7: the six faces of quality 6 first, by id.
  std::vector<int64_t> all = face_ids(person(R"({"personId":1,"limit":-1})"));
  // Faces 30 (no file) and 31 (another tier) are on person 1 too but don't count; with quality 99
  // they would otherwise come first.
  ASSERT_EQ(all.size(), 67u);  // 65 in file 1 and faces 19 and 22 of file 2
  EXPECT_EQ(std::vector<int64_t>(all.begin(), all.begin() + 4),
            (std::vector<int64_t>{106, 113, 120, 127}));
  EXPECT_EQ(face_ids(person(R"({"personId":1})")).size(), 60u);
  EXPECT_EQ(face_ids(person(R"({"personId":1,"limit":null})")).size(), 60u);
  EXPECT_EQ(face_ids(person(R"({"personId":1,"limit":2})")), (std::vector<int64_t>{106, 113}));
  // Zero is a limit of its own, unlike an absent or null one, which falls back to 60.
  EXPECT_EQ(person(R"({"personId":1,"limit":0})")->dump(), "[]");
  EXPECT_EQ(person(R"({"personId":404})")->dump(), "[]");

  IpcReply one = person(R"({"personId":1,"limit":1})");
  ASSERT_TRUE(one);
  // Comparing the dumped text also pins the order of the members. The name is null although person
  // 1 is called Ann.
  EXPECT_EQ((*one)[0].dump(), R"({"faceId":106,"fileId":1,"x":0.1,"y":0.2,"w":0.25,"h":0.5,)"
                              R"("personId":1,"personName":null,"crop":)" +
                                  Json(crop_of(106)).dump() + "}");

  IpcReply refused = person(R"({"personId":1,"limit":2.5})");
  ASSERT_FALSE(refused);
  // A refusal marks an argument error, as opposed to the app_error that carries a message for the
  // user.
  ASSERT_NE(refused.error().refusal(), nullptr);
}

TEST_F(PeopleCommandsTest, FacesInFileLeftToRightWithTheirPeople) {
  IpcReply reply = faces_in_file(*index_, Json::parse(R"({"fileId":2})"));
  // Equal x falls back to y, then to id: 22 (0.3, 0.2) precedes 21 (0.3, 0.4), and 19 precedes 20
  // at the same spot. Face 31 at x = 0 is left out for its tier.
  EXPECT_EQ(face_ids(reply), (std::vector<int64_t>{22, 21, 19, 20}));
  ASSERT_TRUE(reply);
  // The hidden person is named; an unassigned face and an unnamed person give nulls.
  EXPECT_EQ((*reply)[0]["personName"], "Ann");
  EXPECT_EQ((*reply)[1]["personId"], nullptr);
  EXPECT_EQ((*reply)[1]["personName"], nullptr);
  EXPECT_EQ((*reply)[3]["personId"], 2);
  EXPECT_EQ((*reply)[3]["personName"], nullptr);
  EXPECT_EQ((*reply)[2]["crop"], crop_of(19));
  EXPECT_EQ(faces_in_file(*index_, Json::parse(R"({"fileId":404})"))->dump(), "[]");
}

TEST_F(PeopleCommandsTest, PeopleOffRefusesBothEvenWithFacesStored) {
  // Switching People off leaves the rows in place, so the refusals below can't come from an empty
  // table.
  ASSERT_TRUE(index_->set_active_face_tier(false));
  IpcReply person = person_faces(*index_, Json::parse(R"({"personId":1})"));
  IpcReply file = faces_in_file(*index_, Json::parse(R"({"fileId":2})"));
  for (const IpcReply* reply : {&person, &file}) {
    ASSERT_FALSE(*reply);
    ASSERT_NE(reply->error().app_error(), nullptr);
    EXPECT_EQ(reply->error().app_error()->message(), "Turn on People in Settings first.");
  }
}

// remove_face_from_person relies on face_person telling these cases apart: an empty optional ends
// it quietly with nothing written, while a missing face is an error it passes on.
TEST_F(PeopleCommandsTest, FacePersonAndPersonExists) {
  index_->on_library([](index::db::Database& conn) {
    EXPECT_EQ(index::people::face_person(conn, 22).value(), std::optional<int64_t>(1));
    EXPECT_EQ(index::people::face_person(conn, 21).value(), std::optional<int64_t>());
    Result<std::optional<int64_t>> missing = index::people::face_person(conn, 404);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().message(), "This face is no longer in your library.");
    EXPECT_EQ(index::people::person_exists(conn, 2), true);
    EXPECT_EQ(index::people::person_exists(conn, 3), false);
  });
}

}  // namespace
}  // namespace lumetra::commands
