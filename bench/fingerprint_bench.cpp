// Fingerprint throughput on a 1 GiB file held in the page cache, side by side with
// `openssl dgst -sha256` hashing the same file in the same run. The whole-file scheme is measured
// directly (content_hash itself samples a file this large); the sampled scheme is measured too.
// Each side runs five repetitions and reports, beside its wall time, its CPU time per run: this
// process's for ours, the child's as wait4 reports it for openssl.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/file_util.h"
#include "bench/cpu_time.h"
#include "bench/median_times.h"
#include "extract/fingerprint.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace lumetra {
namespace {

namespace fs = std::filesystem;
namespace fp = index::fingerprint;

constexpr int64_t kFileBytes = int64_t{1} << 30;

fs::path g_file;

// Pseudo-random content, so no layer below can shortcut runs of equal bytes.
bool write_test_file(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (!fd) return false;
  std::string block(fp::kBlockBytes, '\0');
  uint64_t x = 0x9E3779B97F4A7C15ull;
  for (int64_t written = 0; written < kFileBytes; written += std::ssize(block)) {
    for (size_t i = 0; i < block.size(); i += 8) {
      x ^= x << 13, x ^= x >> 7, x ^= x << 17;
      std::memcpy(block.data() + i, &x, 8);
    }
    if (::write(fd.get(), block.data(), block.size()) != std::ssize(block)) return false;
  }
  return true;
}

// Runs `openssl dgst -sha256 -r FILE` and returns its hex digest (empty on failure).
std::string openssl_digest(const fs::path& path) {
  std::string cmd = "openssl dgst -sha256 -r '" + path.string() + "'";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return {};
  char buf[65] = {};
  size_t n = std::fread(buf, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(buf, n);
}

constexpr int kRepetitions = 5;
constexpr int kIterations = 2;  // each about a second on a loaded machine

// The CPU seconds per iteration, as a counter the report shows beside the wall time.
void set_cpu(benchmark::State& state, double cpu_seconds) {
  state.counters["cpu_s"] = benchmark::Counter(cpu_seconds, benchmark::Counter::kAvgIterations);
}

void BM_WholeFileHash(benchmark::State& state) {
  const double cpu = bench::process_cpu_seconds();
  for (auto _ : state) {
    UniqueFd fd(::open(g_file.c_str(), O_RDONLY | O_CLOEXEC));
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    auto hash = fp::whole_file_hash(fd.get());
    if (!hash) state.SkipWithError(hash.error().message().c_str());
    benchmark::DoNotOptimize(hash);
  }
  set_cpu(state, bench::process_cpu_seconds() - cpu);
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_WholeFileHash)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kIterations)
    ->Repetitions(kRepetitions)
    ->DisplayAggregatesOnly(true);

void BM_OpensslDgst(benchmark::State& state) {
  const std::string file = g_file.string();
  char* argv[] = {const_cast<char*>("openssl"), const_cast<char*>("dgst"),
                  const_cast<char*>("-sha256"), const_cast<char*>(file.c_str()), nullptr};
  double cpu = 0;
  for (auto _ : state) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "openssl", &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    const bench::ChildRun run = bench::wait_tool_cpu(rc == 0 ? pid : -1);
    if (run.exit_code != 0) {
      state.SkipWithError("openssl dgst failed");
      break;
    }
    cpu += run.cpu_seconds;
  }
  set_cpu(state, cpu);
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}
BENCHMARK(BM_OpensslDgst)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(kIterations)
    ->Repetitions(kRepetitions)
    ->DisplayAggregatesOnly(true);

void BM_ContentHashSampled(benchmark::State& state) {
  for (auto _ : state) {
    auto hash = fp::content_hash(g_file);
    if (!hash) state.SkipWithError(hash.error().message().c_str());
    benchmark::DoNotOptimize(hash);
  }
}
BENCHMARK(BM_ContentHashSampled)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumetra

int main(int argc, char** argv) {
  using namespace lumetra;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  test::TempDir dir;
  g_file = dir.path() / "one-gib.bin";
  if (!write_test_file(g_file)) {
    std::fprintf(stderr, "cannot write %s\n", g_file.c_str());
    return 1;
  }
  // Reads the file once, which also puts it in the page cache, and checks both tools agree.
  UniqueFd fd(::open(g_file.c_str(), O_RDONLY | O_CLOEXEC));
  auto ours = index::fingerprint::whole_file_hash(fd.get());
  std::string theirs = openssl_digest(g_file);
  if (!ours || *ours != "f:" + theirs) {
    std::fprintf(stderr, "digests differ: ours %s, openssl %s\n",
                 ours ? ours->c_str() : ours.error().message().c_str(), theirs.c_str());
    return 1;
  }

  bench::MedianTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const char* name : {"BM_WholeFileHash", "BM_OpensslDgst"}) {
    reporter.print_wall_and_cpu(name, name, reporter.counter(name, "cpu_s"));
  }
  reporter.print_ratio("whole-file fingerprint / openssl dgst -sha256 throughput (medians)",
                       "BM_WholeFileHash", "BM_OpensslDgst");
  return 0;
}
