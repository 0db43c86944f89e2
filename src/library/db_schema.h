// The library database's schema (version 17) and the migration that brings a database of any
// older version to it.
//
// Thread contract: the functions work on the caller's connection; the caller holds whatever lock
// guards it ("index lock" for the library connection).
#pragma once

#include <cstddef>
#include <string_view>

#include "base/result.h"
#include "library/db.h"

namespace lumetra::index::db {

inline constexpr int kSchemaVersion = 17;

// Creates every missing table, index and trigger, then, for a database older than version 17,
// adds the missing columns, moves vectors out of an old `files.embedding`, rewrites raw-float
// vectors, rebuilds the full-text index where needed, marks the photos indexed before version 16
// (made from their stored pixels) and the rescued names unchecked (UprightState), counts the
// folder tallies afresh, builds the file-name index and sets the version, all in one transaction. A
// database at the version whose tally or file-name triggers are missing (a restored one) gets them
// back with its tallies counted and its file-name index built afresh. Every call also adds the
// full-text ranking function (register_rank_function) to the connection. After rewriting vectors it
// compacts the file with VACUUM; when that fails the migration still stands and the compaction is
// retried by the next migrate() of that file. Errors: AppError::Database; a failed migration leaves
// the version and the columns as they were.
Result<void> migrate(Database& db);

// The schema version the database records (PRAGMA user_version; 0 for a new file).
// Errors: AppError::Database.
Result<int64_t> user_version(Database& db);

// Whether `table` has a column named `column`. Errors: AppError::Database.
Result<bool> column_exists(Database& db, std::string_view table, std::string_view column);

// Rewrites every chunks.embedding from the raw little-endian f32 form into the stored form;
// returns the number of rows rewritten. Errors: AppError::Database, at the first failure.
Result<size_t> reencode_vectors(Database& db);

// The file beside a database whose compaction after a migration is still owed.
inline constexpr std::string_view kVacuumPendingSuffix = "-vacuum-pending";

}  // namespace lumetra::index::db
