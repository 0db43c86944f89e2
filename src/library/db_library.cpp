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

Result<Database> open_database(const fs::path& path) {
  LM_TRY(create_private_dirs(path.parent_path()));
  Database db = LM_TRY(Database::open(path.string()));
  LM_TRY(migrate(db));
  return db;
}

Result<Database> open_library(const fs::path& index_dir) {
  const fs::path thumbs = index_dir / data_layout::kThumbsDir;
  LM_TRY(create_private_dirs(thumbs));
  Database db = LM_TRY(open_database(index_dir / kDatabaseFile));
  LM_TRY(repoint_thumbs(db, thumbs));
  return db;
}

Result<void> repoint_thumbs(Database& db, const fs::path& thumbs_dir) {
  struct Row {
    const ThumbTable* table;
    int64_t id;
    std::string thumb;
  };
  std::vector<Row> rows;
  for (const ThumbTable& table : kThumbTables) {
    Statement select = LM_TRY(db.prepare(table.select));
    while (LM_TRY(select.step())) {
      rows.push_back({&table, select.column_int64(0), std::string(select.column_text(1))});
    }
  }
  if (rows.empty()) return {};
  Transaction tx = LM_TRY(Transaction::begin(db));
  std::array<std::optional<Statement>, kThumbTables.size()> updates;
  for (const Row& row : rows) {
    std::optional<std::string> name = final_name(row.thumb);
    if (!name) continue;
    auto& update = updates[static_cast<size_t>(row.table - kThumbTables.data())];
    if (!update) update.emplace(LM_TRY(db.prepare(row.table->update)));
    LM_TRY(update->bind(1, (thumbs_dir / *name).string()));
    LM_TRY(update->bind(2, row.id));
    LM_TRY(update->run());
  }
  for (auto& update : updates) update.reset();
  return tx.commit();
}

Result<Database> open_in_memory() { return Database::open(":memory:"); }

}  // namespace lumetra::index::db
