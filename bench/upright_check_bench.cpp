// The folder scan's one reading of the orientation of photos indexed before pictures were turned
// upright, on a library of 10,000 photos none of which is turned (see bench/README.md): the scan of
// the first start after the upgrade, with every row unchecked (a header read per photo, then the
// rows marked), against the scan of the next start, which has nothing to read or mark. The files
// are warm in the page cache; nothing is extracted in either.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/median_times.h"
#include "extract/fingerprint.h"
#include "imaging/jpeg_writer.h"
#include "indexing/scan.h"
#include "library/search_index.h"
#include "tests/support/library_rows.h"
#include "tests/support/oriented_pictures.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;

constexpr int kPhotos = 10'000;
constexpr int kPerFolder = 500;
constexpr int kRepetitions = 5;

struct Library {
  test::TempDir dir;
  settings::Settings settings;
  settings::LibraryFolder folder;
  std::shared_ptr<SearchIndex> index;

  fs::path photos() const { return dir.path() / "photos"; }
};

// A phone's photo as far as the header read goes: a JPEG whose Exif block says it stands as stored.
std::string photo_bytes(uint8_t shade) {
  imaging::Image picture{64, 48, imaging::PixelFormat::kRgb,
                         std::vector<uint8_t>(64 * 48 * 3, shade)};
  const std::vector<uint8_t> jpeg = imaging::encode_jpeg(picture, 90).value();
  return test::with_jpeg_orientation(
      std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()), 1);
}

// The photos on disk and their rows, up to date, as a library indexed before the upgrade holds
// them once it is opened.
std::unique_ptr<Library> make_library() {
  auto lib = std::make_unique<Library>();
  lib->folder.id = "photos";
  lib->folder.path = lib->photos();
  lib->settings.folders = {lib->folder};
  lib->settings.read_text_in_images = false;
  lib->index = std::shared_ptr<SearchIndex>(
      SearchIndex::open(lib->dir.path() / "data", lib->settings).value().release());
  for (int i = 0; i < kPhotos; ++i) {
    const fs::path dir = lib->photos() / ("d" + std::to_string(i / kPerFolder));
    fs::create_directories(dir);
    const fs::path path = dir / ("IMG_" + std::to_string(i) + ".jpg");
    std::ofstream(path, std::ios::binary) << photo_bytes(static_cast<uint8_t>(i));
    struct stat st {};
    ::stat(path.c_str(), &st);
    db::FileRowValues row;
    row.folder_id = lib->folder.id;
    row.path = path.string();
    row.name = path.filename().string();
    row.kind = "image";
    row.size = static_cast<uint64_t>(st.st_size);
    row.modified = st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    row.width = 64;
    row.height = 48;
    row.model = std::string(settings::to_text(lib->settings.model_variant));
    row.detail = std::string(settings::to_text(lib->settings.image_detail));
    row.hash = fingerprint::content_hash(path).value();
    row.text_read = false;
    lib->index->on_library(
        [&](db::Database& conn) { (void)db::write_file(conn, row, {}).value(); });
  }
  return lib;
}

void mark_all_unchecked(benchmark::State& state, Library& lib) {
  if (!lib.index->on_library(
          [](db::Database& conn) { return conn.exec("UPDATE files SET upright = 0"); })) {
    state.SkipWithError("the rows could not be marked unchecked");
  }
}

void scan(benchmark::State& state, Library& lib) {
  IndexJob job{lib.settings, lib.dir.path() / "data", lib.index, nullptr, [](IndexProgress) {}};
  const IndexPhase phase = scan::scan_folder(job, lib.folder).value();
  if (phase != IndexPhase::kDone || job.added != 0) state.SkipWithError("the scan indexed files");
}

void BM_ScanFirstStartAfterUpgrade(benchmark::State& state, Library* lib) {
  for (auto _ : state) {
    state.PauseTiming();
    mark_all_unchecked(state, *lib);
    state.ResumeTiming();
    scan(state, *lib);
  }
  if (test::query_count(*lib->index, "SELECT COUNT(*) FROM files WHERE upright = 2") != kPhotos) {
    state.SkipWithError("not every photo was marked upright");
  }
}

void BM_ScanNextStart(benchmark::State& state, Library* lib) {
  for (auto _ : state) scan(state, *lib);
}

}  // namespace
}  // namespace lumetra::index

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  using namespace lumetra::index;
  std::printf("writing %d photos and their rows...\n", kPhotos);
  std::unique_ptr<Library> lib = make_library();
  for (auto* bm : {benchmark::RegisterBenchmark("BM_ScanFirstStartAfterUpgrade",
                                                BM_ScanFirstStartAfterUpgrade, lib.get()),
                   benchmark::RegisterBenchmark("BM_ScanNextStart", BM_ScanNextStart, lib.get())}) {
    bm->Iterations(1)->Repetitions(kRepetitions)->Unit(benchmark::kMillisecond)->UseRealTime();
  }
  lumetra::bench::MedianTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  times.print_wall_and_cpu("scan with the orientation pass", "BM_ScanFirstStartAfterUpgrade");
  times.print_wall_and_cpu("scan without it", "BM_ScanNextStart");
  const double with_pass = times.seconds("BM_ScanFirstStartAfterUpgrade");
  const double without = times.seconds("BM_ScanNextStart");
  if (with_pass > 0 && without > 0) {
    std::printf("the pass's cost: %.1f ms, %.1f us per photo\n", 1e3 * (with_pass - without),
                1e6 * (with_pass - without) / kPhotos);
  }
  benchmark::Shutdown();
  return 0;
}
