// Small owners of SQLite handles: a connection, a prepared statement and a transaction. Every
// SQLite failure becomes AppError::database with SQLite's primary and extended codes and message.
//
// Thread contract: a Database and its statements are used by one thread at a time. The library
// connection lives in SearchIndex and is only touched under "index lock"; connections are opened
// without SQLite's own mutex.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

struct sqlite3;
struct sqlite3_stmt;

namespace lumetra::index::db {

class Statement;

// The storage class of a column's value in the current row.
enum class ColumnType : uint8_t { kInteger, kReal, kText, kBlob, kNull };

class Database {
 public:
  Database() = default;
  ~Database() { close(); }
  Database(Database&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Database& operator=(Database&& other) noexcept;
  Database(const Database&) = delete;
  Database& operator=(const Database&) = delete;

  // Opens `name` (a path, ":memory:" or a URI) read-write, created when missing, with URI names
  // accepted and without SQLite's per-connection mutex. Errors: AppError::Database.
  static Result<Database> open(const std::string& name);
  // Opens an existing file read-only: nothing is created, migrated or written.
  // Errors: AppError::Database.
  static Result<Database> open_read_only(const std::string& name);

  // Closes the connection (pending statements must be gone). Safe to call twice.
  void close();
  bool is_open() const { return db_ != nullptr; }

  // Runs one or more statements that take no parameters. Errors: AppError::Database.
  Result<void> exec(const char* sql);

  // Prepares one statement. Errors: AppError::Database.
  Result<Statement> prepare(std::string_view sql);

  // The path of the main database file; empty for an in-memory database.
  std::string file_name() const;

  int64_t last_insert_rowid() const;
  int changes() const;

  sqlite3* handle() const { return db_; }

 private:
  explicit Database(sqlite3* db) : db_(db) {}
  static Result<Database> open_with(const std::string& name, int flags);

  sqlite3* db_ = nullptr;
};

// A prepared statement. Binding after a step resets it first, so a statement can be reused.
class Statement {
 public:
  ~Statement();
  Statement(Statement&& other) noexcept
      : db_(other.db_), stmt_(other.stmt_), stepped_(other.stepped_) {
    other.stmt_ = nullptr;
  }
  Statement& operator=(Statement&&) = delete;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;

  // Parameters are numbered from 1. Errors: AppError::Database.
  Result<void> bind(int index, int64_t value);
  Result<void> bind(int index, double value);
  Result<void> bind(int index, std::string_view text);
  Result<void> bind(int index, const char* text) { return bind(index, std::string_view(text)); }
  Result<void> bind_blob(int index, std::span<const uint8_t> bytes);
  Result<void> bind_blob(int index, std::string_view bytes);
  Result<void> bind_null(int index);
  // Passes `pointer` to SQL functions that ask for it under `type` (sqlite3_bind_pointer); SQL
  // itself sees NULL. `type` must live as long as the statement (a string literal).
  Result<void> bind_pointer(int index, void* pointer, const char* type);

  // Advances: true when a row is ready, false when the statement is done.
  // Errors: AppError::Database (also for SQLITE_BUSY).
  Result<bool> step();

  // Steps until done, for statements that return no rows of interest.
  Result<void> run();

  // Clears the result of the last run and every binding.
  void reset();

  // Readers of the current row; columns are numbered from 0.
  bool is_null(int col) const;
  ColumnType column_type(int col) const;
  std::string column_name(int col) const;
  int64_t column_int64(int col) const;
  double column_double(int col) const;
  // The text of the column ("" for NULL); valid until the next step or reset.
  std::string_view column_text(int col) const;
  std::optional<std::string> column_optional_text(int col) const;
  // The integer of the column; none for NULL.
  std::optional<int64_t> column_optional_int64(int col) const;
  // The bytes of a BLOB column; any other type is the row's error, naming the column.
  // Errors: AppError::Database with DbError::Kind::kWrongType.
  Result<std::span<const uint8_t>> column_blob(int col) const;

 private:
  friend class Database;
  Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}

  sqlite3* db_;
  sqlite3_stmt* stmt_;
  bool stepped_ = false;
};

// BEGIN (deferred) on construction through begin(); ROLLBACK on destruction unless committed.
class Transaction {
 public:
  // Errors: AppError::Database.
  static Result<Transaction> begin(Database& db);
  ~Transaction();
  Transaction(Transaction&& other) noexcept : db_(other.db_) { other.db_ = nullptr; }
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  Transaction& operator=(const Transaction&) = delete;

  // COMMIT. On failure the transaction is rolled back. Errors: AppError::Database.
  Result<void> commit();

 private:
  explicit Transaction(Database& db) : db_(&db) {}
  Database* db_;
};

// `ids` as a JSON array ("[3,1,2]"), bound as the one parameter of
// "... IN (SELECT value FROM json_each(?))": a single statement reads the rows of many ids.
std::string json_id_array(std::span<const int64_t> ids);

// A row that cannot be read as its reader needs (wrong storage class, out of range, not UTF-8):
// AppError::Database of kind kWrongType, with `what` as its message.
AppError wrong_type_error(std::string what);

// The error of the last failed call on `db`, keeping SQLite's codes.
AppError last_error(sqlite3* db, int rc);

// True for a database error whose primary SQLite code is SQLITE_CORRUPT or SQLITE_NOTADB: the
// file is unusable and the library must be marked damaged.
bool is_damage_error(const AppError& error);

}  // namespace lumetra::index::db
