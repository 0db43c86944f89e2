// Opening the library database in its index folder, and the in-memory fallback that stands in for
// it while the library is damaged, unavailable or being swapped.
//
// Thread contract: each call works on its own new connection or on the caller's; the library
// connection is only used under "index lock".
#pragma once

#include <filesystem>

#include "base/result.h"
#include "library/db.h"

namespace lumetra::index::db {

inline constexpr const char* kDatabaseFile = "lumetra.db";

// Creates the parent folder (mode 0700, with missing ancestors), opens the file and migrates it.
// Errors: AppError::Io for the folder; AppError::Database for opening or migrating.
Result<Database> open_database(const std::filesystem::path& path);

// Creates `thumbs` in `index_dir` (mode 0700, with missing ancestors), opens `lumetra.db` there
// and points its stored thumbnail paths into that `thumbs`.
// Errors: AppError::Io for the folders; AppError::Database for the database.
Result<Database> open_library(const std::filesystem::path& index_dir);

// open_library without the pointing: the stored thumbnail paths stay as they are, for
// repoint_thumbs later. Pointing reads every row, so start-up leaves it until after the first
// paint. Errors: as open_library.
Result<Database> open_library_as_stored(const std::filesystem::path& index_dir);

// Rewrites every stored thumb of `files` and `retired_files` to `thumbs_dir` joined with the
// stored file name, in one transaction; a value without a file name, or already there, is left
// alone (with nothing to change no transaction is begun). Returns the number of values changed.
// Errors: AppError::Database (nothing is changed).
Result<size_t> repoint_thumbs_counted(Database& db, const std::filesystem::path& thumbs_dir);

// repoint_thumbs_counted without the count.
Result<void> repoint_thumbs(Database& db, const std::filesystem::path& thumbs_dir);

// An empty in-memory database, not yet migrated. Errors: AppError::Database.
Result<Database> open_in_memory();

}  // namespace lumetra::index::db
