// index_status and index_issues (empty query, limit 500) on libraries of 1,000, 10,000 and
// 100,000 files made here (ten folders, faces, failed files and skipped entries), against the
// same statements run on the same database file through SQLite alone. Ratios printed last: the
// command's median time over SQLite's.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <system_error>

#include "bench/median_times.h"
#include "commands/status_commands.h"
#include "library/db_folders.h"
#include "library/db_library.h"
#include "library/search_index.h"
#include "settings/settings_store.h"

namespace {

namespace fs = std::filesystem;
using lumetra::commands::Json;

constexpr int kFolders = 10;

struct Library {
  fs::path dir;
  std::unique_ptr<lumetra::settings::SettingsStore> settings;
  std::unique_ptr<lumetra::index::SearchIndex> index;
  sqlite3* raw = nullptr;  // the reference's own connection to the same file

  ~Library() {
    sqlite3_close(raw);
    index.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Fills the library: `files` rows over ten folders (a tenth videos, one in twenty failed, three
// model choices), a face on every third file and a skipped entry for every twentieth.
void fill(lumetra::index::SearchIndex& index, int files) {
  const std::string n = std::to_string(files);
  const std::string sql =
      "BEGIN;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      n +
      ") "
      "INSERT INTO files (folder_id, path, name, kind, size, modified, failed, fail_reason, "
      "indexed_at, model, detail) SELECT 'folder-' || (i % 10), '/photos/folder-' || (i % 10) || "
      "'/sub-' || (i % 97) || '/IMG_' || i || '.jpg', 'IMG_' || i || '.jpg', "
      "CASE WHEN i % 10 = 0 THEN 'video' ELSE 'image' END, 1000 + i, 1700000000000 + i, "
      "i % 20 = 0, CASE WHEN i % 40 = 0 THEN 'unreadable' END, 1700000000000 + i * 7, "
      "CASE i % 3 WHEN 0 THEN 'compact' WHEN 1 THEN 'balanced' ELSE 'precise' END, "
      "CASE WHEN i % 5 = 0 THEN 'high' ELSE 'standard' END FROM n;"
      "INSERT INTO faces (file_id, x, y, w, h, score, quality, tier, embedding) "
      "SELECT id, 0.1, 0.1, 0.2, 0.2, 0.9, 0.8, 'compact', zeroblob(64) FROM files WHERE id % 3 = "
      "0;"
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      n +
      " / 20) "
      "INSERT INTO skipped (folder_id, path, name, reason, seen_at) SELECT 'folder-' || (i % 10), "
      "'/photos/folder-' || (i % 10) || '/notes-' || i || '.txt', 'notes-' || i || '.txt', "
      "CASE WHEN i % 2 = 0 THEN 'unsupported' ELSE 'locked' END, 1700000000000 + i * 13 FROM n;"
      "COMMIT;";
  index.on_library([&](lumetra::index::db::Database& db) {
    if (!db.exec(sql.c_str())) std::abort();
  });
}

std::map<int, std::unique_ptr<Library>> g_libraries;

Library& library(int files) {
  std::unique_ptr<Library>& lib = g_libraries[files];
  if (lib) return *lib;
  lib = std::make_unique<Library>();
  lib->dir = fs::temp_directory_path() / ("lumetra-status-bench-" + std::to_string(files));
  fs::remove_all(lib->dir);
  lumetra::settings::Settings s;
  s.watch_folders = false;
  for (int i = 0; i < kFolders; ++i) {
    lumetra::settings::LibraryFolder folder;
    folder.id = "folder-" + std::to_string(i);
    folder.path = lib->dir / "photos" / folder.id;
    fs::create_directories(folder.path);
    s.folders.push_back(folder);
  }
  fs::create_directories(lib->dir / "config");
  lib->settings = std::make_unique<lumetra::settings::SettingsStore>(
      lib->dir / "config" / "settings.json", lib->dir / "data", s,
      lumetra::settings::SettingsRecovery::kNone);
  lib->index = lumetra::index::SearchIndex::open(lib->dir / "data", s).value();
  fill(*lib->index, files);
  const std::string file = lib->index->index_dir() / lumetra::index::db::kDatabaseFile;
  if (sqlite3_open_v2(file.c_str(), &lib->raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
    std::abort();
  }
  return *lib;
}

// Steps every row of `sql`, reading each column as the command reads it.
int64_t run_raw(sqlite3* db, const char* sql, const char* pattern = nullptr, int64_t limit = 0) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK) std::abort();
  if (pattern != nullptr) sqlite3_bind_text(st, 1, pattern, -1, SQLITE_STATIC);
  if (limit != 0) sqlite3_bind_int64(st, 2, limit);
  int64_t sum = 0;
  while (sqlite3_step(st) == SQLITE_ROW) {
    for (int col = 0, n = sqlite3_column_count(st); col < n; ++col) {
      if (sqlite3_column_type(st, col) == SQLITE_TEXT) {
        sum += sqlite3_column_bytes(st, col);
        benchmark::DoNotOptimize(sqlite3_column_text(st, col));
      } else {
        sum += sqlite3_column_int64(st, col);
      }
    }
  }
  sqlite3_finalize(st);
  return sum;
}

void BM_IndexStatus(benchmark::State& state) {
  Library& lib = library(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto answer = lumetra::commands::index_status(*lib.settings, *lib.index);
    if (!answer) state.SkipWithError("index_status failed");
    benchmark::DoNotOptimize(answer);
  }
}

void BM_IndexStatusSqlite(benchmark::State& state) {
  Library& lib = library(static_cast<int>(state.range(0)));
  namespace db = lumetra::index::db;
  for (auto _ : state) {
    benchmark::DoNotOptimize(run_raw(lib.raw, db::kFileCounts) + run_raw(lib.raw, db::kFaceCounts) +
                             run_raw(lib.raw, db::kSkippedCounts) +
                             run_raw(lib.raw, db::kModelCounts));
  }
}

void BM_IndexIssues(benchmark::State& state) {
  Library& lib = library(static_cast<int>(state.range(0)));
  const Json args = {{"query", ""}, {"limit", 500}};
  for (auto _ : state) {
    auto answer = lumetra::commands::index_issues(*lib.index, args);
    if (!answer) state.SkipWithError("index_issues failed");
    benchmark::DoNotOptimize(answer);
  }
}

void BM_IndexIssuesSqlite(benchmark::State& state) {
  Library& lib = library(static_cast<int>(state.range(0)));
  namespace db = lumetra::index::db;
  for (auto _ : state) {
    benchmark::DoNotOptimize(run_raw(lib.raw, db::kCountIssues, "%%") +
                             run_raw(lib.raw, db::kListIssues, "%%", 500));
  }
}

#define LM_SIZES ->Arg(1000)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_IndexStatus) LM_SIZES;
BENCHMARK(BM_IndexStatusSqlite) LM_SIZES;
BENCHMARK(BM_IndexIssues) LM_SIZES;
BENCHMARK(BM_IndexIssuesSqlite) LM_SIZES;
#undef LM_SIZES

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  lumetra::bench::MedianTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  for (const char* size : {"1000", "10000", "100000"}) {
    for (const char* command : {"IndexStatus", "IndexIssues"}) {
      const std::string ours = std::string("BM_") + command + "/" + size;
      const std::string theirs = std::string("BM_") + command + "Sqlite/" + size;
      const double a = times.seconds(ours), b = times.seconds(theirs);
      if (a > 0 && b > 0) {
        std::printf("%s, %s files: command / SQLite alone = %.2f\n", command, size, a / b);
      }
    }
  }
  benchmark::Shutdown();
  g_libraries.clear();
  return 0;
}
