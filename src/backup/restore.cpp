#include "backup/restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <map>
#include <string>
#include <system_error>
#include <utility>

#include "backup/archive.h"
#include "backup/manifest.h"
#include "base/file_util.h"
#include "library/db_library.h"
#include "library/db_recovery.h"
#include "library/db_schema.h"
#include "settings/data_layout.h"

namespace lumetra::backup {
namespace {

namespace fs = std::filesystem;
namespace db = index::db;

std::string sql_identifier(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

Result<void> check_and_strip(const fs::path& database) {
  db::Database conn = LM_TRY(db::Database::open(database.string()));
  LM_TRY(conn.exec("PRAGMA trusted_schema = OFF;"));
  {
    db::Statement check = LM_TRY(conn.prepare("PRAGMA quick_check"));
    if (!LM_TRY(check.step()) || check.column_text(0) != "ok") return fail(damaged());
  }
  std::vector<std::pair<std::string, std::string>> doomed;
  {
    db::Statement list = LM_TRY(
        conn.prepare("SELECT type, name FROM sqlite_schema WHERE type IN ('trigger', 'view')"));
    while (LM_TRY(list.step())) {
      doomed.emplace_back(std::string(list.column_text(0)), std::string(list.column_text(1)));
    }
  }
  for (const auto& [type, name] : doomed) {
    const std::string sql =
        std::string(type == "view" ? "DROP VIEW IF EXISTS " : "DROP TRIGGER IF EXISTS ") +
        sql_identifier(name) + ";";
    LM_TRY(conn.exec(sql.c_str()));
  }
  return {};
}

// What a schema is made of, as SQLite reports it: every object with its table, the shape of each
// table, its columns, foreign keys and indexes, the columns of each index, and the text of each
// index and trigger. A table's own text is held apart (schema_differs), as migrations word it
// otherwise than a new library does. The planner's statistics are no part of the schema.
constexpr const char* kSchemaFacts[] = {
    "SELECT 'object ' || type || ' ' || quote(name) || ' ' || quote(tbl_name) FROM sqlite_schema "
    "WHERE name NOT LIKE 'sqlite\\_stat%' ESCAPE '\\'",
    "SELECT 'text ' || quote(name) || ' ' || quote(sql) FROM sqlite_schema "
    "WHERE type IN ('index', 'trigger', 'view')",
    "SELECT 'table ' || quote(name) || ' ' || type || ' ' || ncol || ' ' || wr || ' ' || strict "
    "FROM pragma_table_list WHERE schema = 'main' AND name NOT LIKE 'sqlite\\_stat%' ESCAPE '\\'",
    "SELECT 'column ' || quote(m.name) || ' ' || c.cid || ' ' || quote(c.name) || ' ' || "
    "quote(c.type) || ' ' || c.\"notnull\" || ' ' || quote(c.dflt_value) || ' ' || c.pk || ' ' || "
    "c.hidden FROM sqlite_schema m, pragma_table_xinfo(m.name) c WHERE m.type = 'table' AND "
    "m.name NOT LIKE 'sqlite\\_stat%' ESCAPE '\\'",
    "SELECT 'key ' || quote(m.name) || ' ' || f.id || ' ' || f.seq || ' ' || quote(f.\"table\") || "
    "' ' || quote(f.\"from\") || ' ' || quote(f.\"to\") || ' ' || f.on_update || ' ' || "
    "f.on_delete || ' ' || f.\"match\" FROM sqlite_schema m, pragma_foreign_key_list(m.name) f "
    "WHERE m.type = 'table'",
    "SELECT 'index ' || quote(m.name) || ' ' || quote(l.name) || ' ' || l.\"unique\" || ' ' || "
    "l.origin || ' ' || l.partial FROM sqlite_schema m, pragma_index_list(m.name) l "
    "WHERE m.type = 'table'",
    "SELECT 'indexed ' || quote(m.name) || ' ' || i.seqno || ' ' || i.cid || ' ' || "
    "quote(i.name) || ' ' || i.\"desc\" || ' ' || quote(i.coll) || ' ' || i.\"key\" "
    "FROM sqlite_schema m, pragma_index_xinfo(m.name) i WHERE m.type = 'index'",
};

struct Schema {
  std::vector<std::string> facts;             // sorted
  std::map<std::string, std::string> tables;  // name -> CREATE text
};

Result<Schema> read_schema(db::Database& conn) {
  Schema schema;
  for (const char* query : kSchemaFacts) {
    db::Statement st = LM_TRY(conn.prepare(query));
    while (LM_TRY(st.step())) schema.facts.emplace_back(st.column_text(0));
  }
  std::sort(schema.facts.begin(), schema.facts.end());
  db::Statement st =
      LM_TRY(conn.prepare("SELECT name, sql FROM sqlite_schema WHERE type = 'table'"));
  while (LM_TRY(st.step())) {
    schema.tables.emplace(std::string(st.column_text(0)), std::string(st.column_text(1)));
  }
  return schema;
}

// Whether a table's CREATE text names a constraint that the facts of read_schema do not show:
// CHECK, COLLATE, a generated column (GENERATED, AS) or an ON CONFLICT clause. Words inside
// string literals do not count; quoted names do, which only errs on the side of refusing.
bool names_hidden_constraint(std::string_view sql) {
  static constexpr std::string_view kHidden[] = {"CHECK", "COLLATE", "GENERATED", "AS", "CONFLICT"};
  std::string word;
  bool in_literal = false;
  auto is_word = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; };
  for (size_t i = 0; i <= sql.size(); ++i) {
    const char c = i < sql.size() ? sql[i] : ' ';
    if (in_literal) {
      in_literal = c != '\'';  // a doubled quote closes and reopens: the same to this scan
      continue;
    }
    if (is_word(c)) {
      word += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      continue;
    }
    if (std::find(std::begin(kHidden), std::end(kHidden), word) != std::end(kHidden)) return true;
    word.clear();
    in_literal = c == '\'';
  }
  return false;
}

// Whether the restored schema holds anything this build would not create. A table may be worded
// otherwise than a new one (a migrated library), as long as its facts agree and its text hides no
// constraint; a virtual table must read as ours, its module taking options in its text.
bool schema_differs(const Schema& restored, const Schema& ours) {
  if (restored.facts != ours.facts) return true;
  for (const auto& [name, sql] : restored.tables) {
    auto it = ours.tables.find(name);
    if (it == ours.tables.end()) return true;
    if (sql == it->second) continue;
    if (sql.starts_with("CREATE VIRTUAL") || names_hidden_constraint(sql)) return true;
  }
  return false;
}

// The prepared staging database holds this build's schema and nothing more, and as many indexed
// files as the manifest says.
Result<void> check_prepared_database(const fs::path& database, uint64_t files) {
  db::Database ours = LM_TRY(db::open_in_memory());
  LM_TRY(db::migrate(ours));
  const Schema expected = LM_TRY(read_schema(ours));
  db::Database conn = LM_TRY(db::Database::open_read_only(database.string()));
  const Schema restored = LM_TRY(read_schema(conn));
  if (schema_differs(restored, expected)) return fail(damaged());
  if (LM_TRY(index::count_indexed_files(conn)) != files) return fail(damaged());
  return {};
}

// Refuses a database of a newer build, which opening it would use as it stands.
Result<void> check_version(const fs::path& database) {
  Result<int64_t> version = [&]() -> Result<int64_t> {
    db::Database conn = LM_TRY(db::Database::open_read_only(database.string()));
    db::Statement st = LM_TRY(conn.prepare("PRAGMA user_version"));
    if (!LM_TRY(st.step())) return fail(damaged());
    return st.column_int64(0);
  }();
  if (!version) return fail(damaged());
  if (*version > db::kSchemaVersion) return fail(AppError(AppError::Kind::kBackupTooNew));
  return {};
}

// The staging folder and its two picture folders, made anew and private.
Result<void> make_staging(const fs::path& staging) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(staging, ec))) {
    fs::remove_all(staging, ec);
    if (ec) return fail(AppError::io(ec));
  }
  for (const fs::path& dir : {staging, staging / data_layout::kThumbsDir,
                              staging / data_layout::kThumbsDir / data_layout::kFaceCropsDir}) {
    if (::mkdir(dir.c_str(), 0700) != 0) return fail(errno_error(errno));
  }
  return {};
}

Result<void> write_all(int fd, const uint8_t* data, size_t size) {
  size_t off = 0;
  while (off < size) {
    ssize_t n = ::write(fd, data + off, size - off);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_error(errno));
    if (n == 0) return fail(errno_error(EIO));
    off += static_cast<size_t>(n);
  }
  return {};
}

struct RemoveStaging {
  fs::path staging;
  ~RemoveStaging() {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  }
};

}  // namespace

Result<void> check_restored_database(const fs::path& database) {
  if (!check_and_strip(database)) return fail(damaged());
  return {};
}

Result<void> prepare_restored_database(index::SearchIndex& index, const fs::path& staging) {
  Result<void> prepared = [&]() -> Result<void> {
    db::Database conn = LM_TRY(db::open_database(staging / db::kDatabaseFile));
    return db::repoint_thumbs(conn, index.thumbs_dir());
  }();
  if (!prepared && prepared.error() == AppError::Kind::kDatabase) return fail(damaged());
  return prepared;
}

Result<std::vector<settings::LibraryFolder>> restore_archive(const RestoreRequest& request) {
  ArchiveReader archive = LM_TRY(ArchiveReader::open(request.archive));
  Manifest manifest = LM_TRY(read_manifest(archive));

  const fs::path staging = request.index.with_index_dir(
      [](const fs::path& dir) { return dir.parent_path() / index::kRestoreDirName; });
  LM_TRY(normalise_folders(manifest.folders, staging.parent_path()));
  RemoveStaging remove{staging};
  LM_TRY(make_staging(staging));

  const std::vector<ArchiveEntry>& entries = archive.entries();
  uint64_t total = 0;
  for (const ArchiveEntry& entry : entries) {
    if (entry_target(entry.name, staging)) total += entry.size;
  }
  if (std::optional<uint64_t> free = request.available(staging.parent_path());
      free && total > *free) {
    return fail(AppError::insufficient_space(format_size(total - *free)));
  }

  BackupProgressReporter progress(request.events, Stage::kRestore, request.now);
  progress.report(0, total);
  std::vector<uint8_t> buffer(kCopyBufferSize);
  uint64_t done = 0;
  bool database_seen = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    EntryReader entry = LM_TRY(archive.open_entry(i));
    std::optional<fs::path> target = entry_target(entries[i].name, staging);
    if (!target) continue;
    if (entries[i].name == kDatabaseEntry) database_seen = true;
    UniqueFd out(
        ::open(target->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return fail(errno_error(errno));
    while (true) {
      if (request.state.cancel_requested()) return fail(AppError(AppError::Kind::kCanceled));
      const size_t n = LM_TRY(entry.read(buffer));
      if (n == 0) break;
      LM_TRY(write_all(out.get(), buffer.data(), n));
      done += n;
      progress.report(done, total);
    }
  }
  if (!database_seen) return fail(damaged());
  progress.report(total, total);

  const fs::path database = staging / db::kDatabaseFile;
  LM_TRY(check_restored_database(database));
  LM_TRY(check_version(database));
  LM_TRY(prepare_restored_database(request.index, staging));
  if (!check_prepared_database(database, manifest.files)) return fail(damaged());
  LM_TRY(request.index.swap_in_library(staging, request.rename));
  return std::move(manifest.folders);
}

}  // namespace lumetra::backup
