// The SQL of damage checks and recovery: the integrity check of a library file on a connection of
// its own, the named faces read from a damaged copy and kept for the new library, the folder rows
// that tell which library folders the database knows, and the "has this folder indexed files"
// lookup of the watcher.
//
// Thread contract: the functions that take a path open and close their own read-only connection
// and may run on any thread; the ones that take a Database run on the caller's connection (the
// library connection only under "index lock").
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "base/result.h"
#include "library/db.h"

namespace lumetra::index::db {

// Opens `path` read-only (no migration), runs PRAGMA quick_check and returns the first column of
// its first row as text ("ok" for a sound file). Errors: AppError::Database (a file that cannot be
// opened, or one that SQLite finds corrupt or not a database).
Result<std::string> quick_check_file(const std::filesystem::path& path);

// Writes a VACUUM INTO copy of `live` (opened read-only, no migration) to `copy`, which must not
// exist or be empty: one consistent snapshot, compacted. The copy is never flushed to disk: it is
// a scratch file for a backup to read at once, and the archive it goes into is what gets synced.
// Errors: AppError::Database (also for a corrupt live file or a `copy` that is not empty).
Result<void> vacuum_into(const std::filesystem::path& live, const std::filesystem::path& copy);

// A named face kept across a rebuild: who it is, and where it was in which content.
struct RescuedFace {
  std::string name;
  bool hidden = false;
  std::string hash;  // the content fingerprint of the file
  double x = 0, y = 0, w = 0, h = 0;
};

// The faces of `path` (opened read-only) that belong to a named person and a fingerprinted file
// and that the user assigned or that are the person's reference faces. Errors: AppError::Database.
Result<std::vector<RescuedFace>> read_named_faces(const std::filesystem::path& path);

// Inserts `faces` into rescued_faces in one transaction; nothing is kept on failure.
// Errors: AppError::Database.
Result<void> insert_rescued_faces(Database& db, const std::vector<RescuedFace>& faces);

// One row of `files`: the library folder it belongs to and its path.
struct FolderFile {
  std::string folder_id;
  std::string path;
};

// Every (folder_id, path) of `files`, in table order. Errors: AppError::Database.
Result<std::vector<FolderFile>> folder_files(Database& db);

// Whether `files` holds at least one row of this library folder. Errors: AppError::Database.
Result<bool> folder_has_files(Database& db, const std::string& folder_id);

}  // namespace lumetra::index::db

namespace lumetra::index {

// SELECT COUNT(*) FROM files WHERE failed = 0. Errors: AppError::Database.
Result<uint64_t> count_indexed_files(db::Database& db);

}  // namespace lumetra::index
