// A real library in a temporary data root for the backup and restore tests: a SearchIndex with
// rows, thumbnails and face crops on disk, the backup flags and a recording event sink.
#pragma once

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "backup/restore.h"
#include "library/db_library.h"
#include "settings/data_layout.h"
#include "tests/support/library_rows.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/temp_dir.h"

namespace lumetra::test {

namespace fs = std::filesystem;

// Makes the parent folders first, so a caller may name a file in a folder that does not exist yet;
// a file already there is replaced, not appended to.
inline void write_bytes(const fs::path& file, const std::string& bytes) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << bytes;
}

// A file that cannot be opened reads as an empty string, so a comparison with expected content
// fails instead of throwing.
inline std::string read_bytes(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Overwrites `bytes.size()` bytes at `offset`.
inline void patch_bytes(const fs::path& file, uint64_t offset, const std::string& bytes) {
  // Opening for input as well as output keeps the bytes around the patch; output alone would
  // truncate the file.
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>(offset));
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

// Everything lives under one root: the library in `data`, the folders A and B in `photos`. A
// second instance on the same root acts as the program's next start, since the constructor opens
// whatever the first left there.
class BackupLibrary {
 public:
  explicit BackupLibrary(const fs::path& root) : root_(root) {
    settings_.watch_folders = false;
    for (const char* id : {"A", "B"}) {
      settings::LibraryFolder folder;
      folder.id = id;
      folder.path = root_ / "photos" / id;
      settings_.folders.push_back(folder);
    }
    index_ = index::SearchIndex::open(data(), settings_).value();
  }

  fs::path data() const { return root_ / "data"; }
  fs::path index_dir() const { return data_layout::index_dir(data()); }
  fs::path thumbs() const { return index_dir() / data_layout::kThumbsDir; }
  fs::path faces() const { return thumbs() / data_layout::kFaceCropsDir; }
  index::SearchIndex& index() { return *index_; }
  const settings::Settings& settings() const { return settings_; }

  // `files` indexed rows of folder A, each with a thumbnail of `thumb_bytes` bytes; the first a
  // favourite; one named person and one face crop.
  void fill(int files = 3, size_t thumb_bytes = 100) {
    for (int i = 0; i < files; ++i) {
      const std::string name = "p" + std::to_string(i) + ".jpg";
      const int64_t id = add_file_row(*index_, "A", root_ / "photos" / "A" / name, "image");
      ASSERT_GT(id, 0);
      // Each thumbnail repeats one letter, p0 'a', p1 'b' and p26 'a' again, so neighbouring
      // pictures mixed up by a restore compare unequal.
      write_bytes(thumbs() / name, std::string(thumb_bytes, static_cast<char>('a' + i % 26)));
      // The stored path is absolute and names this root, so a restore under another root has to
      // rewrite it.
      sql("UPDATE files SET thumb = '" + (thumbs() / name).string() +
          "' WHERE id = " + std::to_string(id));
    }
    sql("INSERT INTO favorites (file_id, added_at) SELECT MIN(id), 5 FROM files");
    sql("INSERT INTO people (name, created_at) VALUES ('Ada', 1)");
    write_bytes(faces() / "1.jpg", "face crop");
  }

  void sql(const std::string& statements) {
    // A failed assertion leaves only the lambda: the test is marked failed, but the caller of
    // `sql` carries on.
    index_->on_library(
        [&](index::db::Database& conn) { ASSERT_TRUE(conn.exec(statements.c_str())); });
  }
  int64_t count(const std::string& query) { return query_count(*index_, query); }

  // The request refers to this object's index, state and events, so it must not outlive the
  // library. Free space and clock keep their real defaults unless a test replaces them.
  backup::BackupRequest backup_request(const fs::path& destination) {
    return {.index = *index_, .state = state, .events = events, .destination = destination,
            .folders = settings_.folders};
  }
  backup::RestoreRequest restore_request(const fs::path& archive) {
    return {.index = *index_, .state = state, .events = events, .archive = archive};
  }
  Result<void> back_up(const fs::path& destination) {
    return backup::write_archive(backup_request(destination));
  }
  // The folders returned are not taken into `settings_`; `settings()` still gives those set by the
  // constructor.
  Result<std::vector<settings::LibraryFolder>> restore(const fs::path& archive) {
    return backup::restore_archive(restore_request(archive));
  }

  backup::BackupState state;
  RecordingEventSink events;

 private:
  fs::path root_;
  settings::Settings settings_;
  std::unique_ptr<index::SearchIndex> index_;
};

}  // namespace lumetra::test
