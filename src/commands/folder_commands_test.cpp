/*
 * Runs add_folder and remove_folder against the real settings store and database of FolderLibrary.
 * Each test seeds folders, rows, files or a queue through the fixture, calls the command through a
 * thin wrapper and then looks at its effects: the answer, the settings, the queue, the rows, files
 * on disk and the shell's grants. Tests of a refusal or a failure compare with the state from
 * before, so that a partial change shows up.
 */
#include "commands/folder_commands.h"

#include <gtest/gtest.h>

#include <regex>

#include "commands/folder_fixture.h"
#include "library/thumbnails.h"
#include "watcher/grants.h"

namespace lumetra::commands {
namespace {

// Gives the text of a failed reply, whether it carries an AppError or an argument refusal, so one
// string compare covers both. A reply that succeeded gives a marker that matches none of the
// expected messages.
std::string error_text(const IpcReply& reply) {
  if (reply) return "<no error>";
  const AppError* error = reply.error().app_error();
  return error ? error->message() : reply.error().refusal()->text;
}

class AddFolderTest : public FolderLibrary {
 protected:
  IpcReply add(const Json& args) { return add_folder(store(), *shell_, folders_, args); }
};

TEST_F(AddFolderTest, StoresTheCanonicalFolderAndGrantsIt) {
  // The root is resolved first because the temporary directory may itself lie behind a link, while
  // add_folder stores resolved paths.
  const fs::path photos = fs::canonical(root()) / "photos";
  fs::create_directories(photos / "sub");
  fs::create_directory_symlink(photos / "sub", root() / "link");

  // The trailing dot makes the given path differ from the canonical one, so storing it as given
  // would fail the compare below.
  IpcReply added = add({{"path", (root() / "photos" / ".").string()}});
  ASSERT_TRUE(added) << error_text(added);
  EXPECT_TRUE(std::regex_match((*added)["id"].get<std::string>(),
                               std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-"
                                          "[0-9a-f]{12}")));
  // The copy keeps the answer's id and addedAt, which can't be predicted and are checked on their
  // own. The other keys are overwritten with the expected values; a key the answer lacks is
  // inserted here and makes the dumps differ.
  Json expected = *added;
  expected["path"] = photos.string();
  expected["modelVariant"] = nullptr;
  expected["imageDetail"] = nullptr;
  expected["volume"] = nullptr;
  expected["people"] = true;
  expected["peopleVideos"] = "default";
  EXPECT_EQ(added->dump(), expected.dump());  // also the key order
  const uint64_t added_at = (*added)["addedAt"].get<uint64_t>();
  EXPECT_GT(added_at, 1'600'000'000u);  // seconds, not milliseconds
  EXPECT_LT(added_at, 10'000'000'000u);

  // A link stores its target; a subfolder is accepted; People off and null.
  IpcReply linked = add({{"path", (root() / "link").string()}, {"people", false}});
  ASSERT_TRUE(linked) << error_text(linked);
  EXPECT_EQ((*linked)["path"], (photos / "sub").string());
  EXPECT_EQ((*linked)["people"], false);
  EXPECT_NE((*linked)["id"], (*added)["id"]);
  fs::create_directories(photos / "other");
  IpcReply null_people = add({{"path", (photos / "other").string()}, {"people", nullptr}});
  ASSERT_TRUE(null_people) << error_text(null_people);
  // A null `people` counts as left out, so the default of true applies.
  EXPECT_EQ((*null_people)["people"], true);

  const settings::Settings saved = store().snapshot();
  ASSERT_EQ(saved.folders.size(), 3u);
  EXPECT_EQ(saved.folders[1].path, photos / "sub");
  EXPECT_EQ(shell_->grants(), (std::vector<fs::path>{photos, photos / "sub", photos / "other"}));
  // On disk too.
  auto reloaded = settings::SettingsStore::load(config_dir(), data());
  ASSERT_TRUE(reloaded);
  // The second store was loaded from the same directory, so this compares what was written, not
  // the first store's memory.
  EXPECT_EQ((*reloaded)->snapshot().folders, saved.folders);
}

TEST_F(AddFolderTest, RefusalsChangeNothing) {
  const fs::path photos = fs::canonical(root()) / "photos";
  fs::create_directories(photos);
  // A path that exists but is no directory, so the refusal can't come from a missing path alone.
  std::ofstream(root() / "file.jpg") << "x";
  ASSERT_TRUE(add({{"path", photos.string()}}));
  // Taken after the first add: the list already holds the folder that the cases below try to add
  // again.
  const settings::Settings before = store().snapshot();
  const std::vector<fs::path> grants_before = shell_->grants();

  // The slash variants name the folder already added and reach the duplicate check. The file and
  // the missing path fail the directory test, which comes before it.
  const struct {
    std::string path;
    std::string message;
  } kCases[] = {
      {photos.string() + "/", "This folder is already in your library."},
      {photos.string() + "//", "This folder is already in your library."},
      {(root() / "file.jpg").string(), "This location can't be used. Choose an existing folder."},
      {(root() / "missing").string(), "This location can't be used. Choose an existing folder."},
  };
  for (const auto& c : kCases) {
    IpcReply refused = add({{"path", c.path}});
    EXPECT_EQ(error_text(refused), c.message) << c.path;
  }
  EXPECT_EQ(store().snapshot(), before);
  EXPECT_EQ(shell_->grants(), grants_before);
}

TEST_F(AddFolderTest, FailedSaveChangesNothing) {
  // A regular file stands where the settings directory would have to be, so settings.json can't be
  // written below it. Unlike removed permissions, this also stops a test run as root.
  std::ofstream(root() / "plain") << "not a folder";
  settings::SettingsStore blocked(root() / "plain" / "settings.json", data(), {},
                                  settings::SettingsRecovery::kNone);
  fs::create_directories(root() / "photos");
  IpcReply refused =
      add_folder(blocked, *shell_, folders_, {{"path", (root() / "photos").string()}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), AppError::Kind::kIo);
  // The folder was valid and had been appended in the callback, so an empty list shows that a
  // failed save drops the edit. No grant is made because add_folder returns before that step.
  EXPECT_TRUE(blocked.snapshot().folders.empty());
  EXPECT_TRUE(shell_->grants().empty());
}

class RemoveFolderTest : public FolderLibrary {
 protected:
  IpcReply remove(const std::string& id) { return remove_folder(app_, folders_, {{"id", id}}); }
  // Reads the ids from the vector store in memory, not from the database, so a removal shows here
  // after the store has been reloaded. The ids come in the order index_by_id yields them.
  std::vector<int64_t> stored_file_ids() {
    return index().read_chunk_vectors([](const index::EmbeddingStore& store) {
      std::vector<int64_t> ids;
      for (const auto& [id, row] : store.index_by_id()) ids.push_back(id);
      return ids;
    });
  }
};

TEST_F(RemoveFolderTest, EnclosingFolderTakesTheRowsAndIsQueued) {
  // The removed folder lies inside two others, so the test can tell the nearest enclosing folder
  // from a mere enclosing one.
  const fs::path outer = root() / "a", inner = outer / "b", sub = inner / "c";
  add_library_folder("OUTER", outer);
  add_library_folder("INNER", inner);
  add_library_folder("SUB", sub);
  add_row({.folder = "SUB", .path = sub / "1.jpg", .thumb = true});
  add_row({.folder = "SUB", .path = sub / "2.jpg", .thumb = true});
  add_skipped("SUB", sub / "x.txt", "unsupported");
  add_skipped("INNER", inner / "y.txt", "unsupported");

  IpcReply answer = remove("SUB");
  ASSERT_TRUE(answer) << error_text(answer);
  EXPECT_EQ((*answer)["folders"].size(), 2u);
  EXPECT_EQ(folder_ids(), (std::vector<std::string>{"OUTER", "INNER"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE folder_id = 'INNER'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM skipped WHERE folder_id = 'SUB'"), 0);
  // Two entries went in and one is left: the entry of the removed folder is dropped, not handed
  // over as the file rows are. Handing it over would leave the total at two.
  EXPECT_EQ(count("SELECT COUNT(*) FROM skipped"), 1);
  EXPECT_EQ(queued(), (std::vector<std::string>{"INNER"}));
  // The rows live on under their new folder, so the thumbnails they name must stay.
  EXPECT_TRUE(fs::exists(index().thumbs_dir() / "1.jpg"));
  EXPECT_TRUE(fs::exists(index().thumbs_dir() / "2.jpg"));
  EXPECT_EQ(shell_->grants(), (std::vector<fs::path>{outer, inner}));
}

TEST_F(RemoveFolderTest, DeletesTheRowsThumbnailsAndCropsAndCompacts) {
  add_library_folder("X", root() / "x");
  add_library_folder("Y", root() / "y");
  const int64_t photo =
      add_row({.folder = "X", .path = root() / "x" / "1.jpg", .thumb = true, .chunk = true});
  const int64_t kept = add_row({.folder = "Y", .path = root() / "y" / "1.jpg", .chunk = true});
  const int64_t outsider = add_row({.folder = "X", .path = root() / "x" / "2.jpg"});
  // This file lies outside the thumbnail directory, and the update below makes a row name it as
  // its thumbnail. Deleting that row must leave the file alone.
  const fs::path precious = root() / "precious.jpg";
  std::ofstream(precious) << "not a thumbnail";
  exec("UPDATE files SET thumb = '" + precious.string() +
       "' WHERE id = " + std::to_string(outsider));
  // The face goes in first because the path of its crop file is derived from the new id.
  const int64_t face = add_face(photo);
  const fs::path crop = index::face_crop_path(index(), face);
  std::ofstream(crop) << "crop";
  add_skipped("X", root() / "x" / "n.txt", "unsupported");
  // Enough rows for the compaction to give pages back.
  exec(
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 2000) "
      "INSERT INTO files (folder_id, path, name, kind, size, modified, indexed_at) "
      "SELECT 'X', '/x/' || i || hex(randomblob(40)), 'f', 'image', 1, 1, 1 FROM n");
  // The rows were written straight to the database, so the stores in memory have to be reloaded
  // before they hold the two chunks.
  ASSERT_TRUE(index().reload_vector_stores());
  ASSERT_EQ(stored_file_ids().size(), 2u);
  // Measured after the bulk insert, as the size that the removal must bring down.
  const int64_t pages = count("PRAGMA page_count");

  IpcReply answer = remove("X");
  ASSERT_TRUE(answer) << error_text(answer);
  EXPECT_EQ(folder_ids(), (std::vector<std::string>{"Y"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE folder_id = 'X'"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM skipped"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces"), 0);
  EXPECT_FALSE(fs::exists(index().thumbs_dir() / "1.jpg"));
  EXPECT_TRUE(fs::exists(precious));
  EXPECT_FALSE(fs::exists(crop));
  // The page count includes free pages, so without auto-vacuum deleting rows would not lower it. A
  // smaller number shows that the file was compacted.
  EXPECT_LT(count("PRAGMA page_count"), pages);
  EXPECT_EQ(stored_file_ids(), (std::vector<int64_t>{kept}));
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(shell_->grants(), (std::vector<fs::path>{root() / "y"}));
}

TEST_F(RemoveFolderTest, QueueUnknownIdsAndTheRunningFolder) {
  add_library_folder("X", root() / "x");
  add_library_folder("Y", root() / "y");
  add_row({.folder = "GHOST", .path = root() / "ghost" / "1.jpg"});

  // Queued only: taken off, the others keep their order.
  set_queue({"Y", "X", "Y2", "X"});
  // X stands in the queue twice and both entries must go, while Y2 stays.
  ASSERT_TRUE(remove("X"));
  EXPECT_EQ(queued(), (std::vector<std::string>{"Y", "Y2"}));

  // Not in the settings: its rows go, the settings stay.
  const settings::Settings before = store().snapshot();
  // GHOST has a row but no entry in the settings, so there is no path to find an enclosing folder
  // with, and the rows are deleted.
  IpcReply ghost = remove("GHOST");
  ASSERT_TRUE(ghost) << error_text(ghost);
  EXPECT_EQ(*ghost, before.to_json_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM files"), 0);

  // Being indexed: refused, nothing changed.
  add_row({.folder = "Y", .path = root() / "y" / "1.jpg"});
  // Y is the running job and X waits behind it. X needs no entry in the settings, since the test
  // just checks that the refusal leaves the queue as it was.
  set_queue({"X"}, "Y");
  EXPECT_EQ(error_text(remove("Y")), "Indexing is already running.");
  EXPECT_EQ(folder_ids(), (std::vector<std::string>{"Y"}));
  EXPECT_EQ(queued(), (std::vector<std::string>{"X"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE folder_id = 'Y'"), 1);
}

TEST_F(RemoveFolderTest, DatabaseErrorKeepsTheRowsAndTheGrant) {
  add_library_folder("X", root() / "x");
  add_library_folder("Y", root() / "y");
  add_row({.folder = "X", .path = root() / "x" / "1.jpg", .thumb = true});
  // The fixture puts folders into the settings without granting them, so both are granted here;
  // the check at the end needs a grant that could have been lost.
  watcher::grant_folder_scopes(store(), *shell_, folders_);
  // Aborts each delete from `files`, which makes the database step fail after the settings have
  // been saved. A TEMP trigger exists just on the connection that creates it and is not written to
  // the library file.
  exec("CREATE TEMP TRIGGER refuse BEFORE DELETE ON files BEGIN SELECT RAISE(ABORT, 'no'); END");

  EXPECT_EQ(error_text(remove("X")), "Your search index couldn't be updated. Try again.");
  // X is gone although its row stays: the save comes before the database step and is not rolled
  // back.
  EXPECT_EQ(folder_ids(), (std::vector<std::string>{"Y"}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE folder_id = 'X'"), 1);
  EXPECT_TRUE(fs::exists(index().thumbs_dir() / "1.jpg"));
  EXPECT_EQ(shell_->grants(), (std::vector<fs::path>{root() / "x", root() / "y"}));
  // The failed delete goes to the caller as an error and does not put the index itself into a
  // problem state.
  EXPECT_EQ(index().problem(), index::IndexProblem::kNone);
}

}  // namespace
}  // namespace lumetra::commands
