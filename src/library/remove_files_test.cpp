/*
 * Builds a library of four files with chunks, faces and thumbnails, removes three of them by path
 * in one call, and compares the tables, the disk and both vector stores with what the fourth still
 * needs. Rows are written straight to the database, so the stores are reloaded before the removal;
 * without that the final vector checks would not show that removal updates loaded stores.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "library/search_index.h"
#include "library/thumbnails.h"
#include "tests/support/library_rows.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;

// The rows of removed files go with their vectors and face crops; a thumbnail goes only when it
// lies in the thumbs folder and no remaining row names it, since the column is data and a copy
// found by fingerprint may share the file.
TEST(RemoveFilesByPath, TakesTheRowsOutAndDeletesOnlyThumbnailsNoOneElseShows) {
  test::TempDir tmp;
  std::unique_ptr<SearchIndex> index = SearchIndex::open(tmp.path() / "data", {}).value();
  // Face vectors are loaded only for an active tier; without one the face store would stay empty
  // and the last check would fail.
  ASSERT_TRUE(index->set_active_face_tier(true));
  const fs::path thumbs = index->thumbs_dir();
  fs::create_directories(face_crops_dir(*index));
  const fs::path outside = tmp.path() / "outside.jpg";
  const fs::path own = thumbs / "own.jpg";
  const fs::path shared = thumbs / "shared.jpg";
  // The files need only exist, as the test never reads them as images.
  for (const fs::path& p : {outside, own, shared}) std::ofstream(p) << "jpeg";

  struct Row {
    const char* name;
    fs::path thumb;
  };
  // "shared" and "kept" name the same thumbnail, and only "kept" stays. "outside" names a file
  // beyond the thumbs folder.
  const Row rows[] = {{"own", own}, {"outside", outside}, {"shared", shared}, {"kept", shared}};
  std::map<std::string, int64_t> ids;
  for (const Row& r : rows) {
    db::FileRowValues row;
    row.folder_id = "lib";
    row.path = (tmp.path() / "lib" / r.name).string();
    row.name = r.name;
    row.kind = "image";
    row.size = 10;
    row.thumb = r.thumb.string();
    row.model = "compact";
    row.detail = "standard";
    const db::ChunkValues chunk{store::quantize(std::vector<float>{1.0f, 0.5f}), {}, {}, {}};
    ids[r.name] = index
                      ->on_library([&](db::Database& conn) {
                        return db::write_file(conn, row, std::span(&chunk, 1));
                      })
                      .value()
                      .file_id;
    ASSERT_TRUE(index->on_library([&](db::Database& conn) {
      return conn.exec(("INSERT INTO faces (file_id, x, y, w, h, score, quality, tier, embedding) "
                        "VALUES (" +
                        std::to_string(ids[r.name]) +
                        ", 0, 0, 1, 1, 1, 1, 'compact', x'0000803f7f00')")
                           .c_str());
    }));
  }
  // Has to follow the inserts: it reads chunks and faces from the tables, and a face inserted
  // later would be absent from the store.
  ASSERT_TRUE(index->reload_vector_stores());
  // The id is read now because the row is gone after the removal, while the crop's path is still
  // needed to check the deletion.
  const int64_t own_face = test::query_count(
      *index, "SELECT id FROM faces WHERE file_id = " + std::to_string(ids["own"]));
  std::ofstream(face_crop_path(*index, own_face)) << "crop";

  // "never-indexed" matches no row, which is not an error, and it stands before "shared" to show
  // that the loop goes on after it.
  const std::vector<std::string> paths = {
      (tmp.path() / "lib" / "own").string(), (tmp.path() / "lib" / "outside").string(),
      (tmp.path() / "lib" / "never-indexed").string(), (tmp.path() / "lib" / "shared").string()};
  ASSERT_TRUE(index->remove_files_by_path(paths));

  EXPECT_EQ(test::query_count(*index, "SELECT COUNT(*) FROM files"), 1);
  EXPECT_EQ(test::query_count(*index, "SELECT COUNT(*) FROM faces"), 1);
  // Empty once the crops of the removed faces have been purged.
  EXPECT_EQ(test::query_count(*index, "SELECT COUNT(*) FROM faces_gone"), 0);
  EXPECT_FALSE(fs::exists(own));
  // No row names this file any more, yet it stays because it lies outside the thumbs folder.
  EXPECT_TRUE(fs::exists(outside));
  EXPECT_TRUE(fs::exists(shared));
  EXPECT_FALSE(fs::exists(face_crop_path(*index, own_face)));
  // Counts only live rows, since a store can still hold rows that are no longer live.
  const auto live_files = [](const EmbeddingStore& store) {
    std::set<int64_t> files;
    for (size_t row = 0; row < store.rows(); ++row) {
      if (store.live(row)) files.insert(store.file_id(row));
    }
    return files;
  };
  const std::set<int64_t> kept = {ids["kept"]};
  EXPECT_EQ(index->read_chunk_vectors(live_files), kept);
  EXPECT_EQ(index->read_face_vectors(live_files), kept);
}

}  // namespace
}  // namespace lumetra::index
