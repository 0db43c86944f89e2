/*
 * Runs both commands against a real library fixture. The favourite tests step a fake clock and
 * read the favorites table directly, so they can tell a kept time from a new one; the storage test
 * writes files of known size and compares the totals.
 */
#include "commands/favorite_commands.h"

#include <gtest/gtest.h>

#include "commands/folder_fixture.h"
#include "settings/data_layout.h"

namespace lumetra::commands {
namespace {

class FavoriteTest : public FolderLibrary {
 protected:
  void SetUp() override {
    // The lambda reads now_ at each call, so a test moves time by assigning to it.
    index().set_wall_clock([this] { return now_; });
    for (const char* name : {"1.jpg", "2.jpg", "3.jpg"}) {
      ids_.push_back(add_row({.folder = "A", .path = root() / name}));
    }
  }
  IpcReply mark(std::vector<int64_t> ids, bool favorite) {
    return set_favorite(index(), {{"ids", ids}, {"favorite", favorite}});
  }
  // MAX over no rows still yields one row holding NULL, which COALESCE turns into -1, a value
  // distinct from the times used here.
  int64_t added_at(int64_t id) {
    return count("SELECT COALESCE(MAX(added_at), -1) FROM favorites WHERE file_id = " +
                 std::to_string(id));
  }

  int64_t now_ = 1000;
  std::vector<int64_t> ids_;
};

TEST_F(FavoriteTest, AddsOnceWithOneTimeAndRemoves) {
  ASSERT_TRUE(mark({}, true));
  ASSERT_TRUE(mark({ids_[0], 999}, true));
  EXPECT_EQ(added_at(ids_[0]), 1000);
  EXPECT_EQ(count("SELECT COUNT(*) FROM favorites"), 1);  // the unknown id adds nothing

  now_ = 2000;
  IpcReply again = mark({ids_[0], ids_[1]}, true);
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->is_null());
  EXPECT_EQ(added_at(ids_[0]), 1000);  // twice keeps the first time
  EXPECT_EQ(added_at(ids_[1]), 2000);

  now_ = 3000;
  ASSERT_TRUE(mark({ids_[0], ids_[2]}, false));
  EXPECT_EQ(added_at(ids_[0]), -1);
  ASSERT_TRUE(mark({ids_[0]}, true));
  EXPECT_EQ(added_at(ids_[0]), 3000);  // removed and added again: a new time
  EXPECT_EQ(added_at(ids_[1]), 2000);
}

TEST_F(FavoriteTest, AFailureOnALaterIdChangesNone) {
  // The trigger aborts only the insert of the second id, so a count of 0 afterwards shows that the
  // first id's insert was rolled back too.
  exec("CREATE TEMP TRIGGER refuse_second BEFORE INSERT ON favorites WHEN NEW.file_id = " +
       std::to_string(ids_[1]) + " BEGIN SELECT RAISE(ABORT, 'refused'); END");
  IpcReply refused = mark({ids_[0], ids_[1], ids_[2]}, true);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError::Kind::kDatabase);
  EXPECT_EQ(count("SELECT COUNT(*) FROM favorites"), 0);
  // A refused statement must not be taken for a damaged database.
  EXPECT_EQ(index().problem(), index::IndexProblem::kNone);
  exec("DROP TRIGGER refuse_second");
  EXPECT_TRUE(mark({ids_[0]}, true));  // no transaction was left open
}

TEST_F(FolderLibrary, StorageUsageMeasuresEachFolder) {
  const auto write = [](const fs::path& file, size_t bytes) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << std::string(bytes, 'x');
  };
  IpcReply fresh = storage_usage(store(), index());
  ASSERT_TRUE(fresh);
  EXPECT_EQ((*fresh)["modelsBytes"], 0);
  EXPECT_EQ((*fresh)["videoBytes"], 0);
  EXPECT_EQ((*fresh)["facesBytes"], 0);
  // The database's own size isn't fixed, so it serves as the baseline for the later comparison.
  const uint64_t library = (*fresh)["indexBytes"].get<uint64_t>();
  EXPECT_GT(library, 0u);  // the database

  write(data_layout::embedding_model_dir(data()) / "compact" / "model.onnx", 100);
  // A partial download counts as well, and subfolders are walked: 100 + 20 gives 120.
  write(data_layout::embedding_model_dir(data()) / "model.onnx.part", 20);
  write(data_layout::ffmpeg_dir(data()) / "ffmpeg", 7);
  write(data_layout::face_models_dir(data()) / "detector.onnx", 5);
  write(index().thumbs_dir() / "t.jpg", 1000);
  IpcReply used = storage_usage(store(), index());
  ASSERT_TRUE(used);
  // Comparing the dumped text also pins the key order, which is that of insertion, not
  // alphabetical. The thumbnail lies inside the library folder, hence the extra 1000.
  EXPECT_EQ(used->dump(), R"({"modelsBytes":120,"videoBytes":7,"facesBytes":5,"indexBytes":)" +
                              std::to_string(library + 1000) + "}");
}

}  // namespace
}  // namespace lumetra::commands
