// Thumbnails of 200 camera-sized JPEGs (4000 × 3000) on every core: our decoder (reduced-scale
// JPEG decoding as far as the thumbnail allows) and thumbnail writer, against libvips'
// vipsthumbnail making the same 360-pixel thumbnails (same quality, 4:4:4) from the same files.
// Then the pictures of extraction when text is read: our decode for text reading with the
// reduction to the text-reading size and the thumbnail size made from it, against libvips doing
// the same (shrink-on-load, a linear reduction, a box shrink) on the same files and threads.
// The pictures are made once with ImageMagick and kept in a cache folder outside the repository.
#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>
#include <vips/vips.h>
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
#include "bench/median_times.h"
#include "extract/extract.h"
#include "extract/thumbnail.h"
#include "imaging/decode.h"
#include "imaging/resample.h"
#include "ocr/recognition_picture.h"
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

// Runs `one` for every photo on an arena of every core; counts the files it fails.
template <typename Fn>
void on_every_photo(benchmark::State& state, Fn one) {
  const auto files = photos();
  tbb::task_arena arena(static_cast<int>(cores()));
  NamedWorkers names(arena);
  std::atomic<int> failed = 0;
  for (auto _ : state) {
    arena.execute([&] {
      tbb::parallel_for(0, kFiles, [&](int i) {
        if (!one(files[i])) failed.fetch_add(1);
      });
    });
  }
  if (failed.load() != 0) state.SkipWithError("some pictures failed");
  state.counters["files/s"] = benchmark::Counter(static_cast<double>(kFiles) * state.iterations(),
                                                 benchmark::Counter::kIsRate);
}

void BM_LumetraThumbnails(benchmark::State& state) {
  const fs::path out = fresh_dir("thumbs-lumetra");
  on_every_photo(state, [&](const fs::path& file) {
    auto decoded = lumetra::imaging::decode_file(
        file, {.least_size = lumetra::index::thumbnail_size,
               .memory_limit = lumetra::imaging::kDecodeMemoryLimit});
    return decoded && lumetra::index::write_thumbnail(decoded->image,
                                                      out / (file.filename().string() + ".jpg"))
                          .has_value();
  });
}

// Extraction's pictures of a photo whose text is read: the decode at the least size text reading,
// the thumbnail and the encoder need; the reduction to the text-reading size; the thumbnail-sized
// picture made from that reduction (the JPEG encoding and the encoder's resize are left out, as
// libvips does neither here).
void BM_LumetraTextReadingPictures(benchmark::State& state) {
  on_every_photo(state, [](const fs::path& file) {
    auto decoded = lumetra::imaging::decode_file(
        file, {.least_size =
                   [](lumetra::imaging::Size stored) {
                     return lumetra::index::least_decode_size(stored, 140, true);
                   },
               .memory_limit = lumetra::imaging::kDecodeMemoryLimit});
    if (!decoded) return false;
    lumetra::imaging::Image reading = lumetra::ocr::recognition_picture(decoded->image);
    lumetra::imaging::Image thumb =
        lumetra::imaging::resize_area(reading, lumetra::index::thumbnail_size(reading.size()));
    benchmark::DoNotOptimize(thumb.pixels.data());
    return !reading.empty() && !thumb.empty();
  });
}

// The same with libvips, one thread per call: the JPEG loaded with the largest shrink-on-load
// that keeps the text-reading size (1, 2, 4 or 8), reduced with the linear kernel to the
// text-reading size and kept in memory, then box-shrunk to the thumbnail's size.
void BM_VipsTextReadingPictures(benchmark::State& state) {
  on_every_photo(state, [](const fs::path& file) {
    VipsImage* header = vips_image_new_from_file(file.c_str(), nullptr);
    if (header == nullptr) return false;
    const int width = vips_image_get_width(header), height = vips_image_get_height(header);
    g_object_unref(header);
    const auto [text_w, text_h] = lumetra::ocr::recognition_size(width, height);
    int shrink = 8;
    while (shrink > 1 && (width / shrink < static_cast<int>(text_w) ||
                          height / shrink < static_cast<int>(text_h)))
      shrink /= 2;
    VipsImage* loaded = nullptr;
    if (vips_jpegload(file.c_str(), &loaded, "shrink", shrink, "access",
                      VIPS_ACCESS_SEQUENTIAL, nullptr) != 0)
      return false;
    VipsImage* reading = nullptr;
    const double scale = static_cast<double>(text_w) / vips_image_get_width(loaded);
    const double vscale = static_cast<double>(text_h) / vips_image_get_height(loaded);
    int rc = vips_resize(loaded, &reading, scale, "vscale", vscale, "kernel", VIPS_KERNEL_LINEAR,
                         nullptr);
    g_object_unref(loaded);
    if (rc != 0) return false;
    size_t bytes = 0;
    void* pixels = vips_image_write_to_memory(reading, &bytes);
    g_object_unref(reading);
    if (pixels == nullptr) return false;
    VipsImage* in_memory = vips_image_new_from_memory(pixels, bytes, static_cast<int>(text_w),
                                                      static_cast<int>(text_h), 3,
                                                      VIPS_FORMAT_UCHAR);
    const lumetra::imaging::Size thumb = lumetra::index::thumbnail_size({text_w, text_h});
    VipsImage* small = nullptr;
    rc = vips_shrink(in_memory, &small, static_cast<double>(text_w) / thumb.width,
                     static_cast<double>(text_h) / thumb.height, nullptr);
    g_object_unref(in_memory);
    void* thumb_pixels = rc == 0 ? vips_image_write_to_memory(small, &bytes) : nullptr;
    if (small != nullptr) g_object_unref(small);
    g_free(pixels);
    g_free(thumb_pixels);
    return thumb_pixels != nullptr;
  });
}

BENCHMARK(BM_LumetraThumbnails)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_Vipsthumbnail)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1)
    ->Repetitions(3);
BENCHMARK(BM_LumetraTextReadingPictures)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(1)->Repetitions(3);
BENCHMARK(BM_VipsTextReadingPictures)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Iterations(1)->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0]) != 0) return 1;
  vips_concurrency_set(1);
  vips_cache_set_max(0);
  benchmark::Initialize(&argc, argv);
  photos();  // made before any timing starts
  lumetra::bench::MedianTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.print_ratio("ratio (vipsthumbnail time / ours)", "BM_LumetraThumbnails",
                       "BM_Vipsthumbnail");
  reporter.print_ratio("ratio (libvips text-reading pictures time / ours)",
                       "BM_LumetraTextReadingPictures", "BM_VipsTextReadingPictures");
  vips_shutdown();
  return 0;
}
