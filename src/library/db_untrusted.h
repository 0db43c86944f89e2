// The checks of a library database from outside the program (a backup's), made before and after
// it is opened as a library: SQLite's own soundness check, its triggers and views dropped so that
// none of its SQL ever runs, and whether its schema is the one this build creates.
//
// Thread contract: as db.h; every function runs on the caller's connection, which nothing else
// uses meanwhile.
#pragma once

#include <string_view>

#include "base/result.h"
#include "library/db.h"

namespace lumetra::index::db {

// Turns trusted_schema off on `conn`, so that the file's own views, triggers and column defaults
// may call only the SQL functions SQLite marks harmless. Errors: AppError::Database.
Result<void> distrust_schema(Database& conn);

// Whether PRAGMA quick_check answers "ok". A file that SQLite finds damaged is no error here: it
// gives false. Errors: AppError::Database (also for a file that is not a database).
Result<bool> passes_quick_check(Database& conn);

// Turns synchronous off on `conn`: its commits reach the file without waiting for the disk. For
// a database in a staging folder, which a crash discards and whose file is flushed once before it
// is put in place. Errors: AppError::Database.
Result<void> skip_syncs(Database& conn);

// Drops every trigger and view of `conn`'s database, in one transaction: all of them or, on an
// error, none. Errors: AppError::Database.
Result<void> drop_triggers_and_views(Database& conn);

// Whether the database holds this build's schema and nothing more: the same objects, tables,
// columns, foreign keys, indexes and their columns, and the same text of every index, trigger and
// view, as a new library after migrate(), and every table's text the same as ours by
// same_table_text. The planner's statistics are no part of the schema.
// Errors: AppError::Database.
Result<bool> holds_only_our_schema(Database& conn);

// Whether `restored`, a table's CREATE text from outside the program, says what `ours` says: the
// same tokens as SQLite's tokenizer cuts them. White space, comments and the letter case of a
// word tell nothing (an older library's tables are laid out otherwise than a new one's); every
// other token must be ours as written, a quoted name no bare word (SQLite may take a
// double-quoted word for a string). A text that SQLite could not cut into tokens (an unclosed
// literal or quoted name, a blob that is not hex, a NUL) matches nothing. A virtual table's text,
// whose arguments its module reads by rules of its own, must be ours to the byte.
bool same_table_text(std::string_view restored, std::string_view ours);

}  // namespace lumetra::index::db
