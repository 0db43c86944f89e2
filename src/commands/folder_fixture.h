// A real library for the folder, status and favourite command tests: a temporary data root with
// its settings file, the library database, the recording shell, an unwatched folder watcher and a
// worker that can never start, so queued ids stay visible in the queue.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "indexing/worker.h"
#include "library/db_files.h"
#include "library/search_index.h"
#include "library/thumbnails.h"
#include "settings/settings_store.h"
#include "tests/support/library_rows.h"
#include "tests/support/recording_shell.h"
#include "tests/support/temp_dir.h"
#include "watcher/folder_watcher.h"

namespace lumetra::commands {

namespace fs = std::filesystem;

// Tests seed state straight through the store, the database and the job state, so what they later
// find changed comes from the command under test. The helpers may be mixed freely; a row may name
// a folder that is not in the settings.
class FolderLibrary : public ::testing::Test {
 protected:
  FolderLibrary() {
    settings::Settings s;
    s.watch_folders = false;
    fs::create_directories(config_dir());
    app_.settings = std::make_shared<settings::SettingsStore>(
        config_dir() / "settings.json", data(), s, settings::SettingsRecovery::kNone);
    // value() throws when the index can't be opened, so a broken set-up ends the test before its
    // body runs.
    app_.index = index::SearchIndex::open(data(), s).value();
    app_.shell = shell_;
    app_.start_thread = [](std::function<void()>) -> Result<void> {
      return fail(AppError::io("no worker in this test"));
    };
    // Tests write crop files here themselves, and an ofstream does not create missing directories.
    fs::create_directories(index::face_crops_dir(index()));
  }

  fs::path root() const { return dir_.path(); }
  fs::path config_dir() const { return dir_.path() / "config"; }
  fs::path data() const { return dir_.path() / "data"; }
  index::SearchIndex& index() { return *app_.index; }
  settings::SettingsStore& store() { return *app_.settings; }

  // A library folder in the settings, its directory created unless `exists` is false.
  void add_library_folder(const std::string& id, const fs::path& path, bool exists = true) {
    if (exists) fs::create_directories(path);
    // Goes through the store and not through add_folder, so the id is the given one and no grant
    // is made. A failed ASSERT leaves just this helper; the calling test goes on.
    ASSERT_TRUE(store().update([&](settings::Settings& s) {
      settings::LibraryFolder folder;
      folder.id = id;
      folder.path = path;
      folder.added_at = 1;
      s.folders.push_back(std::move(folder));
    }));
  }

  std::vector<std::string> folder_ids() {
    std::vector<std::string> ids;
    for (const auto& folder : store().snapshot().folders) ids.push_back(folder.id);
    return ids;
  }

  std::vector<std::string> queued() {
    const index::JobState jobs = index().jobs().job_snapshot();
    return {jobs.queue.begin(), jobs.queue.end()};
  }
  // Replaces the queue and the current job together. `running` follows `current`: ({"X"}, "Y")
  // queues X with Y running, while leaving out the second argument means that nothing runs.
  void set_queue(std::vector<std::string> ids, std::optional<std::string> current = {}) {
    index().jobs().edit_jobs_for_test([&](index::JobState& jobs) {
      jobs.queue.assign(ids.begin(), ids.end());
      jobs.current = current;
      jobs.running = current.has_value();
    });
  }

  // The defaults describe an image indexed without failure, thumbnail or chunk, so a test names
  // just the fields it is about. No file is created at `path`.
  struct Row {
    std::string folder = {};
    fs::path path = {};
    std::string kind = "image";
    bool failed = false;
    std::optional<std::string> reason = {};
    int64_t indexed_at = 1000;
    std::string model = "balanced";
    std::string detail = "standard";
    bool thumb = false;  // writes a thumbnail file the row names
    bool chunk = false;  // gives the row one chunk
  };

  // Writes the row; returns its id.
  int64_t add_row(const Row& r) {
    index::db::FileRowValues row;
    row.folder_id = r.folder;
    row.path = r.path.string();
    row.name = r.path.filename().string();
    row.kind = r.kind;
    row.failed = r.failed;
    row.fail_reason = r.reason;
    row.indexed_at = r.indexed_at;
    row.model = r.model;
    row.detail = r.detail;
    if (r.thumb) {
      // Thumbnails are numbered in the order of the calls: the first row with `thumb` gets 1.jpg,
      // the next 2.jpg. A row without one uses up no number. Tests look for these names.
      const fs::path thumb = index().thumbs_dir() / (std::to_string(next_thumb_++) + ".jpg");
      std::ofstream(thumb) << "thumb";
      row.thumb = thumb.string();
    }
    std::vector<index::db::ChunkValues> chunks;
    if (r.chunk) {
      // A single two-number vector is enough to make the row's file id appear in the chunk store
      // after a reload.
      chunks.push_back({index::store::quantize(std::vector<float>{1.0f, 0.0f}), "words", {}, {}});
    }
    return index().on_library([&](index::db::Database& conn) -> int64_t {
      // A failed write is recorded and gives -1. EXPECT is used because ASSERT needs a function
      // that returns void.
      Result<index::db::WrittenFile> written = index::db::write_file(conn, row, chunks);
      EXPECT_TRUE(written);
      return written ? written->file_id : -1;
    });
  }

  // A face on the file; returns its id.
  int64_t add_face(int64_t file_id) {
    // The id is read back by a second statement, so MAX(id) is the new face as long as ids grow
    // and no other insert comes between.
    exec("INSERT INTO faces (file_id, x, y, w, h, score, quality, tier, embedding) VALUES (" +
         std::to_string(file_id) + ", 0, 0, 1, 1, 1, 1, 'compact', x'0000803f7f00')");
    return count("SELECT MAX(id) FROM faces");
  }

  void add_skipped(const std::string& folder, const fs::path& path, const std::string& reason,
                   int64_t seen_at = 1000) {
    exec("INSERT INTO skipped (folder_id, path, name, reason, seen_at) VALUES ('" + folder +
         "', '" + path.string() + "', '" + path.filename().string() + "', '" + reason + "', " +
         std::to_string(seen_at) + ")");
  }

  void exec(const std::string& sql) {
    index().on_library([&](index::db::Database& conn) {
      Result<void> done = conn.exec(sql.c_str());
      ASSERT_TRUE(done) << sql;
    });
  }
  int64_t count(const std::string& sql) { return test::query_count(index(), sql); }

  // Declared first and so destroyed last: the directory outlives the settings store and the index
  // that keep their files in it.
  test::TempDir dir_;
  std::shared_ptr<test::RecordingShell> shell_ = std::make_shared<test::RecordingShell>();
  index::IndexingContext app_;
  std::pair<watcher::WatchSender, watcher::WatchReceiver> channel_ =
      make_channel<watcher::WatchMessage>();
  // Declared after `channel_`, whose sender it takes. The index directory is passed as a callback
  // because app_.index is still empty while the members are built; the constructor body opens it.
  watcher::FolderWatcher folders_{channel_.first, [this] { return index().index_dir(); }};
  int next_thumb_ = 1;
};

}  // namespace lumetra::commands
