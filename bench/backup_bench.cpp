// Backing up and restoring whole libraries against the command-line tools doing the same work, in
// the same run. A backup is timed against `sqlite3 lumetra.db "VACUUM INTO ..."` followed by
// `zip -0 -r -q` of the copy and the picture folders; a restore (into a fresh data folder) against
// `unzip -q` of the tools' archive followed by `sqlite3 lumetra.db "PRAGMA quick_check"`. Both
// sides run as child processes, ours this program started again in a child mode (a whole
// process: opening the library, the work, the exit), timed the same way, wall clock and the CPU
// wait4 reports. A first round, untimed, checks that our restored library and the tools' unpacked
// one hold the same rows and pictures. Then the sides alternate, which one goes first turning
// each round, each run started after a sync so that none inherits another's dirty pages, and the
// program prints the medians and our throughput as a fraction of the tools'.
#include <unistd.h>

#include <map>
#include <utility>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "backup/backup.h"
#include "backup/restore.h"
#include "base/dir_tree.h"
#include "base/sha256.h"
#include "bench/cpu_time.h"
#include "library/db_library.h"
#include "library/search_index.h"
#include "settings/data_layout.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kPictureBytes = 24 * 1024;

struct Shape {
  const char* name;
  int64_t db_mib;
  int thumbs;
  int faces;
};

// The small one is a real first library's size; the others grow the database and the pictures.
constexpr Shape kShapes[] = {
    {"small", 7, 120, 16},
    {"50 MB", 50, 1125, 125},
    {"100 MB", 100, 2250, 250},
    {"200 MB", 200, 4500, 500},
};

// Wall and CPU seconds of child processes, summed over the children of one run.
struct Timed {
  double wall = 0;
  double cpu = 0;
  bool ok = true;
};

// Runs the tool in `cwd` and waits for it; its CPU time is added to `timed`, and `timed.ok`
// cleared when it did not exit with 0. Its output is thrown away.
void run_in(const fs::path& cwd, const std::vector<std::string>& args, Timed& timed) {
  const bench::ChildRun run = bench::wait_tool_cpu(test::start_tool(args, {}, cwd.string()));
  timed.cpu += run.cpu_seconds;
  timed.ok = timed.ok && run.exit_code == 0;
}

bool on_path(const std::string& tool) {
  const char* path = std::getenv("PATH");
  std::string dirs = path != nullptr ? path : "/usr/bin:/bin";
  size_t start = 0;
  while (start <= dirs.size()) {
    const size_t end = std::min(dirs.find(':', start), dirs.size());
    const fs::path candidate = fs::path(dirs.substr(start, end - start)) / tool;
    if (::access(candidate.c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

void write_pictures(const fs::path& dir, int count, std::mt19937& random) {
  fs::create_directories(dir);
  std::string bytes(kPictureBytes, '\0');
  for (int i = 0; i < count; ++i) {
    for (char& c : bytes) c = static_cast<char>(random());
    std::ofstream(dir / (std::to_string(i) + ".jpg"), std::ios::binary) << bytes;
  }
}

// One generated library, the tools' folder (its `thumbs` a link to the library's, which zip
// follows) and both archives.
struct Library {
  fs::path root;
  std::unique_ptr<index::SearchIndex> index;
  fs::path live;       // the library's lumetra.db
  fs::path thumbs;     // the library's thumbnails
  fs::path tools_dir;  // where the tools' copy is made and zipped
  fs::path ours;       // our archive
  fs::path theirs;     // the tools' archive
  uint64_t content = 0;
  size_t files = 0;
};

std::unique_ptr<Library> make_library(const fs::path& scratch, const Shape& shape, int number) {
  auto lib = std::make_unique<Library>();
  lib->root = scratch / ("lib-" + std::to_string(number));
  lib->index = index::SearchIndex::open(lib->root / "data", {}).value();
  const fs::path thumbs = lib->index->thumbs_dir();
  // One indexed file per thumbnail, pointing at it, and 3 KiB embeddings (768 floats, a page
  // each) spread over them up to the database's size, in the library's own schema so that a restore
  // accepts it.
  const std::string fill =
      "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(shape.thumbs) +
      ") INSERT INTO files (folder_id, path, name, kind, size, modified, thumb, indexed_at) "
      "SELECT 'f', '/photos/' || i || '.jpg', i || '.jpg', 'image', 1000, 1, '" +
      thumbs.string() +
      "/' || i || '.jpg', 1 FROM n; WITH RECURSIVE n(i) AS (SELECT 1 UNION "
      "ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(shape.db_mib * 256) +
      ") INSERT INTO chunks (file_id, page, text, embedding) SELECT 1 + i % " +
      std::to_string(shape.thumbs) + ", NULL, 'text', randomblob(3072) FROM n;";
  lib->index->on_library([&](index::db::Database& conn) {
    if (!conn.exec(fill.c_str())) std::abort();
  });
  std::mt19937 random(number);
  write_pictures(thumbs, shape.thumbs, random);
  write_pictures(thumbs / data_layout::kFaceCropsDir, shape.faces, random);
  lib->live = lib->index->index_dir() / index::db::kDatabaseFile;
  lib->thumbs = thumbs;
  lib->tools_dir = lib->root / "tools";
  fs::create_directories(lib->tools_dir);
  fs::create_directory_symlink(thumbs, lib->tools_dir / data_layout::kThumbsDir);
  lib->ours = lib->root / "backup.lumetra";
  lib->theirs = lib->root / "tools.zip";
  lib->files = 1 + static_cast<size_t>(shape.thumbs + shape.faces);
  return lib;
}

// The children of `work`, after a sync, with the wall time of the whole.
Timed timed(const std::function<void(Timed&)>& work) {
  ::sync();
  Timed t;
  const auto start = std::chrono::steady_clock::now();
  work(t);
  t.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  return t;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// This program, started again in one of its child modes.
std::string self() { return fs::read_symlink("/proc/self/exe").string(); }

Timed ours_backup(const Library& lib) {
  return timed([&](Timed& t) {
    run_in(lib.root, {self(), "--backup", (lib.root / "data").string(), lib.ours.string()}, t);
  });
}

Timed tools_backup(const Library& lib) {
  const fs::path copy = lib.tools_dir / index::db::kDatabaseFile;
  return timed([&](Timed& t) {
    run_in(lib.tools_dir, {"sqlite3", lib.live.string(), "VACUUM INTO '" + copy.string() + "'"}, t);
    if (t.ok) {
      run_in(lib.tools_dir,
             {"zip", "-0", "-r", "-q", lib.theirs.string(), index::db::kDatabaseFile,
              data_layout::kThumbsDir},
             t);
    }
  });
}

// Our restore into the empty data folder `target` / "data".
Timed ours_restore(const fs::path& target, const Library& lib) {
  return timed([&](Timed& t) {
    run_in(target, {self(), "--restore", (target / "data").string(), lib.ours.string()}, t);
  });
}

// The tools' unpacking into the empty folder `target`.
Timed tools_restore(const fs::path& target, const Library& lib) {
  return timed([&](Timed& t) {
    run_in(target, {"unzip", "-q", lib.theirs.string()}, t);
    if (t.ok) run_in(target, {"sqlite3", index::db::kDatabaseFile, "PRAGMA quick_check"}, t);
  });
}

// The child modes: a backup of the library of the data folder DATA, or a restore into the (new)
// data folder DATA, as the program does them, from opening the library to the exit.
int run_child(const std::string& mode, const fs::path& data, const fs::path& archive) {
  Result<std::unique_ptr<index::SearchIndex>> index = index::SearchIndex::open(data, {});
  if (!index) return 1;
  backup::BackupState flags;
  test::RecordingEventSink events;
  if (mode == "--backup") {
    return backup::write_archive({.index = **index,
                                  .state = flags,
                                  .events = events,
                                  .destination = archive,
                                  .folders = {}})
               ? 0
               : 1;
  }
  return backup::restore_archive(
             {.index = **index, .state = flags, .events = events, .archive = archive})
             ? 0
             : 1;
}

// SHA-256 over the rows the restore must bring back as they were (the thumbnails' paths, which it
// points into the new library, aside), or nothing when the database cannot be read.
std::optional<std::string> rows_digest(const fs::path& database) {
  Result<index::db::Database> conn = index::db::Database::open_read_only(database.string());
  if (!conn) return std::nullopt;
  Result<Sha256> sha = Sha256::start();
  if (!sha) return std::nullopt;
  const std::pair<const char*, int> queries[] = {
      {"SELECT id, folder_id, path, name, kind, size, modified, indexed_at FROM files ORDER BY id",
       8},
      {"SELECT id, file_id, page, text, embedding FROM chunks ORDER BY id", 5},
  };
  for (const auto& [sql, columns] : queries) {
    Result<index::db::Statement> st = conn->prepare(sql);
    if (!st) return std::nullopt;
    Result<bool> row;
    while ((row = st->step()) && *row) {
      for (int col = 0; col < columns; ++col) {
        // Each value as its type and its bytes (a blob's own, else its text).
        const auto type = static_cast<uint8_t>(st->column_type(col));
        Result<std::span<const uint8_t>> blob = st->column_blob(col);
        const std::string_view text = blob ? std::string_view() : st->column_text(col);
        const void* data = blob ? static_cast<const void*>(blob->data()) : text.data();
        const uint64_t size = blob ? blob->size() : text.size();
        sha->update(&type, sizeof type);
        sha->update(&size, sizeof size);
        sha->update(data, size);
      }
    }
    if (!row) return std::nullopt;
  }
  return hex_lower(sha->finish());
}

// Each picture's name under `thumbs` and its SHA-256.
std::map<std::string, std::string> pictures(const fs::path& thumbs) {
  std::map<std::string, std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(thumbs)) {
    if (entry.is_regular_file()) {
      out[fs::relative(entry.path(), thumbs).string()] = file_sha256(entry.path()).value_or("?");
    }
  }
  return out;
}

// Whether our restored library and the tools' unpacked one hold the same rows and pictures.
bool restores_match(const fs::path& ours, const fs::path& theirs) {
  const fs::path index_dir = data_layout::index_dir(ours / "data");
  const std::optional<std::string> a = rows_digest(index_dir / index::db::kDatabaseFile);
  const std::optional<std::string> b = rows_digest(theirs / index::db::kDatabaseFile);
  return a && b && *a == *b &&
         pictures(index_dir / data_layout::kThumbsDir) ==
             pictures(theirs / data_layout::kThumbsDir);
}

void clear_outputs(Library& lib) {
  std::error_code ec;
  fs::remove(lib.ours, ec);
  fs::remove(lib.theirs, ec);
  fs::remove(lib.tools_dir / index::db::kDatabaseFile, ec);
}

}  // namespace
}  // namespace lumetra

int main(int argc, char** argv) {
  using namespace lumetra;
  if (argc == 4 && (std::string(argv[1]) == "--backup" || std::string(argv[1]) == "--restore")) {
    return run_child(argv[1], argv[2], argv[3]);
  }
  const int repetitions = argc > 1 ? std::atoi(argv[1]) : 5;
  const std::string only = argc > 2 ? argv[2] : "";
  if (argc > 3 || repetitions < 1) {
    std::fprintf(stderr, "usage: %s [REPETITIONS [LIBRARY]]\n", argv[0]);
    return 2;
  }
  bool missing = false;
  for (const char* tool : {"sqlite3", "zip", "unzip"}) {
    if (!on_path(tool)) {
      std::fprintf(stderr, "the reference needs the `%s` tool: sudo apt-get install -y %s\n", tool,
                   tool);
      missing = true;
    }
  }
  if (missing) return 1;

  const test::TempDir scratch;
  std::printf(
      "%d repetitions (the small library %d), alternating, every side a child process; medians, "
      "CPU from wait4\n",
      repetitions, 3 * repetitions);
  std::printf("%-7s %6s %5s | %9s %7s %9s %7s %6s | %9s %7s %9s %7s %6s\n", "library", "MB",
              "files", "backup ms", "CPU", "tools ms", "CPU", "ratio", "restore", "CPU", "tools ms",
              "CPU", "ratio");
  int number = 0;
  for (const Shape& shape : kShapes) {
    if (!only.empty() && only != shape.name) {
      ++number;
      continue;
    }
    std::unique_ptr<Library> lib = make_library(scratch.path(), shape, number++);
    lib->index.reset();  // the children open it
    const int rounds = number == 1 ? 3 * repetitions : repetitions;
    std::vector<double> backup, backup_cpu, tools_backup_s, tools_backup_cpu;
    std::vector<double> restore, restore_cpu, tools_restore_s, tools_restore_cpu;
    bool ok = true;
    // Round 0 is untimed: it checks that both sides restore the same library.
    for (int r = 0; r <= rounds && ok; ++r) {
      clear_outputs(*lib);
      const bool ours_first = r % 2 == 0;
      Timed ob, tb;
      if (ours_first) ob = ours_backup(*lib);
      tb = tools_backup(*lib);
      if (!ours_first) ob = ours_backup(*lib);
      // Each restore lands in a new empty folder, made and removed outside the timing.
      auto ours_target = std::make_unique<test::TempDir>(scratch.path());
      auto tools_target = std::make_unique<test::TempDir>(scratch.path());
      Timed os, ts;
      if (ours_first) os = ours_restore(ours_target->path(), *lib);
      ts = tools_restore(tools_target->path(), *lib);
      if (!ours_first) os = ours_restore(ours_target->path(), *lib);
      ok = ob.ok && tb.ok && os.ok && ts.ok;
      if (r == 0) {
        if (ok && !restores_match(ours_target->path(), tools_target->path())) {
          std::fprintf(stderr, "%s: our restored library differs from the tools'\n", shape.name);
          return 1;
        }
        lib->content =
            dir_size(lib->thumbs) + fs::file_size(lib->tools_dir / index::db::kDatabaseFile);
        continue;
      }
      backup.push_back(ob.wall);
      backup_cpu.push_back(ob.cpu);
      tools_backup_s.push_back(tb.wall);
      tools_backup_cpu.push_back(tb.cpu);
      restore.push_back(os.wall);
      restore_cpu.push_back(os.cpu);
      tools_restore_s.push_back(ts.wall);
      tools_restore_cpu.push_back(ts.cpu);
    }
    if (!ok) {
      std::fprintf(stderr, "%s: a run failed\n", shape.name);
      return 1;
    }
    const double b = median(backup), tb = median(tools_backup_s);
    const double s = median(restore), ts = median(tools_restore_s);
    std::printf("%-7s %6.1f %5zu | %9.1f %7.1f %9.1f %7.1f %6.2f | %9.1f %7.1f %9.1f %7.1f %6.2f\n",
                shape.name, static_cast<double>(lib->content) / 1e6, lib->files, 1e3 * b,
                1e3 * median(backup_cpu), 1e3 * tb, 1e3 * median(tools_backup_cpu), tb / b, 1e3 * s,
                1e3 * median(restore_cpu), 1e3 * ts, 1e3 * median(tools_restore_cpu), ts / s);
    clear_outputs(*lib);
    lib.reset();
    fs::remove_all(scratch.path() / ("lib-" + std::to_string(number - 1)));
  }
  std::printf(
      "ratio: our throughput over the tools' on the same content, from the wall-clock medians "
      "(above 1.0 we are faster)\n");
  return 0;
}
