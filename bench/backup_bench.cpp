// Backing up and restoring whole libraries against the command-line tools doing the same work, in
// the same run. A backup is timed against `sqlite3 lumetra.db "VACUUM INTO ..."` followed by
// `zip -0 -r -q` of the copy and the picture folders; a restore (into a fresh data folder) against
// `unzip -q` of the tools' archive followed by `sqlite3 lumetra.db "PRAGMA quick_check"`. The four
// runs alternate, each started after a sync so that no run inherits another's dirty pages, and the
// program prints the medians and our throughput as a fraction of the tools'.
#include <unistd.h>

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

// The tools' exit status, or -1 when one could not be started; their output is thrown away.
int run_in(const fs::path& cwd, const std::vector<std::string>& args) {
  return test::wait_tool(test::start_tool(args, {}, cwd.string()));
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
  lib->tools_dir = lib->root / "tools";
  fs::create_directories(lib->tools_dir);
  fs::create_directory_symlink(thumbs, lib->tools_dir / data_layout::kThumbsDir);
  lib->ours = lib->root / "backup.lumetra";
  lib->theirs = lib->root / "tools.zip";
  lib->files = 1 + static_cast<size_t>(shape.thumbs + shape.faces);
  return lib;
}

double seconds_of(const std::function<bool()>& work, bool& ok) {
  ::sync();
  const auto start = std::chrono::steady_clock::now();
  ok = work() && ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

bool ours_backup(Library& lib) {
  backup::BackupState flags;
  test::RecordingEventSink events;
  return backup::write_archive({.index = *lib.index,
                                .state = flags,
                                .events = events,
                                .destination = lib.ours,
                                .folders = {}})
      .has_value();
}

bool tools_backup(Library& lib) {
  const fs::path copy = lib.tools_dir / index::db::kDatabaseFile;
  return run_in(lib.tools_dir,
                {"sqlite3", lib.live.string(), "VACUUM INTO '" + copy.string() + "'"}) == 0 &&
         run_in(lib.tools_dir, {"zip", "-0", "-r", "-q", lib.theirs.string(),
                                index::db::kDatabaseFile, data_layout::kThumbsDir}) == 0;
}

// Each restore lands in a fresh data folder, made and removed outside the timing.
double time_ours_restore(const fs::path& scratch, Library& lib, bool& ok) {
  auto target = std::make_unique<test::TempDir>(scratch);
  std::unique_ptr<index::SearchIndex> fresh =
      index::SearchIndex::open(target->path() / "data", {}).value();
  backup::BackupState flags;
  test::RecordingEventSink events;
  const double s = seconds_of(
      [&] {
        return backup::restore_archive(
                   {.index = *fresh, .state = flags, .events = events, .archive = lib.ours})
            .has_value();
      },
      ok);
  fresh.reset();
  return s;
}

double time_tools_restore(const fs::path& scratch, Library& lib, bool& ok) {
  test::TempDir target(scratch);
  return seconds_of(
      [&] {
        return run_in(target.path(), {"unzip", "-q", lib.theirs.string()}) == 0 &&
               run_in(target.path(), {"sqlite3", index::db::kDatabaseFile, "PRAGMA quick_check"}) ==
                   0;
      },
      ok);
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
  std::printf("%d repetitions (the small library %d), alternating; medians\n", repetitions,
              3 * repetitions);
  std::printf("%-7s %6s %5s | %9s %9s %6s | %9s %9s %6s\n", "library", "MB", "files", "backup ms",
              "tools ms", "ratio", "restore", "tools ms", "ratio");
  int number = 0;
  for (const Shape& shape : kShapes) {
    if (!only.empty() && only != shape.name) {
      ++number;
      continue;
    }
    std::unique_ptr<Library> lib = make_library(scratch.path(), shape, number++);
    const int rounds = number == 1 ? 3 * repetitions : repetitions;
    std::vector<double> backup, tools_backup_s, restore, tools_restore_s;
    bool ok = true;
    for (int r = 0; r < rounds && ok; ++r) {
      clear_outputs(*lib);
      backup.push_back(seconds_of([&] { return ours_backup(*lib); }, ok));
      tools_backup_s.push_back(seconds_of([&] { return tools_backup(*lib); }, ok));
      if (r == 0) {
        lib->content = dir_size(lib->index->thumbs_dir()) +
                       fs::file_size(lib->tools_dir / index::db::kDatabaseFile);
      }
      restore.push_back(time_ours_restore(scratch.path(), *lib, ok));
      tools_restore_s.push_back(time_tools_restore(scratch.path(), *lib, ok));
    }
    if (!ok) {
      std::fprintf(stderr, "%s: a run failed\n", shape.name);
      return 1;
    }
    const double b = median(backup), tb = median(tools_backup_s);
    const double s = median(restore), ts = median(tools_restore_s);
    std::printf("%-7s %6.1f %5zu | %9.1f %9.1f %6.2f | %9.1f %9.1f %6.2f\n", shape.name,
                static_cast<double>(lib->content) / 1e6, lib->files, 1e3 * b, 1e3 * tb, tb / b,
                1e3 * s, 1e3 * ts, ts / s);
    clear_outputs(*lib);
    lib.reset();
    fs::remove_all(scratch.path() / ("lib-" + std::to_string(number - 1)));
  }
  std::printf(
      "ratio: our throughput over the tools' on the same content (above 1.0 we are "
      "faster)\n");
  return 0;
}
