// Thumbnails of 200 camera-sized JPEGs (4000 × 3000) on every core: our decoder (reduced-scale
// JPEG decoding as far as the thumbnail allows) and thumbnail writer, against libvips'
// vipsthumbnail making the same 360-pixel thumbnails (same quality, 4:4:4) from the same files.
// Then the pictures of extraction when text is read: our decode for text reading with the
// reduction to the text-reading size and the thumbnail size made from it, against libvips doing
// the same (shrink-on-load, a linear reduction, a box shrink) on the same files and threads.
// The pictures are made once with ImageMagick and kept in a cache folder outside the repository;
// `--photos DIR` takes the JPEG files of DIR instead (a folder of real camera photos, say), and
// `--orientation N` gives the made pictures an Exif orientation of N (1 to 8), as a phone saves a
// photo: both sides then turn them upright.
//
//   thumbnail_bench [--photos DIR] [--orientation N] [benchmark flags]
#include <benchmark/benchmark.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>
#include <tbb/task_scheduler_observer.h>
#include <vips/vips.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/thread_name.h"
#include "base/usable_cores.h"
#include "bench/cpu_time.h"
#include "bench/median_times.h"
#include "extract/extract.h"
#include "extract/thumbnail.h"
#include "imaging/decode.h"
#include "imaging/resample.h"
#include "ocr/recognition_picture.h"
#include "tests/support/oriented_pictures.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using lumetra::usable_cores;
using lumetra::test::start_tool;
using lumetra::test::wait_tool;

constexpr int kGeneratedFiles = 200;

fs::path g_photo_dir;   // --photos, when given
int g_orientation = 1;  // --orientation, for the made pictures

fs::path cache_dir() {
  if (const char* dir = std::getenv("LUMETRA_BENCH_CACHE")) return dir;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME")) return fs::path(xdg) / "lumetra-bench";
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/tmp") / ".cache" / "lumetra-bench";
}

class NamedWorkers : public tbb::task_scheduler_observer {
 public:
  explicit NamedWorkers(tbb::task_arena& arena) : tbb::task_scheduler_observer(arena) {
    observe(true);
  }
  void on_scheduler_entry(bool /*worker*/) override {
    lumetra::set_current_thread_name("lumetra-bench");
  }
};

// The JPEG files (by name) directly in `dir`, sorted.
std::vector<fs::path> jpegs_in(const fs::path& dir) {
  std::vector<fs::path> out;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator(dir, ec)) {
    std::string ext = entry.path().extension().string();
    std::transform(ext.begin(), ext.end(), ext.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (entry.is_regular_file() && (ext == ".jpg" || ext == ".jpeg")) out.push_back(entry.path());
  }
  std::sort(out.begin(), out.end());
  return out;
}

// The JPEGs of --photos, or 200 different photo-like JPEGs (a plasma fractal, rolled and
// re-coloured per file, saved as cameras do: quality 90, 4:2:0), made on first use.
std::vector<fs::path> photos() {
  static const std::vector<fs::path> files = [] {
    if (!g_photo_dir.empty()) {
      std::vector<fs::path> found = jpegs_in(g_photo_dir);
      if (found.empty()) {
        std::fprintf(stderr, "no JPEG files in %s\n", g_photo_dir.c_str());
        std::exit(1);
      }
      std::fprintf(stderr, "%zu JPEG files from %s\n", found.size(), g_photo_dir.c_str());
      return found;
    }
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
    out.reserve(kGeneratedFiles);
    for (int i = 0; i < kGeneratedFiles; ++i) {
      out.push_back(dir / ("photo-" + std::to_string(i) + ".jpg"));
    }
    tbb::parallel_for(0, kGeneratedFiles, [&](int i) {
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
    if (g_orientation == 1) return out;
    // The same files with an APP1 Exif block holding the orientation after their SOI.
    const fs::path turned_dir = dir / ("orientation-" + std::to_string(g_orientation));
    fs::create_directories(turned_dir);
    for (fs::path& f : out) {
      const fs::path turned = turned_dir / f.filename();
      if (!fs::exists(turned)) {
        std::ifstream in(f, std::ios::binary);
        const std::string jpeg{std::istreambuf_iterator<char>(in), {}};
        std::ofstream(turned, std::ios::binary)
            << lumetra::test::with_jpeg_orientation(jpeg, static_cast<uint16_t>(g_orientation));
      }
      f = turned;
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
  const unsigned n = usable_cores();
  const std::string target = (out / "%s.jpg").string() + "[Q=75,subsample-mode=off]";
  bool failed = false;
  double cpu = 0;
  for (auto _ : state) {
    std::vector<pid_t> children;
    for (unsigned k = 0; k < n; ++k) {
      std::vector<std::string> args{"vipsthumbnail", "--size", "360x360", "-o", target};
      for (size_t i = k; i < files.size(); i += n) args.push_back(files[i].string());
      children.push_back(start_tool(args, {"VIPS_CONCURRENCY=1"}));
    }
    for (pid_t pid : children) {
      const lumetra::bench::ChildRun run = lumetra::bench::wait_tool_cpu(pid);
      failed |= run.exit_code != 0;
      cpu += run.cpu_seconds;
    }
  }
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  if (failed) state.SkipWithError("vipsthumbnail failed");
  state.counters["files/s"] = benchmark::Counter(
      static_cast<double>(files.size()) * state.iterations(), benchmark::Counter::kIsRate);
}

// Runs `one` for every photo on an arena of every core; counts the files it fails.
template <typename Fn>
void on_every_photo(benchmark::State& state, Fn one) {
  const auto files = photos();
  tbb::task_arena arena(static_cast<int>(usable_cores()));
  NamedWorkers names(arena);
  std::atomic<int> failed = 0;
  const double cpu = lumetra::bench::process_cpu_seconds();
  for (auto _ : state) {
    arena.execute([&] {
      tbb::parallel_for(size_t{0}, files.size(), [&](size_t i) {
        if (!one(files[i])) failed.fetch_add(1);
      });
    });
  }
  state.counters["cpu_s"] = benchmark::Counter(lumetra::bench::process_cpu_seconds() - cpu,
                                               benchmark::Counter::kAvgIterations);
  if (failed.load() != 0) {
    std::fprintf(stderr, "%d of %zu pictures failed\n", failed.load(), files.size());
    state.SkipWithError("some pictures failed");
  }
  state.counters["files/s"] = benchmark::Counter(
      static_cast<double>(files.size()) * state.iterations(), benchmark::Counter::kIsRate);
}

void BM_LumetraThumbnails(benchmark::State& state) {
  const fs::path out = fresh_dir("thumbs-lumetra");
  on_every_photo(state, [&](const fs::path& file) {
    auto decoded =
        lumetra::imaging::decode_file(file, {.least_size = lumetra::index::thumbnail_size,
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

// A libvips image reference, released at the end of the scope.
struct VipsRef {
  VipsImage* image = nullptr;
  VipsRef() = default;
  explicit VipsRef(VipsImage* i) : image(i) {}
  VipsRef(const VipsRef&) = delete;
  VipsRef& operator=(const VipsRef&) = delete;
  ~VipsRef() {
    if (image != nullptr) g_object_unref(image);
  }
};

// The same with libvips, one thread per call: the JPEG loaded with the largest shrink-on-load
// that keeps the text-reading size (1, 2, 4 or 8), reduced with the linear kernel to the
// text-reading size and kept in memory as 8-bit sRGB of three bands, then box-shrunk to the
// thumbnail's size. As ours: turned upright by its orientation tag, a CMYK picture converted before
// the reduction, a grey one reduced in grey and then widened to three bands. It differs from ours
// in that (a) our decoder may reduce on load by any number of eighths (6/8 for 4000 × 3000),
// libvips only by 1/2, 1/4 or 1/8, so it decodes more pixels when no power of two fits; (b) its
// CMYK conversion goes through ICC profiles, ours is a plain multiply. The memory buffer is checked
// against the size, bands and format libvips reports, so pictures of any shape or colour space
// are handled or counted as failed, never read past their end.
bool vips_text_reading_pictures(const fs::path& file) {
  int width = 0, height = 0;
  {
    VipsRef header(vips_image_new_from_file(file.c_str(), nullptr));
    if (header.image == nullptr) return false;
    width = vips_image_get_width(header.image);
    height = vips_image_get_height(header.image);
    // The sizes are chosen on the upright sides, as ours are.
    if (vips_image_get_orientation_swap(header.image)) std::swap(width, height);
  }
  if (width < 1 || height < 1) return false;
  const auto [text_w, text_h] =
      lumetra::ocr::recognition_size(static_cast<uint32_t>(width), static_cast<uint32_t>(height));
  int shrink = 8;
  while (shrink > 1 &&
         (width / shrink < static_cast<int>(text_w) || height / shrink < static_cast<int>(text_h)))
    shrink /= 2;
  VipsRef loaded;
  if (vips_jpegload(file.c_str(), &loaded.image, "shrink", shrink, "access", VIPS_ACCESS_SEQUENTIAL,
                    nullptr) != 0)
    return false;
  VipsImage* source = loaded.image;
  VipsRef upright;
  if (vips_autorot(source, &upright.image, nullptr) != 0) return false;
  source = upright.image;
  VipsRef converted;
  if (vips_image_get_interpretation(source) == VIPS_INTERPRETATION_CMYK) {
    if (vips_colourspace(source, &converted.image, VIPS_INTERPRETATION_sRGB, nullptr) != 0)
      return false;
    source = converted.image;
  }
  VipsRef reduced;
  const double scale = static_cast<double>(text_w) / vips_image_get_width(source);
  const double vscale = static_cast<double>(text_h) / vips_image_get_height(source);
  if (scale < 1.0 || vscale < 1.0) {
    if (vips_resize(source, &reduced.image, scale, "vscale", vscale, "kernel", VIPS_KERNEL_LINEAR,
                    nullptr) != 0)
      return false;
    source = reduced.image;
  }
  // 8-bit sRGB, alpha dropped: what recognition_picture hands the recogniser.
  VipsRef srgb, three, uchar;
  if (vips_colourspace(source, &srgb.image, VIPS_INTERPRETATION_sRGB, nullptr) != 0) return false;
  source = srgb.image;
  if (vips_image_get_bands(source) > 3) {
    if (vips_extract_band(source, &three.image, 0, "n", 3, nullptr) != 0) return false;
    source = three.image;
  }
  if (vips_image_get_format(source) != VIPS_FORMAT_UCHAR) {
    if (vips_cast(source, &uchar.image, VIPS_FORMAT_UCHAR, nullptr) != 0) return false;
    source = uchar.image;
  }
  const int reading_w = vips_image_get_width(source), reading_h = vips_image_get_height(source);
  if (vips_image_get_bands(source) != 3 || reading_w < 1 || reading_h < 1) return false;
  using VipsBuffer = std::unique_ptr<void, void (*)(gpointer)>;
  size_t bytes = 0;
  const VipsBuffer pixels(vips_image_write_to_memory(source, &bytes), g_free);
  if (pixels == nullptr ||
      bytes != static_cast<size_t>(reading_w) * static_cast<size_t>(reading_h) * 3)
    return false;
  // Declared after the buffer it wraps, so released before it.
  const VipsRef in_memory(
      vips_image_new_from_memory(pixels.get(), bytes, reading_w, reading_h, 3, VIPS_FORMAT_UCHAR));
  if (in_memory.image == nullptr) return false;
  const lumetra::imaging::Size thumb = lumetra::index::thumbnail_size(
      {static_cast<uint32_t>(reading_w), static_cast<uint32_t>(reading_h)});
  VipsRef small;
  if (vips_shrink(in_memory.image, &small.image, static_cast<double>(reading_w) / thumb.width,
                  static_cast<double>(reading_h) / thumb.height, nullptr) != 0)
    return false;
  size_t thumb_bytes = 0;
  const VipsBuffer thumb_pixels(vips_image_write_to_memory(small.image, &thumb_bytes), g_free);
  return thumb_pixels != nullptr;
}

void BM_VipsTextReadingPictures(benchmark::State& state) {
  on_every_photo(state, vips_text_reading_pictures);
}

// Makes every photo's thumbnail on both sides, once, and compares each pair: the same size (a
// pixel of rounding aside) and a mean difference per channel of at most kMeanDifferenceBound
// levels, the largest seen printed. False, with what differs, when a pair does not match.
constexpr double kMeanDifferenceBound = 6.0;

bool thumbnails_match() {
  const auto files = photos();
  const fs::path ours = fresh_dir("thumbs-check-lumetra");
  const fs::path theirs = fresh_dir("thumbs-check-vips");
  std::vector<std::string> args{"vipsthumbnail", "--size", "360x360", "-o",
                                (theirs / "%s.jpg").string() + "[Q=75,subsample-mode=off]"};
  for (const fs::path& f : files) args.push_back(f.string());
  if (wait_tool(start_tool(args)) != 0) {
    std::fprintf(stderr, "vipsthumbnail failed\n");
    return false;
  }
  double worst = 0;
  for (const fs::path& file : files) {
    auto decoded =
        lumetra::imaging::decode_file(file, {.least_size = lumetra::index::thumbnail_size,
                                             .memory_limit = lumetra::imaging::kDecodeMemoryLimit});
    const fs::path a = ours / (file.stem().string() + ".jpg");
    if (!decoded || !lumetra::index::write_thumbnail(decoded->image, a)) {
      std::fprintf(stderr, "%s: no thumbnail of ours\n", file.c_str());
      return false;
    }
    const fs::path b = theirs / (file.stem().string() + ".jpg");
    VipsImage* x = vips_image_new_from_file(a.c_str(), nullptr);
    VipsImage* y = vips_image_new_from_file(b.c_str(), nullptr);
    std::unique_ptr<VipsImage, void (*)(VipsImage*)> hold_x(x, [](VipsImage* i) {
      if (i) g_object_unref(i);
    });
    std::unique_ptr<VipsImage, void (*)(VipsImage*)> hold_y(y, [](VipsImage* i) {
      if (i) g_object_unref(i);
    });
    if (!x || !y) {
      std::fprintf(stderr, "%s: a thumbnail does not load\n", file.c_str());
      return false;
    }
    const int w = std::min(x->Xsize, y->Xsize), h = std::min(x->Ysize, y->Ysize);
    if (std::abs(x->Xsize - y->Xsize) > 1 || std::abs(x->Ysize - y->Ysize) > 1 ||
        x->Bands != y->Bands) {
      std::fprintf(stderr, "%s: ours is %dx%d (%d bands), vipsthumbnail's %dx%d (%d bands)\n",
                   file.c_str(), x->Xsize, x->Ysize, x->Bands, y->Xsize, y->Ysize, y->Bands);
      return false;
    }
    // Both cut to the common size, then the mean of the absolute differences.
    VipsObject* scope = VIPS_OBJECT(vips_image_new());
    VipsImage** t = reinterpret_cast<VipsImage**>(vips_object_local_array(scope, 4));
    double mean = -1;
    if (vips_extract_area(x, &t[0], 0, 0, w, h, nullptr) == 0 &&
        vips_extract_area(y, &t[1], 0, 0, w, h, nullptr) == 0 &&
        vips_subtract(t[0], t[1], &t[2], nullptr) == 0 && vips_abs(t[2], &t[3], nullptr) == 0) {
      (void)vips_avg(t[3], &mean, nullptr);
    }
    g_object_unref(scope);
    if (mean < 0 || mean > kMeanDifferenceBound) {
      std::fprintf(stderr, "%s: mean difference %.2f levels (bound %.1f)\n", file.c_str(), mean,
                   kMeanDifferenceBound);
      return false;
    }
    worst = std::max(worst, mean);
  }
  std::printf(
      "thumbnails checked: %zu pairs of the same size, mean difference per channel at most %.2f "
      "levels (bound %.1f)\n",
      files.size(), worst, kMeanDifferenceBound);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0]) != 0) return 1;
  vips_concurrency_set(1);
  vips_cache_set_max(0);
  // --photos DIR is ours; the rest goes to the benchmark library.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::string_view(argv[i]) == "--photos" && i + 1 < argc) {
      g_photo_dir = argv[++i];
    } else if (std::string_view(argv[i]) == "--orientation" && i + 1 < argc) {
      g_orientation = std::atoi(argv[++i]);
      if (g_orientation < 1 || g_orientation > 8) {
        std::fprintf(stderr, "--orientation takes 1 to 8\n");
        return 2;
      }
    } else {
      args.push_back(argv[i]);
    }
  }
  argc = static_cast<int>(args.size());
  argv = args.data();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  if (!thumbnails_match()) return 1;  // the pictures are made here too, before any timing
  // The sides take turns, three rounds.
  auto configure = [](benchmark::internal::Benchmark* b) {
    b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
  };
  lumetra::bench::register_rounds(
      3, {{"BM_LumetraThumbnails", BM_LumetraThumbnails}, {"BM_Vipsthumbnail", BM_Vipsthumbnail}},
      configure);
  lumetra::bench::register_rounds(3,
                                  {{"BM_LumetraTextReadingPictures", BM_LumetraTextReadingPictures},
                                   {"BM_VipsTextReadingPictures", BM_VipsTextReadingPictures}},
                                  configure);
  lumetra::bench::MedianTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const char* name : {"BM_LumetraThumbnails", "BM_Vipsthumbnail",
                           "BM_LumetraTextReadingPictures", "BM_VipsTextReadingPictures"}) {
    reporter.print_wall_and_cpu(name, name, reporter.counter(name, "cpu_s"));
  }
  reporter.print_ratio("ratio (vipsthumbnail time / ours)", "BM_LumetraThumbnails",
                       "BM_Vipsthumbnail");
  reporter.print_ratio("ratio (libvips text-reading pictures time / ours)",
                       "BM_LumetraTextReadingPictures", "BM_VipsTextReadingPictures");
  vips_shutdown();
  return 0;
}
