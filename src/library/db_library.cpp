/*
 * Opens the library database and keeps its stored thumbnail paths pointing into the current thumbs
 * folder. open_library creates the folders, opens and migrates the database, then repoints the
 * paths; open_library_as_stored stops before that last step. Repointing first collects the rows
 * that differ and then writes them in one transaction.
 */
#include "library/db_library.h"

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "base/file_util.h"
#include "library/db_schema.h"
#include "settings/data_layout.h"

namespace lumetra::index::db {
namespace {

namespace fs = std::filesystem;

// The two statements of one table belong together: a row found by `select` is written back by the
// `update` beside it.
struct ThumbTable {
  const char* select;
  const char* update;
};
constexpr std::array<ThumbTable, 2> kThumbTables = {{
    {"SELECT id, thumb FROM files WHERE thumb IS NOT NULL",
     "UPDATE files SET thumb = ?1 WHERE id = ?2"},
    {"SELECT id, thumb FROM retired_files WHERE thumb IS NOT NULL",
     "UPDATE retired_files SET thumb = ?1 WHERE id = ?2"},
}};

// The final name of a stored path (trailing slashes aside), or nothing for "", a root or a path
// ending in "..".
std::optional<std::string> final_name(std::string_view stored) {
  while (stored.size() > 1 && stored.back() == '/') stored.remove_suffix(1);
  fs::path name = fs::path(stored).filename();
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  return name.string();
}

}  // namespace

// The folder comes first because SQLite creates a missing file but not a missing directory.
Result<Database> open_database(const fs::path& path) {
  LM_TRY(create_private_dirs(path.parent_path()));
  Database db = LM_TRY(Database::open(path.string()));
  LM_TRY(migrate(db));
  return db;
}

Result<Database> open_library(const fs::path& index_dir) {
  Database db = LM_TRY(open_library_as_stored(index_dir));
  LM_TRY(repoint_thumbs(db, index_dir / data_layout::kThumbsDir));
  return db;
}

Result<Database> open_library_as_stored(const fs::path& index_dir) {
  LM_TRY(create_private_dirs(index_dir / data_layout::kThumbsDir));
  return open_database(index_dir / kDatabaseFile);
}

// Returns the number of changed rows. If an update fails, the function leaves before the commit.
Result<size_t> repoint_thumbs_counted(Database& db, const fs::path& thumbs_dir) {
  struct Row {
    const ThumbTable* table;
    int64_t id;
    std::string thumb;  // the new value
  };
  // Only the values that change: a library that stayed where it was rewrites nothing.
  std::vector<Row> rows;
  for (const ThumbTable& table : kThumbTables) {
    Statement select = LM_TRY(db.prepare(table.select));
    while (LM_TRY(select.step())) {
      const std::string_view stored = select.column_text(1);
      std::optional<std::string> name = final_name(stored);
      if (!name) continue;
      // Only the final name survives: "/old/thumbs/a.jpg" with the folder "/new/thumbs" becomes
      // "/new/thumbs/a.jpg".
      std::string pointed = (thumbs_dir / *name).string();
      if (pointed != stored) rows.push_back({&table, select.column_int64(0), std::move(pointed)});
    }
  }
  if (rows.empty()) return size_t{0};
  Transaction tx = LM_TRY(Transaction::begin(db));
  std::array<std::optional<Statement>, kThumbTables.size()> updates;
  for (const Row& row : rows) {
    // The pointer's distance from the start of the array is the table's index, 0 or 1; each update
    // is prepared when its first row comes up.
    auto& update = updates[static_cast<size_t>(row.table - kThumbTables.data())];
    if (!update) update.emplace(LM_TRY(db.prepare(row.table->update)));
    LM_TRY(update->bind(1, row.thumb));
    LM_TRY(update->bind(2, row.id));
    LM_TRY(update->run());
  }
  // Releases the update statements before the commit.
  for (auto& update : updates) update.reset();
  LM_TRY(tx.commit());
  return rows.size();
}

Result<void> repoint_thumbs(Database& db, const fs::path& thumbs_dir) {
  LM_TRY(repoint_thumbs_counted(db, thumbs_dir));
  return {};
}

// Runs no migration, so the database starts without tables.
Result<Database> open_in_memory() { return Database::open(":memory:"); }

}  // namespace lumetra::index::db
