/*
 * Runs the face statements against a library opened in a temporary directory, so the SQL meets the
 * real schema. Each test starts from the same freshly inserted files, faces and dismissal, and its
 * expected ids and counts follow from those rows. All database work happens inside on_library
 * callbacks, which supply the connection.
 */
#include "library/db_faces.h"

#include <gtest/gtest.h>

#include "library/search_index.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index {
namespace {

class DbFacesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto index = SearchIndex::open(tmp_.path(), settings::Settings{});
    ASSERT_TRUE(index);
    index_ = std::move(*index);
    // A failed ASSERT inside the callback leaves only the callback, but GoogleTest still records
    // it as fatal and then skips the test body.
    index_->on_library([&](db::Database& conn) {
      // Files 1 to 4 are videos that differ in faces_ver, while 5 failed, 6 is an image and 7 lies
      // in another folder. The faces leave the grouped column to its default, which the ungrouped
      // test below needs to be 0.
      ASSERT_TRUE(conn.exec(
          "INSERT INTO files (id, folder_id, path, name, kind, size, modified, indexed_at, failed, "
          "faces_ver) VALUES "
          "(1, 'f', '/v/1.mp4', '1.mp4', 'video', 1, 1, 1, 0, 0),"
          "(2, 'f', '/v/2.mp4', '2.mp4', 'video', 1, 1, 1, 0, 2113),"
          "(3, 'f', '/v/3.mp4', '3.mp4', 'video', 1, 1, 1, 0, 2213),"
          "(4, 'f', '/v/4.mp4', '4.mp4', 'video', 1, 1, 1, 0, 2313),"
          "(5, 'f', '/v/5.mp4', '5.mp4', 'video', 1, 1, 1, 1, 0),"
          "(6, 'f', '/v/6.jpg', '6.jpg', 'image', 1, 1, 1, 0, 0),"
          "(7, 'g', '/w/7.mp4', '7.mp4', 'video', 1, 1, 1, 0, 0);"
          "INSERT INTO people (id, name, created_at) VALUES (4, 'Ann', 0);"
          "INSERT INTO faces (id, file_id, x, y, w, h, score, quality, tier, embedding, person_id, "
          "assigned_by, manual) VALUES "
          "(10, 6, 0.5, 0.25, 0.125, 0.5, 1, 1, 'compact', x'', 4, 'user', 0),"
          "(11, 6, 0, 0, 1, 1, 1, 1, 'compact', x'', NULL, NULL, 0),"
          "(12, 6, 0.1, 0.2, 0.3, 0.4, 1, 1, 'compact', x'', NULL, NULL, 1);"
          "INSERT INTO face_dismissals (file_id, x, y, w, h) VALUES (6, 0.5, 0.5, 0.25, 0.25);"));
    });
  }

  // Declared before the index, so it is destroyed after it and the directory outlives the open
  // database.
  test::TempDir tmp_;
  std::unique_ptr<SearchIndex> index_;
};

TEST_F(DbFacesTest, VideosNeedingFacesLeaveOutTheSatisfiedValues) {
  struct Case {
    std::vector<int64_t> satisfied;
    std::vector<int64_t> ids;
  };
  // Each case drops one more value from the front, and the video holding that value joins the
  // result: without 2113, video 2 is due again. Files 5, 6 and 7 stay out throughout.
  const Case cases[] = {
      {{2113, 2213, 2313}, {1}},
      {{2213, 2313}, {1, 2}},
      {{2313}, {1, 2, 3}},
  };
  index_->on_library([&](db::Database& conn) {
    for (const Case& c : cases) {
      Result<std::vector<db::IdPath>> rows = db::videos_needing_faces(conn, "f", c.satisfied);
      ASSERT_TRUE(rows);
      std::vector<int64_t> ids;
      for (const db::IdPath& row : *rows) ids.push_back(row.id);
      // The first satisfied value labels a failing case, so a case needs at least one.
      EXPECT_EQ(ids, c.ids) << c.satisfied.front();
    }
    Result<std::vector<db::IdPath>> rows =
        db::videos_needing_faces(conn, "g", std::vector<int64_t>{2113});
    ASSERT_TRUE(rows);
    EXPECT_EQ(*rows, (std::vector<db::IdPath>{{7, "/w/7.mp4"}}));
  });
}

TEST_F(DbFacesTest, ExecuteCountsChangesAndRefusesRows) {
  index_->on_library([&](db::Database& conn) {
    const db::Param folder[] = {std::string("f"), int64_t{13}};
    // Folder f holds files 1 to 6, failed and image rows included, hence 6; file 7 is in g.
    EXPECT_EQ(db::execute(conn, "UPDATE files SET faces_ver = ?2 WHERE folder_id = ?1", folder), 6);
    // Covers the NULL and real parameters. Comparing folder_id with NULL is never true and 1.5 < 1
    // is false, so no row changes.
    const db::Param none[] = {nullptr, 1.5};
    EXPECT_EQ(
        db::execute(conn, "UPDATE files SET faces_ver = 0 WHERE folder_id = ?1 OR ?2 < 1", none),
        0);
    Result<int> row = db::execute(conn, "SELECT 1");
    ASSERT_FALSE(row);
    EXPECT_EQ(row.error().db_error()->kind, DbError::Kind::kWrongType);
    // This one fails in prepare because the table does not exist, so the error carries SQLite's
    // own kind, unlike the refused row above.
    Result<int> bad = db::execute(conn, "UPDATE nowhere SET x = 1");
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().db_error()->kind, DbError::Kind::kSqlite);
  });
}

TEST_F(DbFacesTest, ExistsAndRowReaders) {
  index_->on_library([&](db::Database& conn) {
    Result<db::Statement> exists = conn.prepare(indexer::kUngroupedFacesSql);
    ASSERT_TRUE(exists);
    // Going from true to false and back shows that neither the old row nor the old binding
    // survives into the next call.
    EXPECT_EQ(db::exists_text(*exists, "compact"), true);
    EXPECT_EQ(db::exists_text(*exists, "standard"), false);
    EXPECT_EQ(db::exists_text(*exists, "compact"), true);  // reused

    Result<db::Statement> photos = conn.prepare(indexer::kPhotosNeedingFacesSql);
    ASSERT_TRUE(photos && photos->bind(1, "f") && photos->bind(2, indexer::kPhotoFacesVersion));
    std::optional<AppError> error;
    // File 6 is the one photo in the folder, and its faces_ver of 0 differs from the pass's 13.
    EXPECT_EQ(db::next_id_path(*photos, &error), (db::IdPath{6, "/v/6.jpg"}));
    EXPECT_EQ(db::next_id_path(*photos, &error), std::nullopt);
    EXPECT_FALSE(error);

    Result<db::Statement> faces = conn.prepare(indexer::kFacesOfFileSql);
    ASSERT_TRUE(faces && faces->bind(1, int64_t{6}));
    Result<std::vector<indexer::FaceRow>> rows = indexer::load_faces_of_file(*faces);
    ASSERT_TRUE(rows);
    // Face 12 is missing because it is manual; it turns up among the blocked boxes instead. These
    // coordinates are exact in binary, so comparing floats with == works.
    EXPECT_EQ(*rows, (std::vector<indexer::FaceRow>{
                         {10, 0.5f, 0.25f, 0.125f, 0.5f, 4, "user"},
                         {11, 0, 0, 1, 1, std::nullopt, std::nullopt},
                     }));

    Result<db::Statement> boxes = conn.prepare(indexer::kBlockedBoxesSql);
    ASSERT_TRUE(boxes && boxes->bind(1, int64_t{6}));
    std::vector<indexer::BoxRow> found;
    while (*boxes->step()) found.push_back(*indexer::box_row(*boxes));
    // The manual box comes from faces and the other from face_dismissals. A stored 0.1 equals 0.1f
    // here because box_row narrows the column to float.
    EXPECT_EQ(found,
              (std::vector<indexer::BoxRow>{{0.1f, 0.2f, 0.3f, 0.4f}, {0.5f, 0.5f, 0.25f, 0.25f}}));

    // A failing step ends the rows and lands in the caller's slot.
    Result<db::Statement> broken =
        conn.prepare("SELECT 1, 'a' UNION ALL SELECT abs(-9223372036854775807 - 1), 'b'");
    // The smallest 64-bit integer has no positive counterpart, so abs() fails with an overflow.
    // That happens on the second row, after the first has been read.
    ASSERT_TRUE(broken);
    EXPECT_TRUE(db::next_id_path(*broken, &error));
    EXPECT_EQ(db::next_id_path(*broken, &error), std::nullopt);
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind(), AppError::Kind::kDatabase);
  });
}

}  // namespace
}  // namespace lumetra::index
