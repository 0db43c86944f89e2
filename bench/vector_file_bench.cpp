// The chunk store kept in its file: what one chunk change costs, and what checking the file at a
// start costs. A change is what indexing one file does to the store under "index lock": its three
// rows exchanged for three new ones and the file stamped (one fdatasync), on a store of 300,000
// rows of 256 values; beside it, in the same rounds, the floor every change pays: one small write
// and one fdatasync of a file of the same size. The start's check reads a store of 1,000,000 rows
// mapped afresh from its file against the block checksums (EmbeddingStore::verify); beside it the
// same mapping's pages mapped in alone (EmbeddingStore::prefault), which is all the start did with
// the file before. The sides take turns: every benchmark runs once per round, five rounds; the
// closing lines use the medians.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/file_util.h"
#include "bench/median_times.h"
#include "library/store.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;

constexpr size_t kDim = 256;
constexpr size_t kChangeRows = 300'000;
constexpr size_t kStartRows = 1'000'000;
constexpr size_t kRowsPerFile = 3;
constexpr int kRounds = 5;

std::vector<StoreEntry> entries(size_t n, int64_t first_id, uint64_t seed) {
  uint64_t state = seed | 1;
  std::vector<float> v(kDim);
  std::vector<StoreEntry> out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    for (float& x : v) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      x = static_cast<float>(state >> 40) / static_cast<float>(1 << 24) - 0.5f;
    }
    const int64_t id = first_id + static_cast<int64_t>(i);
    out.push_back(
        {"image", store::quantize(v), id, id / static_cast<int64_t>(kRowsPerFile), false});
  }
  return out;
}

struct Fixture {
  test::TempDir dir;
  EmbeddingStore changed;  // kChangeRows rows, kept in its file
  int64_t generation = 1;
  int64_t next_id = kChangeRows;
  int64_t next_file = 0;
  fs::path floor_file;
  fs::path start_file;
  VectorStamp start_stamp{9, 1};

  Fixture() : dir(fs::temp_directory_path()) {
    changed.append(entries(kChangeRows, 0, 7));
    if (!changed.keep_in_file(dir.path() / "changed.vectors", {9, generation})) std::abort();
    floor_file = dir.path() / "floor";
    UniqueFd fd(::open(floor_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600));
    if (!fd ||
        ::ftruncate(fd.get(), static_cast<off_t>(fs::file_size(changed.file()->path()))) != 0) {
      std::abort();
    }
    EmbeddingStore start;
    start.append(entries(kStartRows, 0, 11));
    start_file = dir.path() / "start.vectors";
    if (!start.keep_in_file(start_file, start_stamp)) std::abort();
  }
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ChunkChange(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    // One file indexed again: its rows out, its new rows in, the file stamped.
    const int64_t file[] = {f.next_file++};
    f.changed.replace_files(file, entries(kRowsPerFile, f.next_id, f.next_id));
    f.next_id += kRowsPerFile;
    f.changed.stamp({9, ++f.generation});
    if (f.changed.file() == nullptr) state.SkipWithError("the store left its file");
  }
}

void BM_SyncFloor(benchmark::State& state) {
  Fixture& f = fixture();
  UniqueFd fd(::open(f.floor_file.c_str(), O_RDWR | O_CLOEXEC));
  int64_t n = 0;
  for (auto _ : state) {
    ++n;
    if (::pwrite(fd.get(), &n, sizeof n, 4096 + (n % 1024) * 64) != sizeof n ||
        ::fdatasync(fd.get()) != 0) {
      state.SkipWithError("write failed");
    }
  }
}

void BM_StartCheck(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    std::optional<EmbeddingStore> mapped = EmbeddingStore::from_file(f.start_file, f.start_stamp);
    if (!mapped || !mapped->verify()) state.SkipWithError("not sound");
  }
}

void BM_StartPrefaultOnly(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    std::optional<EmbeddingStore> mapped = EmbeddingStore::from_file(f.start_file, f.start_stamp);
    if (!mapped) {
      state.SkipWithError("not mapped");
      break;
    }
    mapped->prefault();
  }
}

}  // namespace
}  // namespace lumetra::index

int main(int argc, char** argv) {
  using namespace lumetra::index;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  (void)fixture();  // built before the first round, outside every timing
  const auto milliseconds = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime();
  };
  lumetra::bench::register_rounds(kRounds,
                                  {{"BM_ChunkChange", BM_ChunkChange},
                                   {"BM_SyncFloor", BM_SyncFloor},
                                   {"BM_StartCheck", BM_StartCheck},
                                   {"BM_StartPrefaultOnly", BM_StartPrefaultOnly}},
                                  milliseconds);
  lumetra::bench::MedianTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  for (const char* name :
       {"BM_ChunkChange", "BM_SyncFloor", "BM_StartCheck", "BM_StartPrefaultOnly"}) {
    reporter.print_wall_and_cpu(name, name);
  }
  reporter.print_ratio("change / floor (median times)", "BM_SyncFloor", "BM_ChunkChange");
  reporter.print_ratio("start check / prefault alone (median times)", "BM_StartPrefaultOnly",
                       "BM_StartCheck");
  return 0;
}
