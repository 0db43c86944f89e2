/*
 * Checks files_by_ids and the JSON of its records against an in-memory database with the real
 * schema. SetUp stores three readable rows (5, 7 and 8) and six rows (20 to 25) that each break
 * one check of from_row, and the tests pick from them by id.
 */
#include "library/file_record.h"

#include <gtest/gtest.h>

#include "library/db_library.h"
#include "library/db_schema.h"

namespace lumetra::index {
namespace {

class FileRecordTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Result<db::Database> opened = db::open_in_memory();
    ASSERT_TRUE(opened);
    conn_ = std::move(*opened);
    ASSERT_TRUE(db::migrate(conn_));
    // The readable rows sit on the edges of what is allowed: a negative time, the largest 64-bit
    // size, a width of 0 and a height of 4294967295. The CAST in row 22 stores the byte ff with
    // storage class TEXT, so the row passes the class check and fails only on UTF-8.
    Result<void> filled = conn_.exec(R"sql(
      INSERT INTO files (id, folder_id, path, name, kind, size, modified, width, height, thumb,
                         duration, indexed_at) VALUES
        (5, 'f1', '/a/p.jpg', 'p.jpg', 'image', 1234, -5, 640, 480, '/t/p.jpg', NULL, 1),
        (7, 'f1', '/a/v.mp4', 'v.mp4', 'video', 9223372036854775807, 9, NULL, NULL, NULL,
         90500, 1),
        (8, 'f2', '/a/odd', 'odd', 'sculpture', 0, 0, 0, 4294967295, NULL, NULL, 1),
        (20, 'f', '/b/1', '1', 'image', 1, 1, -1, NULL, NULL, NULL, 1),
        (21, 'f', '/b/2', '2', 'image', 1, 1, 5000000000, NULL, NULL, NULL, 1),
        (22, 'f', CAST(x'2f62ff' AS TEXT), '3', 'image', 1, 1, NULL, NULL, NULL, NULL, 1),
        (23, 'f', '/b/4', '4', 'image', 1, 1, NULL, NULL, x'00', NULL, 1),
        (24, 'f', '/b/5', '5', 'image', 1, 1, 'wide', NULL, NULL, NULL, 1),
        (25, 'f', '/b/6', '6', 'image', -1, 1, NULL, NULL, NULL, NULL, 1);
    )sql");
    ASSERT_TRUE(filled) << filled.error().source().value_or("");
  }

  std::vector<int64_t> ids_of(const std::vector<int64_t>& ids) {
    Result<std::vector<FileRecord>> records = db::files_by_ids(conn_, ids);
    EXPECT_TRUE(records);
    std::vector<int64_t> out;
    // value_or keeps the loop valid after a failed lookup, since EXPECT_TRUE does not end the
    // function.
    for (const FileRecord& r : records.value_or(std::vector<FileRecord>{})) out.push_back(r.id);
    return out;
  }

  db::Database conn_;
};

TEST_F(FileRecordTest, RecordsInTheOrderAskedMissingIdsLeftOut) {
  EXPECT_EQ(ids_of({5, 999, 7}), (std::vector<int64_t>{5, 7}));
  EXPECT_EQ(ids_of({7, 5, 7}), (std::vector<int64_t>{7, 5, 7}));
  EXPECT_EQ(ids_of({}), std::vector<int64_t>{});
}

TEST_F(FileRecordTest, JsonHasElevenMembersInOrderWithNullsAndTheStoredKind) {
  Result<std::vector<FileRecord>> records = db::files_by_ids(conn_, std::vector<int64_t>{5, 7, 8});
  ASSERT_TRUE(records);
  ASSERT_EQ(records->size(), 3u);
  // The whole string is compared, so a changed member order or a null left out fails as well as a
  // wrong value.
  EXPECT_EQ((*records)[0].to_json().dump(),
            R"({"id":5,"folderId":"f1","path":"/a/p.jpg","name":"p.jpg","kind":"image",)"
            R"("size":1234,"modified":-5,"width":640,"height":480,"thumb":"/t/p.jpg",)"
            R"("durationMs":null})");
  EXPECT_EQ((*records)[1].to_json().dump(),
            R"({"id":7,"folderId":"f1","path":"/a/v.mp4","name":"v.mp4","kind":"video",)"
            R"("size":9223372036854775807,"modified":9,"width":null,"height":null,)"
            R"("thumb":null,"durationMs":90500})");
  // 'sculpture' comes back as stored because from_row checks that kind is valid text, not which
  // word it is.
  EXPECT_EQ((*records)[2].kind, "sculpture");
  EXPECT_EQ((*records)[2].height, 4294967295u);
}

TEST_F(FileRecordTest, UnreadableColumnFailsTheWholeLookup) {
  const std::pair<int64_t, const char*> cases[] = {
      {20, "width -1"},     {21, "width above 32 bits"}, {22, "path not UTF-8"},
      {23, "thumb a BLOB"}, {24, "width as TEXT"},       {25, "negative size"},
  };
  for (const auto& [id, name] : cases) {
    // Id 5 is readable and goes along to show that one bad row makes the whole call fail instead
    // of returning the good record.
    Result<std::vector<FileRecord>> records = db::files_by_ids(conn_, std::vector<int64_t>{5, id});
    ASSERT_FALSE(records) << name;
    EXPECT_EQ(records.error().kind(), AppError::Kind::kDatabase) << name;
  }
}

}  // namespace
}  // namespace lumetra::index
