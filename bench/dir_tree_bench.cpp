// Carrying a library folder to another place when a rename cannot: sizing and copying a tree
// shaped like a large library's thumbnails (32,768 files of 16 KiB in 64 folders, 512 MiB), side
// by side with `du -sb` and `cp -r -P` doing the same work in the same run. The tree is large
// enough that the tools' process start-up is lost in the work; the last lines give our time
// against theirs from the medians of the repetitions.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <system_error>
#include <vector>

#include "base/dir_tree.h"
#include "bench/median_times.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace lumetra {
namespace {

namespace fs = std::filesystem;

constexpr int kFolders = 64;
constexpr int kFilesPerFolder = 512;
constexpr int64_t kFileBytes = 16 * 1024;
constexpr int kRepetitions = 5;

const test::TempDir& scratch() {
  static const test::TempDir dir;
  return dir;
}

const fs::path& tree() {
  static const fs::path root = [] {
    const fs::path path = scratch().path() / "thumbs";
    const std::string bytes(kFileBytes, 'j');
    for (int f = 0; f < kFolders; ++f) {
      const fs::path folder = path / std::to_string(f);
      fs::create_directories(folder);
      for (int i = 0; i < kFilesPerFolder; ++i) {
        std::ofstream(folder / (std::to_string(i) + ".jpg"), std::ios::binary) << bytes;
      }
    }
    return path;
  }();
  return root;
}

constexpr int64_t kTreeBytes = int64_t{kFolders} * kFilesPerFolder * kFileBytes;

// Runs a tool with its output thrown away; true when it exits with 0.
bool run_tool(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  int status = 0;
  return rc == 0 && ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

void BM_DirSize(benchmark::State& state) {
  const fs::path& root = tree();
  for (auto _ : state) {
    const uint64_t size = dir_size(root);
    if (static_cast<int64_t>(size) != kTreeBytes) state.SkipWithError("wrong size");
    benchmark::DoNotOptimize(size);
  }
}
BENCHMARK(BM_DirSize)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);

void BM_DuSb(benchmark::State& state) {
  const std::string root = tree().string();
  for (auto _ : state) {
    if (!run_tool({"du", "-sb", root})) state.SkipWithError("du failed");
  }
}
BENCHMARK(BM_DuSb)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);

// Each iteration copies into a fresh folder; deleting it is outside the timed part.
template <typename Copy>
void copy_each_iteration(benchmark::State& state, Copy copy) {
  const fs::path& root = tree();
  const fs::path target = scratch().path() / "copy";
  for (auto _ : state) {
    if (!copy(root, target)) state.SkipWithError("copy failed");
    state.PauseTiming();
    std::error_code ec;
    fs::remove_all(target, ec);
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kTreeBytes);
}

void BM_CopyTree(benchmark::State& state) {
  copy_each_iteration(state, [](const fs::path& from, const fs::path& to) {
    return copy_tree(from, to).has_value();
  });
}
BENCHMARK(BM_CopyTree)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);

void BM_CpR(benchmark::State& state) {
  copy_each_iteration(state, [](const fs::path& from, const fs::path& to) {
    return run_tool({"cp", "-r", "-P", from.string(), to.string()});
  });
}
BENCHMARK(BM_CpR)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions);

}  // namespace
}  // namespace lumetra

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  lumetra::bench::MedianTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Above 1.0 ours is faster.
  reporter.print_ratio("du -sb / dir_size time, medians", "BM_DirSize", "BM_DuSb");
  reporter.print_ratio("cp -r -P / copy_tree time, medians", "BM_CopyTree", "BM_CpR");
  benchmark::Shutdown();
  return 0;
}
