/*
 * Calls grant_folder_scopes() with a settings store on disk, a recording shell and a
 * FolderWatcher, then compares the shell's grants with the folders watched. The folder list in the
 * store is what the tests vary, and a repeated call must bring both sides in line with it. The two
 * may differ: a refused folder is watched but not granted, a missing one granted but not watched.
 */
#include "watcher/grants.h"

#include <gtest/gtest.h>

#include "tests/support/recording_shell.h"
#include "tests/support/temp_dir.h"

namespace lumetra::watcher {
namespace {

namespace fs = std::filesystem;

class GrantsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ =
        std::move(*settings::SettingsStore::load(dir_.path() / "config", dir_.path() / "data"));
  }
  void add_folder(const std::string& id, const fs::path& path) {
    ASSERT_TRUE(store_->update([&](settings::Settings& s) {
      settings::LibraryFolder folder;
      folder.id = id;
      folder.path = path;
      folder.added_at = 1;
      // Appends, so the order of add_folder() calls is the order the expected lists follow.
      s.folders.push_back(std::move(folder));
    }));
  }

  test::TempDir dir_;
  std::unique_ptr<settings::SettingsStore> store_;
  test::RecordingShell shell_;
  // Must stay above folders_, which is built from its sender.
  std::pair<WatchSender, WatchReceiver> channel_ = make_channel<WatchMessage>();
  FolderWatcher folders_{channel_.first, [this] { return dir_.path() / "data" / "index"; }};
};

TEST_F(GrantsTest, GrantsEveryFolderThenWatchesThoseThatExist) {
  // offline is never created on disk and so stands for a disconnected drive.
  fs::path a = dir_.path() / "a", offline = dir_.path() / "offline", c = dir_.path() / "c";
  fs::create_directories(a);
  fs::create_directories(c);
  add_folder("A", a);
  add_folder("OFF", offline);
  add_folder("C", c);
  shell_.refuse_grant(a);

  grant_folder_scopes(*store_, shell_, folders_);
  // The refused grant is skipped and the loop goes on; the disconnected folder is granted.
  EXPECT_EQ(shell_.grants(), (std::vector<fs::path>{offline, c}));
  EXPECT_EQ(folders_.watched_folder_ids(), (std::vector<std::string>{"A", "C"}));

  // The library part is replaced: a folder removed from the library is no longer granted, while
  // the lasting grants stay.
  const fs::path thumbs = dir_.path() / "data" / "index" / "thumbs";
  ASSERT_TRUE(shell_.grant_asset_folder(thumbs));
  // Removes C, the last one added. A is still refused, so offline is the only library grant left
  // beside thumbs.
  ASSERT_TRUE(store_->update([](settings::Settings& s) { s.folders.pop_back(); }));
  grant_folder_scopes(*store_, shell_, folders_);
  EXPECT_EQ(shell_.grants(), (std::vector<fs::path>{thumbs, offline}));
  EXPECT_EQ(folders_.watched_folder_ids(), (std::vector<std::string>{"A"}));
}

TEST_F(GrantsTest, EmptyListGrantsNothingAndLeavesTheWatcherStopped) {
  grant_folder_scopes(*store_, shell_, folders_);
  EXPECT_TRUE(shell_.grants().empty());
  EXPECT_TRUE(folders_.watched_folder_ids().empty());
  EXPECT_TRUE(folders_.watched_dirs().empty());
}

}  // namespace
}  // namespace lumetra::watcher
