/*
 * Runs relocation against real folders in a temporary directory and checks both the disk and the
 * live index after each outcome. The fixture fills a library through one SearchIndex and opens a
 * second on the same folder, which the tests then move, refuse to move or break. Success is judged
 * by asking the index for its row and its vector, since relocation swaps an in-memory database in
 * while the folder moves and could leave that one behind. Failures are provoked with ordinary
 * files lying where folders are needed.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>

#include "base/dir_tree.h"
#include "base/file_util.h"
#include "library/db_library.h"
#include "library/search_index.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kMiB = 1024 * 1024;

// Creates the parent folders first, because an ofstream does not make them and would fail without
// an error here.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A library in OLD/index with one file and its chunk, and a second data root NEW.
class Relocation : public ::testing::Test {
 protected:
  void SetUp() override {
    {
      // The chunk goes in by plain SQL, which bypasses the vector store of this instance. Ending
      // the scope closes it, and the instance opened next reads the chunk from the database file.
      std::unique_ptr<SearchIndex> filling = SearchIndex::open(old_root(), {}).value();
      filling->on_library([&](db::Database& conn) {
        ASSERT_TRUE(conn.exec(
            "INSERT INTO files (id, folder_id, path, name, kind, size, modified, indexed_at) "
            "VALUES (1, 'f', '/p.jpg', 'p.jpg', 'image', 1, 1, 1);"
            "INSERT INTO chunks (id, file_id, text, embedding) "
            "VALUES (1, 1, NULL, x'0000803f7f00');"));
      });
    }
    index_ = SearchIndex::open(old_root(), {}).value();  // with the chunk in its store
  }

  fs::path old_root() const { return dir_.path() / "old"; }
  fs::path new_root() const { return dir_.path() / "new"; }

  // Whether the library answers with its row and its vector.
  bool library_answers() {
    // Starts at -1 so that a query giving no row cannot pass for a count.
    int64_t rows = -1;
    {
      index_->on_library([&](db::Database& conn) {
        db::Statement st = conn.prepare("SELECT count(*) FROM files").value();
        if (st.step().value()) rows = st.column_int64(0);
      });
    }
    const size_t vectors =
        index_->read_chunk_vectors([](const EmbeddingStore& s) { return s.rows(); });
    return rows == 1 && vectors == 1;
  }

  // Makes reopening the library in its folder fail: `thumbs` is a file where a folder must be.
  void break_thumbs() {
    // The file lies inside the library folder and travels with it, so the reopen fails at the old
    // place and at the new one alike.
    fs::remove_all(index_->thumbs_dir());
    write(index_->thumbs_dir(), "not a folder");
  }

  test::TempDir dir_;
  std::unique_ptr<SearchIndex> index_;
};

TEST_F(Relocation, MovesTheLibraryAndTheKeptCopyAndAnswersFromTheNewPlace) {
  write(old_root() / kBeforeRestoreDirName / "lumetra.db", "previous library");
  write(old_root() / "index" / "previews" / "clip.mp4", "clip");

  // An unknown amount of free space skips both space checks, the one for the library and the one
  // for the kept copy.
  ASSERT_TRUE(index_->relocate(new_root(), [](const fs::path&) { return std::nullopt; }));

  EXPECT_EQ(index_->index_dir(), new_root() / "index");
  EXPECT_EQ(index_->thumbs_dir(), new_root() / "index" / "thumbs");
  EXPECT_FALSE(fs::exists(old_root() / "index"));
  EXPECT_FALSE(fs::exists(old_root() / kBeforeRestoreDirName));
  EXPECT_EQ(read_file(new_root() / kBeforeRestoreDirName / "lumetra.db").value(),
            "previous library");
  EXPECT_EQ(read_file(index_->previews_dir() / "clip.mp4").value(), "clip");
  EXPECT_TRUE(library_answers());
  EXPECT_EQ(index_->problem(), IndexProblem::kNone);
  // The block on jobs lasts only as long as the relocate call.
  EXPECT_FALSE(index_->jobs().job_snapshot().blocked);

  // Where it already is: nothing to do, and no refusal of its own library.
  EXPECT_TRUE(index_->check_move_target(new_root()));
  EXPECT_TRUE(index_->relocate(new_root()));
  EXPECT_TRUE(library_answers());
}

TEST_F(Relocation, RefusalsLeaveTheLibraryWhereItIs) {
  // Only the presence of the database file counts, so plain text is enough for the refusal.
  write(new_root() / "index" / db::kDatabaseFile, "someone else's library");
  Result<void> taken = index_->relocate(new_root());
  ASSERT_FALSE(taken);
  EXPECT_EQ(taken.error().message(),
            "This location can't be used. This folder already has a Lumetra library. Choose "
            "another folder.");
  // Otherwise the next call would be refused for the occupied target before it reached the space
  // check.
  fs::remove_all(new_root());

  // The library grown by a sparse gigabyte, the volume 512 MiB (536.9 MB) short of it.
  const fs::path big = old_root() / "index" / "big.bin";
  write(big, "");
  fs::resize_file(big, 1024 * kMiB);
  // The shortfall is need - free = 512 * 1048576 = 536870912 bytes, shown as 536.9 MB, whatever
  // the other files in the folder add to both sides.
  const uint64_t free = dir_size(old_root() / "index") - 512 * kMiB;
  Result<void> full = index_->relocate(new_root(), [&](const fs::path&) { return free; });
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().message(), "Not enough free space. 536.9 MB more is needed.");

  // With the block already taken, relocate fails before it looks at either folder.
  ASSERT_TRUE(index_->jobs().block_jobs());
  Result<void> busy = index_->relocate(new_root());
  index_->jobs().unblock_jobs();
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind(), AppError::Kind::kIndexBusy);

  EXPECT_EQ(index_->index_dir(), old_root() / "index");
  EXPECT_FALSE(fs::exists(new_root() / "index"));
  EXPECT_TRUE(library_answers());
  EXPECT_FALSE(index_->jobs().job_snapshot().blocked);
}

TEST_F(Relocation, FailedMoveReopensTheLibraryWhereItWas) {
  // The target check looks for a database below this path and finds none, so the call gets past it
  // and fails in the move itself, after the library connection was closed.
  write(new_root() / "index", "a file where the library should go");
  Result<void> moved = index_->relocate(new_root());
  ASSERT_FALSE(moved);
  EXPECT_EQ(moved.error().kind(), AppError::Kind::kIo);
  EXPECT_EQ(index_->index_dir(), old_root() / "index");
  EXPECT_EQ(index_->problem(), IndexProblem::kNone);
  EXPECT_TRUE(library_answers());
  EXPECT_FALSE(index_->jobs().job_snapshot().blocked);
}

// A reopen that fails must not leave a healthy-looking library writing into the stand-in.
TEST_F(Relocation, FailedReopenMarksTheLibraryUnavailable) {
  struct Case {
    const char* name;
    bool destination_blocked;  // the move itself fails, so the reopen is at the old place
    fs::path expected_dir;
  };
  for (const Case& c : {Case{"at the old place", true, old_root() / "index"},
                        Case{"at the new place", false, new_root() / "index"}}) {
    SCOPED_TRACE(c.name);
    // The first round uses the library the fixture made; the second needs a fresh one, because the
    // end of each round closes and deletes it.
    if (!index_) SetUp();
    fs::remove_all(new_root());
    if (c.destination_blocked) write(new_root() / "index", "a file");
    break_thumbs();

    Result<void> moved = index_->relocate(new_root());
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind(), AppError::Kind::kIo);
    // Only a database error counts as damage; the I/O error from the blocked folder maps to
    // unavailable.
    EXPECT_EQ(index_->problem(), IndexProblem::kUnavailable);
    // The recorded folder follows the files even when the reopen fails: a blocked move leaves it
    // at old/index, a completed one sets it to new/index.
    EXPECT_EQ(index_->index_dir(), c.expected_dir);
    EXPECT_TRUE(fs::exists(c.expected_dir / db::kDatabaseFile));
    const std::string ids[] = {"f"};
    // enqueue refuses while a problem is set, before the job queue is touched.
    EXPECT_FALSE(index_->enqueue(ids));
    EXPECT_TRUE(index_->jobs().job_snapshot().queue.empty());

    // Closes the library before its folder is deleted, and makes the next round call SetUp.
    index_.reset();
    fs::remove_all(old_root());
  }
}

}  // namespace
}  // namespace lumetra::index
