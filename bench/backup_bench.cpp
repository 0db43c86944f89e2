// Backing up and restoring whole libraries against Info-ZIP doing the same work in the same run.
// Three generated libraries (1,250 thumbnails and a 50 MB database, 2,500 and 100 MB, 5,000 and
// 200 MB) are written by backup::write_archive and restored by backup::restore_archive into a
// fresh data folder; `zip -0 -r -q` stores the same database copy and thumbnails and `unzip -q`
// unpacks its output. The parts a plain zip tool does not do (VACUUM INTO, the database check,
// the swap) are timed on their own, and the archive's size over its content is printed.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "backup/backup.h"
#include "backup/restore.h"
#include "base/dir_tree.h"
#include "bench/median_times.h"
#include "library/db_library.h"
#include "library/search_index.h"
#include "settings/data_layout.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;

constexpr int kRepetitions = 3;
constexpr int64_t kThumbBytes = 24 * 1024;
constexpr int64_t kMiB = 1024 * 1024;

const test::TempDir& scratch() {
  static const test::TempDir dir;
  return dir;
}

// Runs a tool in `cwd` with its output thrown away; true when it exits with 0.
bool run_tool(const fs::path& cwd, const std::vector<std::string>& args) {
  return test::wait_tool(test::start_tool(args, {}, cwd.string())) == 0;
}

// One generated library with its backup and the reference's input and archive.
struct Library {
  fs::path root;
  std::unique_ptr<index::SearchIndex> index;
  fs::path archive;    // ours
  fs::path plain;      // the reference's input: lumetra.db and thumbs/
  fs::path plain_zip;  // the reference's archive
  uint64_t content = 0;
};

Library& library(int thumbs) {
  static std::map<int, std::unique_ptr<Library>> made;
  std::unique_ptr<Library>& slot = made[thumbs];
  if (slot) return *slot;
  slot = std::make_unique<Library>();
  Library& lib = *slot;
  lib.root = scratch().path() / ("lib-" + std::to_string(thumbs));
  lib.index = index::SearchIndex::open(lib.root / "data", {}).value();
  const int64_t db_mib = thumbs / 25;  // 1,250 → 50 MB, 2,500 → 100 MB, 5,000 → 200 MB
  const std::string fill =
      "CREATE TABLE filler (x BLOB); WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
      "FROM n WHERE i < " +
      std::to_string(db_mib * 16) + ") INSERT INTO filler SELECT randomblob(65536) FROM n;";
  lib.index->on_library([&](index::db::Database& conn) { (void)conn.exec(fill.c_str()); });
  std::mt19937 random(thumbs);
  std::string bytes(kThumbBytes, '\0');
  const fs::path dir = lib.index->thumbs_dir();
  for (int i = 0; i < thumbs; ++i) {
    for (char& c : bytes) c = static_cast<char>(random());
    std::ofstream(dir / (std::to_string(i) + ".jpg"), std::ios::binary) << bytes;
  }
  lib.plain = lib.root / "plain";
  fs::create_directories(lib.plain);
  lib.index->on_library([&](index::db::Database& conn) {
    (void)conn.exec(("VACUUM INTO '" + (lib.plain / "lumetra.db").string() + "'").c_str());
  });
  fs::copy(dir, lib.plain / "thumbs", fs::copy_options::recursive);
  lib.content = dir_size(lib.plain);
  lib.archive = lib.root / "backup.lumetra";
  lib.plain_zip = lib.root / "plain.zip";
  return lib;
}

void BM_WriteArchive(benchmark::State& state) {
  Library& lib = library(static_cast<int>(state.range(0)));
  backup::BackupState flags;
  test::RecordingEventSink events;
  for (auto _ : state) {
    if (!backup::write_archive({.index = *lib.index, .state = flags, .events = events,
                                .destination = lib.archive, .folders = {}})) {
      state.SkipWithError("backup failed");
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(lib.content));
}

void BM_VacuumInto(benchmark::State& state) {
  Library& lib = library(static_cast<int>(state.range(0)));
  const fs::path copy = lib.root / "copy.db";
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(copy);
    state.ResumeTiming();
    index::db::Database conn =
        index::db::Database::open_read_only((lib.index->index_dir() / "lumetra.db").string())
            .value();
    if (!conn.exec(("VACUUM INTO '" + copy.string() + "'").c_str())) state.SkipWithError("vacuum");
  }
}

void BM_ZipStored(benchmark::State& state) {
  Library& lib = library(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(lib.plain_zip);
    state.ResumeTiming();
    if (!run_tool(lib.plain, {"zip", "-0", "-r", "-q", lib.plain_zip.string(), "lumetra.db",
                              "thumbs"})) {
      state.SkipWithError("zip failed");
    }
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(lib.content));
}

void BM_RestoreArchive(benchmark::State& state) {
  Library& lib = library(static_cast<int>(state.range(0)));
  backup::BackupState flags;
  test::RecordingEventSink events;
  if (!fs::exists(lib.archive)) {
    (void)backup::write_archive({.index = *lib.index, .state = flags, .events = events,
                                 .destination = lib.archive, .folders = {}});
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto target = std::make_unique<test::TempDir>(scratch().path());
    std::unique_ptr<index::SearchIndex> fresh =
        index::SearchIndex::open(target->path() / "data", {}).value();
    state.ResumeTiming();
    if (!backup::restore_archive(
            {.index = *fresh, .state = flags, .events = events, .archive = lib.archive})) {
      state.SkipWithError("restore failed");
    }
    state.PauseTiming();
    fresh.reset();
    target.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(lib.content));
}

void BM_UnzipStored(benchmark::State& state) {
  Library& lib = library(static_cast<int>(state.range(0)));
  if (!fs::exists(lib.plain_zip)) {
    (void)run_tool(lib.plain, {"zip", "-0", "-r", "-q", lib.plain_zip.string(), "lumetra.db",
                               "thumbs"});
  }
  for (auto _ : state) {
    state.PauseTiming();
    auto target = std::make_unique<test::TempDir>(scratch().path());
    state.ResumeTiming();
    if (!run_tool(target->path(), {"unzip", "-q", lib.plain_zip.string()})) {
      state.SkipWithError("unzip failed");
    }
    state.PauseTiming();
    target.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(lib.content));
}

// The database check and the swap of a restore, on an unpacked staging folder made anew.
void BM_CheckAndSwap(benchmark::State& state, bool swap) {
  Library& lib = library(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    auto target = std::make_unique<test::TempDir>(scratch().path());
    std::unique_ptr<index::SearchIndex> fresh =
        index::SearchIndex::open(target->path() / "data", {}).value();
    const fs::path staging = target->path() / "data" / index::kRestoreDirName;
    fs::create_directories(staging);
    fs::copy(lib.plain, staging, fs::copy_options::recursive);
    if (swap) (void)backup::check_restored_database(staging / "lumetra.db");
    state.ResumeTiming();
    Result<void> done = swap ? fresh->swap_in_library(staging)
                             : backup::check_restored_database(staging / "lumetra.db");
    if (!done) state.SkipWithError("failed");
    state.PauseTiming();
    fresh.reset();
    target.reset();
    state.ResumeTiming();
  }
}
void BM_CheckDatabase(benchmark::State& state) { BM_CheckAndSwap(state, false); }
void BM_Swap(benchmark::State& state) { BM_CheckAndSwap(state, true); }

#define LUMETRA_SIZES ->Arg(1250)->Arg(2500)->Arg(5000)->Unit(benchmark::kMillisecond) \
    ->Iterations(1)->Repetitions(kRepetitions)->ReportAggregatesOnly(true)->UseRealTime()
BENCHMARK(BM_WriteArchive) LUMETRA_SIZES;
BENCHMARK(BM_ZipStored) LUMETRA_SIZES;
BENCHMARK(BM_VacuumInto) LUMETRA_SIZES;
BENCHMARK(BM_RestoreArchive) LUMETRA_SIZES;
BENCHMARK(BM_UnzipStored) LUMETRA_SIZES;
BENCHMARK(BM_CheckDatabase) LUMETRA_SIZES;
BENCHMARK(BM_Swap) LUMETRA_SIZES;

}  // namespace
}  // namespace lumetra

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  lumetra::bench::MedianTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  for (const char* n : {"1250", "2500", "5000"}) {
    const std::string arg = std::string("/") + n;
    const double write = times.seconds("BM_WriteArchive" + arg);
    const double vacuum = times.seconds("BM_VacuumInto" + arg);
    const double zip = times.seconds("BM_ZipStored" + arg);
    const double restore = times.seconds("BM_RestoreArchive" + arg);
    const double check = times.seconds("BM_CheckDatabase" + arg);
    const double swap = times.seconds("BM_Swap" + arg);
    const double unzip = times.seconds("BM_UnzipStored" + arg);
    std::printf("%s thumbnails: writing (without VACUUM INTO) at %.2fx zip's throughput; "
                "unpacking (without the check and the swap) at %.2fx unzip's\n",
                n, write > vacuum ? zip / (write - vacuum) : 0.0,
                restore > check + swap ? unzip / (restore - check - swap) : 0.0);
    std::printf("%s thumbnails: VACUUM INTO %.0f ms, database check %.0f ms, swap %.0f ms\n", n,
                vacuum * 1000, check * 1000, swap * 1000);
    const lumetra::Library& lib = lumetra::library(std::stoi(n));
    std::error_code ec;
    const auto ours = std::filesystem::file_size(lib.archive, ec);
    const auto theirs = std::filesystem::file_size(lib.plain_zip, ec);
    std::printf("%s thumbnails: archive %llu bytes over its %llu bytes of content (zip's: %llu)\n",
                n, static_cast<unsigned long long>(ours - lib.content),
                static_cast<unsigned long long>(lib.content),
                static_cast<unsigned long long>(theirs - lib.content));
  }
  benchmark::Shutdown();
  return 0;
}
