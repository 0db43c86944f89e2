#include "library/db.h"

#include <sqlite3.h>

#include <limits>
#include <string>

namespace lumetra::index::db {
namespace {

// How long a statement waits for another connection (the integrity check, a backup) to let go
// of the file before it fails with SQLITE_BUSY.
constexpr int kBusyTimeoutMs = 5000;

AppError wrong_type(std::string what) { return wrong_type_error(std::move(what)); }

}  // namespace

AppError wrong_type_error(std::string what) {
  return AppError::database(
      DbError{DbError::Kind::kWrongType, SQLITE_MISMATCH, SQLITE_MISMATCH, std::move(what)});
}

AppError last_error(sqlite3* db, int rc) {
  DbError e;
  e.kind = DbError::Kind::kSqlite;
  e.extended = db ? sqlite3_extended_errcode(db) : rc;
  // A call that failed without touching the connection's error state (a misuse) keeps its rc.
  if ((e.extended & 0xff) != (rc & 0xff)) e.extended = rc;
  e.primary = e.extended & 0xff;
  e.message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
  return AppError::database(std::move(e));
}

std::string json_id_array(std::span<const int64_t> ids) {
  std::string array = "[";
  for (int64_t id : ids) {
    if (array.size() > 1) array += ',';
    array += std::to_string(id);
  }
  array += ']';
  return array;
}

bool is_damage_error(const AppError& error) {
  const DbError* e = error.db_error();
  return e && e->kind == DbError::Kind::kSqlite &&
         (e->primary == SQLITE_CORRUPT || e->primary == SQLITE_NOTADB);
}

Database& Database::operator=(Database&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    other.db_ = nullptr;
  }
  return *this;
}

Result<Database> Database::open_with(const std::string& name, int flags) {
  sqlite3* raw = nullptr;
  int rc =
      sqlite3_open_v2(name.c_str(), &raw, flags | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Database db(raw);  // closes the handle on every path, also when opening failed
  if (rc != SQLITE_OK) return fail(last_error(raw, rc));
  sqlite3_extended_result_codes(raw, 1);
  sqlite3_busy_timeout(raw, kBusyTimeoutMs);
  // A database may come from a backup archive: no SQL of ours or of its schema may then change
  // the file's structure behind SQLite's back (writable_schema, direct shadow-table writes).
  rc = sqlite3_db_config(raw, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  if (rc != SQLITE_OK) return fail(last_error(raw, rc));
  return db;
}

Result<Database> Database::open(const std::string& name) {
  return open_with(name, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

Result<Database> Database::open_read_only(const std::string& name) {
  return open_with(name, SQLITE_OPEN_READONLY);
}

void Database::close() {
  if (db_) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

Result<void> Database::exec(const char* sql) {
  int rc = sqlite3_exec(db_, sql, nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return fail(last_error(db_, rc));
  return {};
}

Result<Statement> Database::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) return fail(last_error(db_, rc));
  return Statement(db_, stmt);
}

std::string Database::file_name() const {
  const char* name = sqlite3_db_filename(db_, "main");
  return name ? name : "";
}

int64_t Database::last_insert_rowid() const { return sqlite3_last_insert_rowid(db_); }
int Database::changes() const { return sqlite3_changes(db_); }

namespace {

// A write with RETURNING has made its changes by its first row. Reset or finalized on that row
// with SQLITE_DBCONFIG_DEFENSIVE on, SQLite 3.40 ends the open transaction when a trigger of the
// write fed an FTS5 table, so such a statement is run to its end first.
void finish_write(sqlite3_stmt* stmt) {
  if (stmt == nullptr || !sqlite3_stmt_busy(stmt) || sqlite3_stmt_readonly(stmt)) return;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
  }
}

}  // namespace

Statement::~Statement() {
  finish_write(stmt_);
  sqlite3_finalize(stmt_);
}

void Statement::reset() {
  finish_write(stmt_);
  sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  stepped_ = false;
}

#define LM_BIND(call)                                        \
  do {                                                       \
    if (stepped_) reset();                                   \
    int rc_ = (call);                                        \
    if (rc_ != SQLITE_OK) return fail(last_error(db_, rc_)); \
    return {};                                               \
  } while (0)

Result<void> Statement::bind(int index, int64_t value) {
  LM_BIND(sqlite3_bind_int64(stmt_, index, value));
}
Result<void> Statement::bind(int index, double value) {
  LM_BIND(sqlite3_bind_double(stmt_, index, value));
}
Result<void> Statement::bind(int index, std::string_view text) {
  LM_BIND(
      sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8));
}
Result<void> Statement::bind_blob(int index, std::span<const uint8_t> bytes) {
  // SQLite reads a null pointer as NULL; an empty BLOB must stay a BLOB.
  static const uint8_t kEmpty = 0;
  const void* data = bytes.empty() ? &kEmpty : bytes.data();
  LM_BIND(sqlite3_bind_blob64(stmt_, index, data, bytes.size(), SQLITE_TRANSIENT));
}
Result<void> Statement::bind_blob(int index, std::string_view bytes) {
  return bind_blob(index, std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()),
                                                   bytes.size()));
}
Result<void> Statement::bind_null(int index) { LM_BIND(sqlite3_bind_null(stmt_, index)); }
Result<void> Statement::bind_pointer(int index, void* pointer, const char* type) {
  LM_BIND(sqlite3_bind_pointer(stmt_, index, pointer, type, nullptr));
}

#undef LM_BIND

Result<bool> Statement::step() {
  stepped_ = true;
  int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  AppError error = last_error(db_, rc);
  sqlite3_reset(stmt_);
  return fail(std::move(error));
}

Result<void> Statement::run() {
  while (LM_TRY(step())) {
  }
  return {};
}

bool Statement::is_null(int col) const { return sqlite3_column_type(stmt_, col) == SQLITE_NULL; }

ColumnType Statement::column_type(int col) const {
  switch (sqlite3_column_type(stmt_, col)) {
    case SQLITE_INTEGER:
      return ColumnType::kInteger;
    case SQLITE_FLOAT:
      return ColumnType::kReal;
    case SQLITE_TEXT:
      return ColumnType::kText;
    case SQLITE_BLOB:
      return ColumnType::kBlob;
    default:
      return ColumnType::kNull;
  }
}

std::string Statement::column_name(int col) const {
  const char* name = sqlite3_column_name(stmt_, col);
  return name ? name : "?";
}
int64_t Statement::column_int64(int col) const { return sqlite3_column_int64(stmt_, col); }
double Statement::column_double(int col) const { return sqlite3_column_double(stmt_, col); }

std::string_view Statement::column_text(int col) const {
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  if (!text) return {};
  return {text, static_cast<size_t>(sqlite3_column_bytes(stmt_, col))};
}

std::optional<std::string> Statement::column_optional_text(int col) const {
  if (is_null(col)) return std::nullopt;
  return std::string(column_text(col));
}

std::optional<int64_t> Statement::column_optional_int64(int col) const {
  if (is_null(col)) return std::nullopt;
  return column_int64(col);
}

Result<std::span<const uint8_t>> Statement::column_blob(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_BLOB) {
    const char* name = sqlite3_column_name(stmt_, col);
    return fail(wrong_type("column " + std::to_string(col) + " (" + (name ? name : "?") +
                           ") is not a BLOB"));
  }
  const void* data = sqlite3_column_blob(stmt_, col);
  auto size = static_cast<size_t>(sqlite3_column_bytes(stmt_, col));
  return std::span<const uint8_t>(static_cast<const uint8_t*>(data), size);
}

Result<Transaction> Transaction::begin(Database& db) {
  LM_TRY(db.exec("BEGIN"));
  return Transaction(db);
}

Transaction::~Transaction() {
  if (db_) (void)db_->exec("ROLLBACK");
}

Result<void> Transaction::commit() {
  Database* db = db_;
  Result<void> done = db->exec("COMMIT");
  // A failed COMMIT may leave the transaction open; the destructor rolls it back then.
  if (done) db_ = nullptr;
  return done;
}

}  // namespace lumetra::index::db
