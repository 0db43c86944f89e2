/*
 * Checks that a data root can be moved while the library is open, and that the saved root, the
 * files on disk and the open library agree afterwards, whether the move succeeded, was refused or
 * failed halfway. A test usually fills the default root with known files, calls set_model_root
 * through the fixture, and then compares the folders, the settings file and a query on the
 * library. The fixture seeds one library row, which shows that the same library is open after a
 * move. The located ffmpeg path outlives a single fixture, so it is reset after each test.
 */
#include "commands/data_root.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/file_util.h"
#include "library/db_library.h"
#include "model/model_files.h"
#include "settings/data_layout.h"
#include "tests/support/face_models.h"
#include "tests/support/recording_shell.h"
#include "tests/support/temp_dir.h"
#include "video/ffmpeg.h"

namespace lumetra::commands {
namespace {

namespace fs = std::filesystem;
using settings::Settings;

// A 64-bit constant, so sizes such as 1024 * kMiB are computed in 64 bits.
constexpr uint64_t kMiB = 1024 * 1024;

// Creates missing parent folders and replaces an existing file. The stream is a temporary, so the
// text is flushed and the file closed before the function returns.
void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// A file that cannot be read yields a marker text, so a comparison fails with a readable
// difference instead of ending the test.
std::string read(const fs::path& path) { return read_file(path).value_or("<missing>"); }

// With no known free space, move_model_files skips its comparison and goes on to move the files.
std::optional<uint64_t> unknown_volume(const fs::path&) { return std::nullopt; }

// Looks one level deep. Returning a set makes comparisons independent of the order in which the
// file system lists entries. A missing folder makes the iterator throw, so callers check for
// existence first where that can happen.
std::set<std::string> entries(const fs::path& folder) {
  std::set<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().string());
  }
  return names;
}

// The data root's contents the move carries, each with a text of its own, and one file it leaves.
struct DataRootFiles {
  // Each text is different, so a file that arrives under another file's name is noticed.
  static void make(const fs::path& root) {
    const fs::path models = model::download::model_dir(root);
    write(models / "tokenizer.json", "tokenizer");
    write(models / "onnx" / "model_q4.onnx", "text model");
    // model_file_pairs looks for each model file and for its partial path separately, so a partial
    // download has to move even though the finished file does not exist.
    write(model::download::partial_path(models / "onnx" / "model_q4.onnx_data"), "partial");
    // This name is not in the model file tables, so the move leaves it behind. It also keeps its
    // folders from being emptied, so a test that expects this root to disappear deletes the file
    // first.
    write(models / "notes.txt", "not a model file");
    const fs::path ffmpeg_dir = video::ffmpeg_dirs(root).front();
    // The script succeeds when its first argument is -version and fails for anything else, which
    // is enough to answer a version query without a real ffmpeg.
    write(ffmpeg_dir / "ffmpeg", "#!/bin/sh\n[ \"$1\" = -version ] && exit 0\nexit 1\n");
    fs::permissions(ffmpeg_dir / "ffmpeg", fs::perms(0755));
    fs::permissions(ffmpeg_dir, fs::perms(0700));
    write(data_layout::face_models_dir(root) / "detector.onnx", "faces");
    // move_data_root has no step of its own for this folder; it travels with the library in
    // relocate_blocked.
    write(root / index::kBeforeRestoreDirName / "lumetra.db", "kept by a restore");
  }

  static void expect_at(const fs::path& root) {
    const fs::path models = model::download::model_dir(root);
    EXPECT_EQ(read(models / "tokenizer.json"), "tokenizer");
    EXPECT_EQ(read(models / "onnx" / "model_q4.onnx"), "text model");
    EXPECT_EQ(read(model::download::partial_path(models / "onnx" / "model_q4.onnx_data")),
              "partial");
    EXPECT_EQ(read(data_layout::face_models_dir(root) / "detector.onnx"), "faces");
    EXPECT_EQ(read(root / index::kBeforeRestoreDirName / "lumetra.db"), "kept by a restore");
    // Compares the located program as well as the folder: set_model_root must have called
    // locate_ffmpeg for the new root, or the path would still name the old one.
    EXPECT_EQ(video::ffmpeg_path(), video::ffmpeg_dirs(root).front() / "ffmpeg");
  }

  // Needs a root without notes.txt, since the last check expects the whole models folder to be
  // gone.
  static void expect_gone_from(const fs::path& root) {
    const fs::path models = model::download::model_dir(root);
    EXPECT_FALSE(fs::exists(models / "tokenizer.json"));
    EXPECT_FALSE(fs::exists(models / "onnx"));  // emptied, so removed
    EXPECT_FALSE(fs::exists(video::ffmpeg_dirs(root).front()));
    EXPECT_FALSE(fs::exists(data_layout::face_models_dir(root)));
    EXPECT_FALSE(fs::exists(data_layout::index_dir(root)));
    EXPECT_FALSE(fs::exists(root / index::kBeforeRestoreDirName));
    // Not even an emptied folder stays.
    EXPECT_FALSE(fs::exists(root / data_layout::kModelsDir));
  }
};

// A real settings store and library under a default data root, the recording shell, a model
// runtime with nothing loaded, a counting face runtime, and no indexing worker.
class DataRootMove : public testing::Test {
 protected:
  DataRootMove() {
    fs::create_directories(dir_.path() / "config");
    Settings s;
    s.watch_folders = false;
    // The settings file lies beside the default root, not in it, so moving the data cannot carry
    // it along. It is not written here, which lets tests take its existence as proof that
    // something was saved.
    store_ = std::make_shared<settings::SettingsStore>(dir_.path() / "config" / "settings.json",
                                                       default_root(), s,
                                                       settings::SettingsRecovery::kNone);
    app_.settings = store_;
    app_.index = index::SearchIndex::open(default_root(), s).value();
    app_.runtime = std::make_shared<runtime::ModelRuntime>();
    app_.faces = faces_;
    app_.shell = shell_;
    // set_model_root ends by enqueuing folders. Refusing every thread asked for here keeps an
    // indexing run from changing the library while a test looks at it.
    app_.start_thread = [](std::function<void()>) -> Result<void> {
      return fail(AppError::io("no worker in this test"));
    };
    // The single row is what library_answers counts. A new, empty library opened at the target by
    // mistake would give 0 instead of 1.
    app_.index->on_library([&](index::db::Database& conn) {
      EXPECT_TRUE(
          conn.exec("INSERT INTO files (id, folder_id, path, name, kind, size, modified, "
                    "indexed_at) VALUES (1, 'f', '/p.jpg', 'p.jpg', 'image', 1, 1, 1);"));
    });
  }
  // Clears the located path, which would otherwise still point into this test's temporary folder
  // when the next test starts.
  ~DataRootMove() override { video::locate_ffmpeg({}); }

  using SearchIndex = index::SearchIndex;

  fs::path default_root() const { return dir_.path() / "default"; }
  // The last component matters: remove_emptied_folders deletes an emptied root with this name, but
  // keeps a folder of another name that the user chose. Neither this folder nor its parent exists
  // at first, so move_target uses the path unchanged.
  fs::path other_root() const { return dir_.path() / "drive" / "Lumetra"; }

  Result<Settings> move_to(const std::optional<fs::path>& root,
                           const AvailableBytes& available = &unknown_volume) {
    return set_model_root(app_, downloads_, backup_, root, available);
  }

  // Reads the file again instead of asking the store, so it shows what is on disk and not just
  // what is in memory.
  std::optional<fs::path> saved_root() const {
    return settings::read_settings_file(store_->settings_path()).settings.model_root;
  }

  // The count is set to -1 first, so a query that fails cannot pass on the result of an earlier
  // call.
  bool library_answers() {
    return app_.index->on_library([&](index::db::Database& conn) {
      db_row_count_ = -1;
      auto st = conn.prepare("SELECT count(*) FROM files");
      if (st && st->step().value_or(false)) db_row_count_ = st->column_int64(0);
      return db_row_count_ == 1;
    });
  }

  // Declared first and therefore destroyed last: the store and the library inside the folder are
  // released before the folder object goes.
  test::TempDir dir_;
  std::shared_ptr<settings::SettingsStore> store_;
  std::shared_ptr<test::RecordingShell> shell_ = std::make_shared<test::RecordingShell>();
  std::shared_ptr<faces::FaceRuntime> faces_ = std::make_shared<faces::FaceRuntime>();
  index::IndexingContext app_;
  model::download::DownloadState downloads_;
  backup::BackupState backup_;
  int64_t db_row_count_ = -1;
};

TEST_F(DataRootMove, RefusesBeforeAnythingMoves) {
  DataRootFiles::make(default_root());
  // Only the size of this file matters here. With the 10 bytes of "text model" and the 7 of
  // "partial", the models need 1,073,741,841 bytes. Against 536,870,912 free, 536,870,929 are
  // lacking, which the message gives as 536.9 MB.
  const fs::path tokenizer = model::download::model_dir(default_root()) / "tokenizer.json";
  // A sparse gigabyte of model files against 512 MiB free.
  fs::resize_file(tokenizer, 1024 * kMiB);
  // The "index" folder is something a data root holds, so move_target uses "taken" as it is
  // instead of adding a "Lumetra" folder. The library check then meets the database file directly.
  write(dir_.path() / "taken" / "index" / index::db::kDatabaseFile, "another library");
  // No folder can be created below a regular file, so a target under this path fails the
  // writability check whatever the user's permissions are.
  write(dir_.path() / "plain-file", "x");
  // The link's own path lies outside the library. Only resolving it, as
  // check_outside_moved_folders does with weakly_canonical, shows that a target below it lies
  // inside.
  fs::create_directory_symlink(data_layout::index_dir(default_root()), dir_.path() / "to-index");
  const std::string inside_moved =
      "This location can't be used. Choose a folder outside the one being moved.";

  // arrange brings about the state that should cause the refusal and undo takes it back, so the
  // cases share one fixture without affecting each other.
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::function<void()> undo;
    fs::path root;
    std::string message;
  };
  // The cases cover the busy checks, the checks on the target and finally the free space, which is
  // compared only once the move itself has begun. In the ".." case, default/models/../index/x
  // resolves to default/index/x, which starts with the library's path. Choosing the library folder
  // itself is refused as well, with or without a "Lumetra" folder added by move_target.
  const Case cases[] = {
      {"download running",
       [&] { ASSERT_TRUE(downloads_.begin(model::download::DownloadKind::kFaceModels)); },
       [&] { downloads_.finish(); }, other_root(), "A download is already in progress."},
      {"backup running", [&] { ASSERT_TRUE(backup_.try_take_busy()); },
       [&] { backup_.release_busy(); }, other_root(), "A backup or restore is already running."},
      {"folders waiting",
       [&] {
         // Puts a folder straight into the queue with no worker running: a waiting folder alone
         // must count as busy.
         app_.index->jobs().edit_jobs_for_test([](index::JobState& j) { j.queue.push_back("f"); });
       },
       [&] { app_.index->jobs().edit_jobs_for_test([](index::JobState& j) { j.queue.clear(); }); },
       other_root(), "Indexing is already running."},
      {"library held by another operation", [&] { ASSERT_TRUE(app_.index->jobs().block_jobs()); },
       [&] { app_.index->jobs().unblock_jobs(); }, other_root(), "Indexing is already running."},
      {"another library", [] {}, [] {}, dir_.path() / "taken",
       "This location can't be used. This folder already has a Lumetra library. Choose another "
       "folder."},
      {"not writable", [] {}, [] {}, dir_.path() / "plain-file" / "Lumetra",
       "This location can't be used. Choose a folder you can write to."},
      {"inside the library", [] {}, [] {}, data_layout::index_dir(default_root()) / "Lumetra",
       inside_moved},
      {"the library itself", [] {}, [] {}, data_layout::index_dir(default_root()), inside_moved},
      {"inside the embedding model", [] {}, [] {},
       data_layout::embedding_model_dir(default_root()) / "a" / "b", inside_moved},
      {"inside ffmpeg", [] {}, [] {}, data_layout::ffmpeg_dir(default_root()) / "x", inside_moved},
      {"inside the face models", [] {}, [] {}, data_layout::face_models_dir(default_root()) / "x",
       inside_moved},
      {"inside the copy a restore kept", [] {}, [] {},
       default_root() / index::kBeforeRestoreDirName / "x", inside_moved},
      {"into the library through a link", [] {}, [] {}, dir_.path() / "to-index" / "Lumetra",
       inside_moved},
      {"into the library through ..", [] {}, [] {},
       default_root() / "models" / ".." / "index" / "x", inside_moved},
      {"relative path", [] {}, [] {}, fs::path("drive") / "Lumetra",
       "This location can't be used. Choose a folder by its full path."},
      {"no room for the models", [] {}, [] {}, other_root(),
       "Not enough free space. 536.9 MB more is needed."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    // Every case gets the same 512 MiB. If an earlier check let a case through, the space check
    // would still stop the move, but with another message, so the comparison below would fail.
    Result<Settings> refused = move_to(c.root, [](const fs::path&) { return 512 * kMiB; });
    // Undone before the assertions, because a failed ASSERT leaves the test at once.
    c.undo();
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), c.message);
    EXPECT_FALSE(store_->snapshot().model_root);
    // The fixture does not write this file, so its absence means that the refused move saved
    // nothing.
    EXPECT_FALSE(fs::exists(store_->settings_path()));
    // The size is enough to show that the file stayed, without reading a gigabyte into memory.
    EXPECT_EQ(fs::file_size(tokenizer), 1024 * kMiB);
    EXPECT_EQ(app_.index->index_dir(), data_layout::index_dir(default_root()));
    EXPECT_TRUE(library_answers());
  }

  // A number is rejected while the arguments are read, before set_model_root is called.
  IpcReply wrong =
      set_model_root_ipc(app_, downloads_, backup_, Json{{"root", 7}}, &unknown_volume);
  ASSERT_FALSE(wrong);
  ASSERT_TRUE(wrong.error().refusal());
  EXPECT_EQ(wrong.error().refusal()->text,
            "invalid args `root` for command `set_model_root`: invalid type: integer `7`, "
            "expected a string");
}

TEST_F(DataRootMove, MovesEverythingAndBackToTheDefault) {
  DataRootFiles::make(default_root());
  // Locating ffmpeg at the old root first makes the later check meaningful: the path has to change
  // with the move, not just be set for the first time.
  video::locate_ffmpeg(video::ffmpeg_dirs(default_root()));
  ASSERT_EQ(video::ffmpeg_path(), video::ffmpeg_dirs(default_root()).front() / "ffmpeg");
  // Loaded from a folder outside the data root, so that the check after the move can tell that the
  // runtime was unloaded.
  ASSERT_TRUE(test::load_stand_in_face_models(*faces_, dir_.path() / "face-root"));

  Result<Settings> moved = move_to(other_root());
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->model_root, other_root());
  EXPECT_EQ(saved_root(), other_root());
  EXPECT_EQ(store_->data_root(), other_root());
  DataRootFiles::expect_at(other_root());
  // Only the model's own files move.
  EXPECT_EQ(read(model::download::model_dir(default_root()) / "notes.txt"), "not a model file");
  EXPECT_EQ(app_.index->index_dir(), data_layout::index_dir(other_root()));
  EXPECT_TRUE(library_answers());
  EXPECT_FALSE(faces_->loaded());
  // The folders are granted after the library has moved, thumbnails before previews. The expected
  // paths are read from the index now, so grants for the old place would not match.
  const std::vector<fs::path> granted = shell_->grants();
  ASSERT_EQ(granted.size(), 2u);
  EXPECT_EQ(granted[0], app_.index->thumbs_dir());
  EXPECT_EQ(granted[1], app_.index->previews_dir());

  fs::remove(model::download::model_dir(default_root()) / "notes.txt");
  // A null root means the default one. It is saved as no root at all, not as the default folder's
  // path, so modelRoot is null in the answer and absent from the file.
  IpcReply back =
      set_model_root_ipc(app_, downloads_, backup_, Json{{"root", nullptr}}, &unknown_volume);
  ASSERT_TRUE(back) << to_ipc_payload(back).error();
  EXPECT_TRUE((*back)["modelRoot"].is_null());
  EXPECT_FALSE(saved_root());
  DataRootFiles::expect_at(default_root());
  DataRootFiles::expect_gone_from(other_root());
  // The "Lumetra" folder was the program's own, so it goes once empty; the drive's root stays.
  EXPECT_FALSE(fs::exists(other_root()));
  EXPECT_TRUE(fs::is_directory(other_root().parent_path()));
  EXPECT_TRUE(library_answers());
}

TEST_F(DataRootMove, AFolderHoldingOtherThingsGetsALumetraFolderOfItsOwn) {
  DataRootFiles::make(default_root());
  // Left in place, this file would keep the default root from being emptied and removed, which is
  // checked below.
  fs::remove(model::download::model_dir(default_root()) / "notes.txt");
  const fs::path documents = dir_.path() / "Documents";
  // One entry that a data root does not hold is enough for move_target to choose
  // Documents/Lumetra.
  write(documents / "letter.txt", "the user's");
  const fs::path own = documents / "Lumetra";

  Result<Settings> moved = move_to(documents);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(moved->model_root, own);
  EXPECT_EQ(saved_root(), own);
  EXPECT_EQ(store_->data_root(), own);
  DataRootFiles::expect_at(own);
  EXPECT_EQ(entries(documents), (std::set<std::string>{"Lumetra", "letter.txt"}));
  EXPECT_EQ(read(documents / "letter.txt"), "the user's");
  // The default root is the program's own: emptied, it goes.
  EXPECT_FALSE(fs::exists(default_root()));

  // Back to the default, then to the same folder again.
  ASSERT_TRUE(move_to(std::nullopt));
  DataRootFiles::expect_at(default_root());
  EXPECT_EQ(entries(documents), std::set<std::string>{"letter.txt"});
  // The folder made by the first move is gone and letter.txt is still there, so the same choice
  // must lead to the same place again.
  moved = move_to(documents);
  ASSERT_TRUE(moved) << moved.error().message();
  EXPECT_EQ(saved_root(), own);
  DataRootFiles::expect_at(own);
  EXPECT_TRUE(library_answers());
}

TEST_F(DataRootMove, WhichChosenFoldersAreUsedAsTheyAre) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> arrange;
    bool own_folder;  // the data goes into a "Lumetra" folder inside the chosen one
  };
  // move_target looks at type as well as name: a regular file with the name of the models folder
  // counts as the user's own. A missing folder cannot be listed, and an empty one has nothing to
  // object to, so both are used directly.
  const Case cases[] = {
      {"missing", [](const fs::path&) {}, false},
      {"empty", [](const fs::path& f) { fs::create_directories(f); }, false},
      {"what a data root leaves",
       [](const fs::path& f) {
         fs::create_directories(f / data_layout::kModelsDir);
         write(f / index::kBackupCopyName, "left by a backup");
       },
       false},
      {"a hidden file", [](const fs::path& f) { write(f / ".directory", "x"); }, true},
      {"a folder of the user's", [](const fs::path& f) { fs::create_directories(f / "Photos"); },
       true},
      {"a file named like a data root's folder",
       [](const fs::path& f) { write(f / data_layout::kModelsDir, "x"); }, true},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case, so that nothing left by one move affects how the next choice is
    // judged.
    const fs::path chosen = dir_.path() / ("chosen" + std::to_string(n++));
    c.arrange(chosen);
    const std::set<std::string> before =
        fs::exists(chosen) ? entries(chosen) : std::set<std::string>{};
    const fs::path used = c.own_folder ? chosen / "Lumetra" : chosen;
    Result<Settings> moved = move_to(chosen);
    ASSERT_TRUE(moved) << moved.error().message();
    EXPECT_EQ(saved_root(), used);
    EXPECT_EQ(app_.index->index_dir(), data_layout::index_dir(used));

    // Moving away leaves the chosen folder as it was found, or empty when it did not exist.
    ASSERT_TRUE(move_to(std::nullopt));
    // The chosen folder is neither the default root nor named "Lumetra", so it stays even when the
    // move back empties it.
    EXPECT_TRUE(fs::is_directory(chosen));
    std::set<std::string> after = entries(chosen);
    // remove_emptied_folders deletes an empty models folder without knowing whether it was there
    // before the move. The name is therefore dropped from both sets.
    after.erase(data_layout::kModelsDir);  // an emptied one goes, one found there may
    std::set<std::string> expected = before;
    expected.erase(data_layout::kModelsDir);
    EXPECT_EQ(after, expected);
    EXPECT_TRUE(library_answers());
  }

  // The data root itself is used as it is, whatever else it holds: nothing moves.
  const fs::path current = dir_.path() / "current";
  ASSERT_TRUE(move_to(current));
  // In any other folder this file would send the data into a "Lumetra" folder. Here same_place
  // finds the current root before the contents are looked at.
  write(current / "letter.txt", "the user's");
  Result<Settings> same = move_to(current);
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(saved_root(), current);
  EXPECT_EQ(app_.index->index_dir(), data_layout::index_dir(current));
}

TEST_F(DataRootMove, IndexingAndBackupsStayHeldOffFromTheFirstFileMovedToTheLast) {
  DataRootFiles::make(default_root());
  // The free space is asked before the model files move and again before the library does.
  std::vector<bool> held;
  // Runs on the pool thread that does the move while this thread waits in run_blocking, so the
  // vector needs no lock of its own.
  const AvailableBytes available = [&](const fs::path&) -> std::optional<uint64_t> {
    held.push_back(app_.index->jobs().job_snapshot().blocked);
    return std::nullopt;
  };
  ASSERT_TRUE(move_to(other_root(), available));
  DataRootFiles::expect_at(other_root());
  // The first ask depends on the model files made above: without a model folder, move_model_files
  // returns before it asks. The other comes from relocate_blocked.
  ASSERT_GE(held.size(), 2u);
  for (size_t i = 0; i < held.size(); ++i) EXPECT_TRUE(held[i]) << "free-space ask " << i;
  EXPECT_FALSE(app_.index->jobs().job_snapshot().blocked);
}

// Naming the default folder explicitly saves its path, whereas passing no root clears the setting.
// Source and target are equal, so the model, ffmpeg and face steps skip themselves and no emptied
// folders are removed.
TEST_F(DataRootMove, TheSameFolderMovesNothingAndIsSavedAsAPath) {
  DataRootFiles::make(default_root());
  Result<Settings> same = move_to(default_root());
  ASSERT_TRUE(same) << same.error().message();
  EXPECT_EQ(saved_root(), default_root());
  DataRootFiles::expect_at(default_root());
  EXPECT_EQ(read(model::download::model_dir(default_root()) / "notes.txt"), "not a model file");
  EXPECT_TRUE(library_answers());
}

TEST_F(DataRootMove, AcrossVolumesCopiesThenDeletes) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  test::TempDir shm("/dev/shm");
  struct stat here {};
  struct stat there {};
  ASSERT_EQ(::stat(dir_.path().c_str(), &here), 0);
  ASSERT_EQ(::stat(shm.path().c_str(), &there), 0);
  // On a single file system the rename would succeed and the copying would go untested. Across two
  // it fails, and move_file copies the file and then deletes the source.
  if (here.st_dev == there.st_dev) GTEST_SKIP() << "one file system only";

  DataRootFiles::make(default_root());
  fs::remove(model::download::model_dir(default_root()) / "notes.txt");
  const fs::path root = shm.path() / "Lumetra";
  Result<Settings> moved = move_to(root);
  ASSERT_TRUE(moved) << moved.error().message();
  DataRootFiles::expect_at(root);
  DataRootFiles::expect_gone_from(default_root());
  EXPECT_TRUE(library_answers());
}

TEST_F(DataRootMove, FailedLibraryMoveKeepsTheLibraryAndTheOldRoot) {
  DataRootFiles::make(default_root());
  // There is no database file at the target, so the earlier checks let it pass. The move then
  // fails at the library, after the model files, ffmpeg and face models have gone across.
  write(data_layout::index_dir(other_root()) / data_layout::kThumbsDir,
        "a file where the library's folder should go");
  Result<Settings> failed = move_to(other_root());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), AppError::Kind::kIo);
  // The index still names its old folder, so set_model_root skips saving. The next start then
  // opens the library where it really lies.
  EXPECT_FALSE(store_->snapshot().model_root);
  EXPECT_FALSE(fs::exists(store_->settings_path()));
  EXPECT_EQ(app_.index->index_dir(), data_layout::index_dir(default_root()));
  EXPECT_EQ(app_.index->problem(), index::IndexProblem::kNone);
  EXPECT_TRUE(library_answers());
  // What moved before the failure stays moved; the kept copy follows only the library.
  EXPECT_EQ(read(model::download::model_dir(other_root()) / "tokenizer.json"), "tokenizer");
  EXPECT_EQ(read(default_root() / index::kBeforeRestoreDirName / "lumetra.db"),
            "kept by a restore");
}

TEST_F(DataRootMove, FailureAfterTheLibraryMovedSavesTheNewRoot) {
  // The grant is asked for after relocate_blocked has finished, so refusing it fails the move at a
  // point where the library is already open at the new root.
  shell_->refuse_grant(data_layout::index_dir(other_root()) / data_layout::kThumbsDir);
  Result<Settings> failed = move_to(other_root());
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), AppError::Kind::kShell);
  // The error is returned and the new root is saved all the same: keeping the old one would make
  // the next start look for the library where it no longer is.
  EXPECT_EQ(store_->snapshot().model_root, other_root());
  EXPECT_EQ(saved_root(), other_root());
  EXPECT_EQ(app_.index->index_dir(), data_layout::index_dir(other_root()));
  EXPECT_TRUE(library_answers());
}

}  // namespace
}  // namespace lumetra::commands
