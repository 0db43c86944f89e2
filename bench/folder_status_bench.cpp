// index_status and index_issues (empty query, limit 500) on libraries of 1,000, 10,000 and
// 100,000 files made here (ten folders, faces, failed files and skipped entries), against the
// same statements run on the same connection through the SQLite C API alone: the medians of both
// (wall and thread CPU time, in ms) and the command's median over SQLite's. Both commands run
// inline on the window's thread, where a frame lasts 16 ms.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "commands/status_commands.h"
#include "library/db_folders.h"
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
  // The library's own connection, which the reference drives through the C API alone (the
  // benchmark runs on one thread, so nothing else uses it meanwhile).
  sqlite3* raw = nullptr;

  ~Library() {
    index.reset();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }
};

// Fills the library: `files` rows over ten folders (a tenth videos, one in twenty failed, three
// model choices), a face on every third file and a skipped entry for every twentieth. The log is
// then folded in, as everyday writes keep it small: reads through it would time the fixture.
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
      "COMMIT;"
      "PRAGMA wal_checkpoint(TRUNCATE);";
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
  lib->raw = lib->index->on_library([](lumetra::index::db::Database& db) { return db.handle(); });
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

// The command and its reference for one library.
struct Pair {
  const char* name;
  std::function<void(Library&)> ours;
  std::function<void(Library&)> sqlite;
};

const Pair kPairs[] = {
    {"index_status",
     [](Library& lib) {
       auto answer = lumetra::commands::index_status(*lib.settings, *lib.index);
       if (!answer) std::abort();
       benchmark::DoNotOptimize(answer);
     },
     [](Library& lib) {
       namespace db = lumetra::index::db;
       benchmark::DoNotOptimize(
           run_raw(lib.raw, db::kFileCounts) + run_raw(lib.raw, db::kFaceCounts) +
           run_raw(lib.raw, db::kSkippedCounts) + run_raw(lib.raw, db::kModelCounts));
     }},
    {"index_issues",
     [](Library& lib) {
       static const Json args = {{"query", ""}, {"limit", 500}};
       auto answer = lumetra::commands::index_issues(*lib.index, args);
       if (!answer) std::abort();
       benchmark::DoNotOptimize(answer);
     },
     [](Library& lib) {
       namespace db = lumetra::index::db;
       benchmark::DoNotOptimize(run_raw(lib.raw, db::kCountIssues, "%%") +
                                run_raw(lib.raw, db::kListIssues, "%%", 500));
     }},
};

struct Times {
  double wall = 0;  // seconds
  double cpu = 0;   // this thread's CPU seconds: what the window's thread spent, whatever the load
};

double thread_cpu_seconds() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

Times times_of(const std::function<void(Library&)>& f, Library& lib) {
  const double cpu = thread_cpu_seconds();
  const auto start = std::chrono::steady_clock::now();
  f(lib);
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
          thread_cpu_seconds() - cpu};
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void print_load(const char* when) {
  double load[3] = {0, 0, 0};
  if (getloadavg(load, 3) == 3) {
    std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
  }
}

}  // namespace

// Usage: folder_status_bench [ROUNDS]. Each round times the command and its reference back to
// back, in alternating order, so both meet the same machine load.
int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
  print_load("before");
  std::printf("%-13s %8s %12s %12s %8s %12s %12s\n", "command", "files", "command ms", "SQLite ms",
              "ratio", "command cpu", "SQLite cpu");
  for (int files : {1000, 10000, 100000}) {
    Library& lib = library(files);
    for (const Pair& pair : kPairs) {
      pair.ours(lib);  // warm-up
      pair.sqlite(lib);
      std::vector<double> ours, sqlite, ours_cpu, sqlite_cpu;
      auto time = [&](const std::function<void(Library&)>& f, std::vector<double>& wall,
                      std::vector<double>& cpu) {
        const Times t = times_of(f, lib);
        wall.push_back(t.wall);
        cpu.push_back(t.cpu);
      };
      for (int round = 0; round < rounds; ++round) {
        if (round % 2 == 0) {
          time(pair.ours, ours, ours_cpu);
          time(pair.sqlite, sqlite, sqlite_cpu);
        } else {
          time(pair.sqlite, sqlite, sqlite_cpu);
          time(pair.ours, ours, ours_cpu);
        }
      }
      const double a = median(ours), b = median(sqlite);
      std::printf("%-13s %8d %12.3f %12.3f %8.2f %12.3f %12.3f\n", pair.name, files, a * 1e3,
                  b * 1e3, a / b, median(ours_cpu) * 1e3, median(sqlite_cpu) * 1e3);
    }
    g_libraries.erase(files);
  }
  print_load("after");
  return 0;
}
