/*
 * Runs SearchIndex::locate_file against a real library and real files in a temporary directory.
 * The fixture builds the settings and the index over the same folders, and the tests add rows,
 * then check the path or the error that comes back. A row names its folder by id, and the settings
 * give that id a root and perhaps a drive, so the answer depends on row, disk and settings
 * together. One test covers those combinations, the other a row or a query that fails in the
 * database.
 */
#include <gtest/gtest.h>

#include <fstream>

#include "library/search_index.h"
#include "tests/support/library_rows.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;

// A library whose settings hold the folders "here" (present), "usb" (on a labelled drive that is
// not connected) and "bare" (gone, no volume reference), with one row per case.
class LocateFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The other three roots are not created, so they fail the folder check and lead to the drive
    // answer.
    fs::create_directories(root("here"));
    settings::Settings s;
    for (const char* id : {"here", "usb", "bare", "blank"}) {
      settings::LibraryFolder folder;
      folder.id = id;
      folder.path = root(id);
      s.folders.push_back(folder);
    }
    // The indexes follow the id list of the loop: 1 is "usb", 3 is "blank". Reordering that list
    // moves the volumes to other folders.
    s.folders[1].volume = settings::VolumeRef{7, "Holiday Disk", "photos"};
    // An empty label gives no name to show, so the message uses the same words as for a folder
    // without a volume.
    s.folders[3].volume = settings::VolumeRef{8, "", "photos"};
    store_ = std::make_unique<settings::SettingsStore>(
        tmp_.path() / "settings.json", tmp_.path() / "data", s, settings::SettingsRecovery::kNone);
    auto opened = SearchIndex::open(tmp_.path() / "data", s);
    ASSERT_TRUE(opened);
    index_ = std::move(*opened);
  }

  fs::path root(const std::string& id) const { return tmp_.path() / id; }

  int64_t add_row(const std::string& folder_id, const fs::path& path) {
    const int64_t id = test::add_file_row(*index_, folder_id, path);
    EXPECT_GE(id, 0);
    return id;
  }

  test::TempDir tmp_;
  std::unique_ptr<settings::SettingsStore> store_;
  std::unique_ptr<SearchIndex> index_;
};

TEST_F(LocateFileTest, AnswersThePathOrWhyTheFileIsNotThere) {
  const fs::path kept = root("here") / "kept.mp4";
  std::ofstream(kept) << "video";
  // A directory at the stored path still counts as present: locate_file asks whether something
  // exists there, not what it is.
  const fs::path now_dir = root("here") / "now a folder.mp4";
  fs::create_directories(now_dir);
  const fs::path elsewhere = tmp_.path() / "elsewhere.mp4";
  std::ofstream(elsewhere) << "video";

  struct Case {
    const char* name;
    int64_t id;
    std::optional<fs::path> path;  // the answer, or nothing for the error below
    std::string message;
  };
  // No settings folder has the id "removed", so a missing file there is answered as moved, while
  // an existing one is returned before the folders are looked at.
  const Case cases[] = {
      {"present", add_row("here", kept), kept, ""},
      {"a directory now", add_row("here", now_dir), now_dir, ""},
      {"never in the library", 9999, {}, "This file is no longer in your library."},
      {"deleted, folder present",
       add_row("here", root("here") / "gone.mp4"),
       {},
       "This file was moved or deleted. Update your library to refresh results."},
      {"labelled drive gone",
       add_row("usb", root("usb") / "a.mp4"),
       {},
       "Connect Holiday Disk to open this file."},
      {"drive gone, no volume",
       add_row("bare", root("bare") / "a.mp4"),
       {},
       "Connect its drive to open this file."},
      {"drive gone, empty label",
       add_row("blank", root("blank") / "a.mp4"),
       {},
       "Connect its drive to open this file."},
      {"folder removed, file gone",
       add_row("removed", tmp_.path() / "none.mp4"),
       {},
       "This file was moved or deleted. Update your library to refresh results."},
      {"folder removed, file there", add_row("removed", elsewhere), elsewhere, ""},
  };
  for (const Case& c : cases) {
    Result<fs::path> located = index_->locate_file(*store_, c.id);
    if (c.path) {
      ASSERT_TRUE(located) << c.name << ": " << located.error().message();
      EXPECT_EQ(*located, *c.path) << c.name;
    } else {
      ASSERT_FALSE(located) << c.name;
      EXPECT_EQ(located.error().message(), c.message) << c.name;
    }
  }

  // The root of a folder that is a file now is no reachable folder either.
  std::ofstream(root("bare")) << "not a folder";
  // Nothing can exist below a regular file, so the lookup goes on to the folder check, which wants
  // a directory.
  Result<fs::path> located = index_->locate_file(*store_, add_row("bare", root("bare") / "b.mp4"));
  ASSERT_FALSE(located);
  EXPECT_EQ(located.error().kind(), AppError::Kind::kDriveUnavailable);
}

TEST_F(LocateFileTest, ADatabaseErrorIsReportedAndLeavesAnUndamagedLibrary) {
  // A row the file records refuse, here a path that is not UTF-8, is no path to hand out.
  const int64_t garbled = add_row("here", root("here") / "garbled.mp4");
  index_->on_library([&](db::Database& conn) {
    // The byte FF never occurs in UTF-8, and the cast keeps the bytes as they are.
    const std::string sql =
        "UPDATE files SET path = CAST(X'2fff' AS TEXT) WHERE id = " + std::to_string(garbled);
    ASSERT_TRUE(conn.exec(sql.c_str()));
  });
  Result<fs::path> refused = index_->locate_file(*store_, garbled);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind(), AppError::Kind::kDatabase);

  {
    index_->on_library([&](db::Database& conn) {
      ASSERT_TRUE(conn.exec("ALTER TABLE files RENAME TO files_elsewhere"));
    });
  }
  // With the table renamed the query itself fails, so it does not matter whether row 1 exists.
  Result<fs::path> located = index_->locate_file(*store_, 1);
  ASSERT_FALSE(located);
  EXPECT_EQ(located.error().kind(), AppError::Kind::kDatabase);
  EXPECT_EQ(index_->problem(), IndexProblem::kNone);
}

}  // namespace
}  // namespace lumetra::index
