// Thumbnails of 200 camera-sized JPEGs (4000 × 3000) on every core: our decoder (reduced-scale
// JPEG decoding as far as the thumbnail allows) and thumbnail writer, against libvips'
// vipsthumbnail making the same 360-pixel thumbnails (same quality, 4:4:4) from the same files.
// The pictures are made once with ImageMagick and kept in a cache folder outside the repository.
#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/thread_name.h"
#include "extract/thumbnail.h"
#include "imaging/decode.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using lumetra::test::start_tool;
using lumetra::test::wait_tool;

constexpr int kFiles = 200;

fs::path cache_dir() {
  if (const char* dir = std::getenv("LUMETRA_BENCH_CACHE")) return dir;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME")) return fs::path(xdg) / "lumetra-bench";
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/tmp") / ".cache" / "lumetra-bench";
}

unsigned cores() { return std::max(1u, std::thread::hardware_concurrency()); }

class NamedWorkers : public tbb::task_scheduler_observer {
 public:
  explicit NamedWorkers(tbb::task_arena& arena) : tbb::task_scheduler_observer(arena) {
    observe(true);
  }
  void on_scheduler_entry(bool /*worker*/) override {
    lumetra::set_current_thread_name("lumetra-bench");
  }
};

// 200 different photo-like JPEGs (a plasma fractal, rolled and re-coloured per file, saved as
// cameras do: quality 90, 4:2:0), made on first use.
std::vector<fs::path> photos() {
  static const std::vector<fs::path> files = [] {
    fs::path dir = cache_dir() / "thumbnail-jpegs-4000x3000";
    fs::create_directories(dir);
    fs::path base = dir / "base.png";
    if (!fs::exists(base)) {
      std::fprintf(stderr, "making the test pictures in %s (once)\n", dir.c_str());
      fs::path partial = dir / "base.part.png";
      if (wait_tool(start_tool({"convert", "-size", "4000x3000", "-seed", "1", "plasma:fractal",
                                "-blur", "0x1", "PNG24:" + partial.string()})) != 0 ||
          !fs::exists(partial)) {
        std::fprintf(stderr, "convert failed\n");
        std::exit(1);
      }
      fs::rename(partial, base);
    }
    std::vector<fs::path> out;
    for (int i = 0; i < kFiles; ++i) out.push_back(dir / ("photo-" + std::to_string(i) + ".jpg"));
    tbb::parallel_for(0, kFiles, [&](int i) {
      if (fs::exists(out[i])) return;
      fs::path partial = out[i].string() + ".part";
      char roll[32], hue[32];
      std::snprintf(roll, sizeof roll, "+%d+%d", i * 19 % 4000, i * 7 % 3000);
      std::snprintf(hue, sizeof hue, "100,100,%d", 50 + i % 100);
      int rc = wait_tool(
          start_tool({"convert", base.string(), "-roll", roll, "-modulate", hue, "-quality", "90",
                      "-sampling-factor", "2x2", "JPEG:" + partial.string()},
                     {"MAGICK_THREAD_LIMIT=1"}));
      if (rc == 0) fs::rename(partial, out[i]);
    });
    for (const auto& f : out) {
      if (!fs::exists(f)) {
        std::fprintf(stderr, "could not make %s\n", f.c_str());
        std::exit(1);
      }
    }
    return out;
  }();
  return files;
}

fs::path fresh_dir(const std::string& name) {
  fs::path dir = cache_dir() / name;
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

double g_ours = 0, g_vips = 0;  // seconds per run

void BM_LumetraThumbnails(benchmark::State& state) {
  const auto files = photos();
  const fs::path out = fresh_dir("thumbs-lumetra");
  tbb::task_arena arena(static_cast<int>(cores()));
  NamedWorkers names(arena);
  std::atomic<int> failed = 0;
  for (auto _ : state) {
    arena.execute([&] {
      tbb::parallel_for(0, kFiles, [&](int i) {
        auto decoded = lumetra::imaging::decode_file(
            files[i], {.least_size = lumetra::index::thumbnail_size,
                       .memory_limit = lumetra::imaging::kDecodeMemoryLimit});
        if (!decoded || !lumetra::index::write_thumbnail(decoded->image, out, files[i]))
          failed.fetch_add(1);
      });
    });
  }
  if (failed.load() != 0) state.SkipWithError("some thumbnails failed");
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(kFiles) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}

// One vipsthumbnail process per core, each with one thread and an equal share of the files:
// the fastest way we found to use every core with it.
void BM_Vipsthumbnail(benchmark::State& state) {
  const auto files = photos();
  const fs::path out = fresh_dir("thumbs-vips");
  const unsigned n = cores();
  const std::string target = (out / "%s.jpg").string() + "[Q=75,subsample-mode=off]";
  bool failed = false;
  for (auto _ : state) {
    std::vector<pid_t> children;
    for (unsigned k = 0; k < n; ++k) {
      std::vector<std::string> args{"vipsthumbnail", "--size", "360x360", "-o", target};
      for (size_t i = k; i < files.size(); i += n) args.push_back(files[i].string());
      children.push_back(start_tool(args, {"VIPS_CONCURRENCY=1"}));
    }
    for (pid_t pid : children) failed |= wait_tool(pid) != 0;
  }
  if (failed) state.SkipWithError("vipsthumbnail failed");
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(kFiles) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.run_type != Run::RT_Iteration || run.iterations == 0) continue;
      double seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      if (run.benchmark_name().starts_with("BM_LumetraThumbnails")) g_ours = seconds;
      if (run.benchmark_name().starts_with("BM_Vipsthumbnail")) g_vips = seconds;
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

BENCHMARK(BM_LumetraThumbnails)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_Vipsthumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  photos();  // made before any timing starts
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (g_ours > 0 && g_vips > 0)
    std::printf("ratio (vipsthumbnail time / ours): %.2f\n", g_vips / g_ours);
  return 0;
}
