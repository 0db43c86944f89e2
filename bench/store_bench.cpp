// Scoring one query against 1,000,000 × 256 stored vectors: the int8 store's scan on one thread
// and on the whole scan pool, next to a float32 dot-product scan of the same vectors and two
// plain sums over the same int8 buffer. The floor (the memory-read limit) reads the buffer as the
// scan does: the same slices, four streams a slice, one from each quarter, and each row's scale;
// the other sum reads it front to back in one stream, as STREAM's read does. Each scan kernel this
// CPU can run is also timed alone on one thread, over the whole store and over rows that stay in
// cache. The sides take turns: every benchmark runs once per round, five rounds, and reports its
// wall time and the process's CPU time (every thread); the closing lines use the medians.
#include <benchmark/benchmark.h>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "bench/median_times.h"
#include "library/store.h"

namespace lumetra::index {
namespace {

constexpr size_t kRows = 1'000'000;
constexpr size_t kDim = 256;
constexpr size_t kSlice = 8192;  // the slices score_all hands to the pool
constexpr int kRounds = 5;

#if defined(__x86_64__)
#define LM_BENCH_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define LM_BENCH_CLONES
#endif

struct Fixture {
  std::vector<float> floats;  // kRows × kDim, row-major
  std::vector<float> query;
  EmbeddingStore store;
  std::vector<float> scales;  // the store's row scales, for the floor to read beside the values

  Fixture() : floats(kRows * kDim), query(kDim) {
    uint64_t state = 0x9e3779b97f4a7c15u;
    auto next = [&] {  // xorshift: fast enough to fill a gigabyte
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      return static_cast<float>(static_cast<int64_t>(state >> 11) - (int64_t{1} << 52)) /
             static_cast<float>(int64_t{1} << 52);
    };
    for (float& q : query) q = next();
    std::vector<StoreEntry> entries;
    entries.reserve(kRows);
    for (size_t r = 0; r < kRows; ++r) {
      std::span<float> row(floats.data() + r * kDim, kDim);
      for (float& x : row) x = next();
      entries.push_back(StoreEntry{"image", store::quantize(row), int64_t(r), int64_t(r), false});
    }
    store.append(std::move(entries));
    scales.reserve(kRows);
    for (size_t r = 0; r < kRows; ++r) scales.push_back(store.scale(r));
  }

  // The store's values, rows back to back: the buffer the byte sum reads.
  const int8_t* bytes() const { return store.row_values(0).data(); }
};

Fixture& fixture() {
  static Fixture* f = new Fixture;
  return *f;
}

LM_BENCH_CLONES
void float_scan(const float* rows, const float* q, size_t begin, size_t end, float* out) {
  for (size_t r = begin; r < end; ++r) {
    const float* v = rows + r * kDim;
    // Eight independent lanes, so the compiler may vectorise without reassociating a sum.
    float lanes[8] = {};
    for (size_t k = 0; k < kDim; k += 8) {
      for (size_t l = 0; l < 8; ++l) lanes[l] += v[k + l] * q[k + l];
    }
    out[r] = ((lanes[0] + lanes[1]) + (lanes[2] + lanes[3])) +
             ((lanes[4] + lanes[5]) + (lanes[6] + lanes[7]));
  }
}

// Adds the buffer up eight bytes at a time: the least work that still reads every byte, so its
// speed is the floor set by memory.
LM_BENCH_CLONES
uint64_t byte_sum(const int8_t* bytes, size_t begin, size_t end) {
  uint64_t sum = 0;  // wraps on purpose: only the reads matter
  size_t i = begin;
  for (; i + 8 <= end; i += 8) {
    uint64_t word;
    std::memcpy(&word, bytes + i, 8);
    sum += word;
  }
  for (; i < end; ++i) sum += static_cast<uint8_t>(bytes[i]);
  return sum;
}

// The floor: rows [begin, end) read as the vector kernels read them, four rows per pass, one from
// each quarter of the range, each row's 256 bytes added eight at a time and its scale read; the
// rows left over when the range does not split into four are read one by one.
LM_BENCH_CLONES
uint64_t four_stream_sum(const int8_t* bytes, const float* scales, size_t begin, size_t end) {
  uint64_t sum = 0;  // wraps on purpose: only the reads matter
  auto add_row = [&](size_t row) {
    const int8_t* v = bytes + row * kDim;
    for (size_t k = 0; k < kDim; k += 8) {
      uint64_t word;
      std::memcpy(&word, v + k, 8);
      sum += word;
    }
    uint32_t scale;
    std::memcpy(&scale, scales + row, 4);
    sum += scale;
  };
  const size_t step = (end - begin) / 4;
  for (size_t row = begin; row < begin + step; ++row) {
    add_row(row);
    add_row(row + step);
    add_row(row + 2 * step);
    add_row(row + 3 * step);
  }
  for (size_t row = begin + 4 * step; row < end; ++row) add_row(row);
  return sum;
}

// `body(begin, end)` over the rows in the slices score_all makes, on the scan pool.
template <typename Body>
void all_threads(size_t rows, Body body) {
  store::scan_arena().execute([&] {
    tbb::parallel_for(size_t{0}, (rows + kSlice - 1) / kSlice, [&](size_t slice) {
      const size_t begin = slice * kSlice;
      body(begin, std::min(begin + kSlice, rows));
    });
  });
}

void set_counters(benchmark::State& state, size_t bytes_per_row, size_t rows = kRows) {
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * rows));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * rows * bytes_per_row));
}

void BM_Int8Scan_OneThread(benchmark::State& state) {
  Fixture& f = fixture();
  store::QueryVector q = store::quantize_query(f.query);
  std::vector<float> out(kRows);
  for (auto _ : state) {
    f.store.score_range(q, 0, kRows, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  set_counters(state, kDim);
}

void BM_Int8Scan_AllThreads(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<float> out;
  for (auto _ : state) {
    f.store.score_all(f.query, out);
    benchmark::DoNotOptimize(out.data());
  }
  set_counters(state, kDim);
}

void BM_Float32Scan_OneThread(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<float> out(kRows);
  for (auto _ : state) {
    float_scan(f.floats.data(), f.query.data(), 0, kRows, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  set_counters(state, kDim * sizeof(float));
}

void BM_Float32Scan_AllThreads(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<float> out(kRows);
  for (auto _ : state) {
    all_threads(kRows, [&](size_t b, size_t e) {
      float_scan(f.floats.data(), f.query.data(), b, e, out.data());
    });
    benchmark::DoNotOptimize(out.data());
  }
  set_counters(state, kDim * sizeof(float));
}

void BM_ReadFloor_OneThread(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    benchmark::DoNotOptimize(four_stream_sum(f.bytes(), f.scales.data(), 0, kRows));
  }
  set_counters(state, kDim + sizeof(float));
}

void BM_ReadFloor_AllThreads(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<uint64_t> sums(kRows / kSlice + 1);
  for (auto _ : state) {
    all_threads(kRows, [&](size_t b, size_t e) {
      sums[b / kSlice] = four_stream_sum(f.bytes(), f.scales.data(), b, e);
    });
    benchmark::DoNotOptimize(sums.data());
  }
  set_counters(state, kDim + sizeof(float));
}

void BM_ByteSum_OneThread(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) benchmark::DoNotOptimize(byte_sum(f.bytes(), 0, kRows * kDim));
  set_counters(state, kDim);
}

void BM_ByteSum_AllThreads(benchmark::State& state) {
  Fixture& f = fixture();
  std::vector<uint64_t> sums(kRows / kSlice + 1);
  for (auto _ : state) {
    all_threads(kRows, [&](size_t b, size_t e) {
      sums[b / kSlice] = byte_sum(f.bytes(), b * kDim, e * kDim);
    });
    benchmark::DoNotOptimize(sums.data());
  }
  set_counters(state, kDim);
}

const char* kernel_name(store::ScanKernel kernel) {
  switch (kernel) {
    case store::ScanKernel::kBaseline:
      return "baseline";
    case store::ScanKernel::kAvx2:
      return "avx2";
    case store::ScanKernel::kAvx512Vnni:
      return "avx512_vnni";
  }
  return "?";
}

// Over `rows` rows: the whole store, which memory bounds, or the first rows only, which stay in the
// core's cache and so show what each kernel's arithmetic costs.
void BM_Int8Kernel_OneThread(benchmark::State& state, store::ScanKernel kernel, size_t rows) {
  Fixture& f = fixture();
  store::QueryVector q = store::quantize_query(f.query);
  std::vector<float> out(rows);
  for (auto _ : state) {
    f.store.score_range(q, 0, rows, out.data(), kernel);
    benchmark::DoNotOptimize(out.data());
  }
  set_counters(state, kDim, rows);
}

void configure(benchmark::internal::Benchmark* b, benchmark::TimeUnit unit) {
  b->Unit(unit)->MeasureProcessCPUTime()->UseRealTime();
}

}  // namespace
}  // namespace lumetra::index

int main(int argc, char** argv) {
  using namespace lumetra::index;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  using Side = std::pair<std::string, std::function<void(benchmark::State&)>>;
  lumetra::bench::register_rounds(kRounds,
                                  {
                                      {"BM_Int8Scan_OneThread", BM_Int8Scan_OneThread},
                                      {"BM_ReadFloor_OneThread", BM_ReadFloor_OneThread},
                                      {"BM_ByteSum_OneThread", BM_ByteSum_OneThread},
                                      {"BM_Float32Scan_OneThread", BM_Float32Scan_OneThread},
                                      {"BM_Int8Scan_AllThreads", BM_Int8Scan_AllThreads},
                                      {"BM_ReadFloor_AllThreads", BM_ReadFloor_AllThreads},
                                      {"BM_ByteSum_AllThreads", BM_ByteSum_AllThreads},
                                      {"BM_Float32Scan_AllThreads", BM_Float32Scan_AllThreads},
                                  },
                                  [](auto* b) { configure(b, benchmark::kMillisecond); });
  constexpr size_t kCachedRows = 2048;  // 512 KiB
  std::vector<Side> whole, cached;
  for (store::ScanKernel kernel : store::supported_scan_kernels()) {
    whole.emplace_back(
        std::string("BM_Int8Kernel_OneThread/") + kernel_name(kernel),
        [kernel](benchmark::State& s) { BM_Int8Kernel_OneThread(s, kernel, kRows); });
    cached.emplace_back(
        std::string("BM_Int8Kernel_InCache/") + kernel_name(kernel),
        [kernel](benchmark::State& s) { BM_Int8Kernel_OneThread(s, kernel, kCachedRows); });
  }
  lumetra::bench::register_rounds(kRounds, whole,
                                  [](auto* b) { configure(b, benchmark::kMillisecond); });
  lumetra::bench::register_rounds(kRounds, cached,
                                  [](auto* b) { configure(b, benchmark::kMicrosecond); });
  lumetra::bench::MedianTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Each side's median wall time beside its process CPU time, then the int8 scan's speed over
  // each reference's, from median times.
  for (const std::string threads : {"OneThread", "AllThreads"}) {
    for (const std::string side : {"Int8Scan", "ReadFloor", "ByteSum", "Float32Scan"}) {
      const std::string name = "BM_" + side + "_" + threads;
      reporter.print_wall_and_cpu(name.c_str(), name);
    }
  }
  for (const std::string threads : {"OneThread", "AllThreads"}) {
    const std::string int8 = "BM_Int8Scan_" + threads;
    reporter.print_ratio(("int8 scan speed, " + threads + ", x read floor").c_str(), int8,
                         "BM_ReadFloor_" + threads);
    reporter.print_ratio(("int8 scan speed, " + threads + ", x one-stream byte sum").c_str(), int8,
                         "BM_ByteSum_" + threads);
    reporter.print_ratio(("int8 scan speed, " + threads + ", x float32 scan").c_str(), int8,
                         "BM_Float32Scan_" + threads);
    reporter.print_cpu_ratio(("int8 scan CPU time, " + threads + ", read floor / ours").c_str(),
                             int8, "BM_ReadFloor_" + threads);
  }
  benchmark::Shutdown();
  return 0;
}
