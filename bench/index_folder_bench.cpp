// Indexes the folder named on the command line into a temporary library with the stand-in
// models on every core, and prints what it found and did, the throughput against each stage run
// alone over the same files, and the time of a second scan of the unchanged folder.
//
//   index_folder_bench FOLDER
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include <tbb/task_arena.h>

#include "extract/fingerprint.h"
#include "indexing/scan.h"
#include "library/db_library.h"
#include "pdf/engine.h"
#include "runtime/model_runtime.h"
#include "tests/support/stand_in_models.h"

namespace fs = std::filesystem;
using namespace lumetra;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

void print_counts(index::SearchIndex& library, const char* title, const char* sql) {
  library.on_library([&](index::db::Database& conn) {
    auto st = conn.prepare(sql);
    if (!st) return;
    std::printf("%s\n", title);
    while (*st->step()) {
      std::printf("  %-28s %lld\n", std::string(st->column_text(0)).c_str(),
                  static_cast<long long>(st->column_int64(1)));
    }
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s FOLDER\n", argv[0]);
    return 2;
  }
  const fs::path folder_path = fs::absolute(argv[1]);
  std::string pattern = (fs::temp_directory_path() / "lumetra-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return 1;
  const fs::path data = pattern;

  std::ifstream in(test::stand_in_model("stand_in_tokenizer.json"), std::ios::binary);
  const std::string tokenizer(std::istreambuf_iterator<char>(in), {});
  auto runtime = std::make_shared<runtime::ModelRuntime>(
      test::install_stand_in_variant(data, settings::ModelVariant::kCompact, tokenizer));
  const unsigned threads = std::thread::hardware_concurrency();
  runtime->set_threads(threads);
  pdf::load_engine({LUMETRA_RESOURCE_DIR});

  settings::LibraryFolder folder;
  folder.id = "bench";
  folder.path = folder_path;
  settings::Settings settings;
  settings.folders = {folder};
  auto opened = index::SearchIndex::open(data, settings);
  if (!opened) return 1;
  std::shared_ptr<index::SearchIndex> library = std::move(*opened);

  tbb::task_arena arena(static_cast<int>(threads));
  const index::scan::WalkResult walk = index::scan::walk_folder(folder_path, {});
  std::vector<index::ScanEntry> entries = walk.entries;
  std::printf("folder %s: %zu files of a known kind, %zu skipped while walking, %u threads\n",
              folder_path.c_str(), entries.size(), walk.skips.size(), threads);

  // Stages alone over the same files.
  auto start = Clock::now();
  arena.execute([&] { index::fingerprint::fill_hashes(std::span(entries)); });
  const double hashing = seconds_since(start);

  const fs::path scratch = data / "scratch-thumbs";
  fs::create_directories(scratch);
  index::ExtractContext context;
  context.thumbs_dir = scratch;
  context.read_text = settings.read_text_in_images;
  context.engines = index::loaded_engines();
  start = Clock::now();
  arena.execute([&] {
    for (size_t next = 0; next < entries.size();) {
      std::vector<index::ScanEntry> batch = index::scan::next_batch(entries, &next);
      (void)index::scan::extract_batch_par(batch, context);
    }
  });
  const double extraction = seconds_since(start);

  auto run_scan = [&](uint64_t* added, uint64_t* failed) {
    index::IndexJob job{settings, data, library, runtime,        [](index::IndexProgress) {},
                        nullptr,  0,    0,       context.engines};
    const auto begin = Clock::now();
    Result<index::IndexPhase> phase;
    arena.execute([&] { phase = index::scan::scan_folder(job, folder); });
    if (!phase) std::printf("scan ended with: %s\n", phase.error().message().c_str());
    *added = job.added;
    *failed = job.failed;
    return seconds_since(begin);
  };
  uint64_t added = 0, failed = 0;
  const double first = run_scan(&added, &failed);
  const uint64_t processed = added + failed;

  print_counts(*library, "indexed by kind:",
               "SELECT kind, COUNT(*) FROM files WHERE failed = 0 GROUP BY kind ORDER BY kind");
  print_counts(*library, "failed by reason:",
               "SELECT fail_reason, COUNT(*) FROM files WHERE failed = 1 GROUP BY 1 ORDER BY 1");
  print_counts(*library,
               "skipped by reason:", "SELECT reason, COUNT(*) FROM skipped GROUP BY 1 ORDER BY 1");
  std::printf("extracted and stored: %llu added, %llu failed, %llu reused\n",
              static_cast<unsigned long long>(added), static_cast<unsigned long long>(failed),
              static_cast<unsigned long long>(entries.size() -
                                              std::min<size_t>(entries.size(), processed)));
  const double n = static_cast<double>(entries.size());
  std::printf("alone: hashing %.2f s (%.1f files/s), extraction %.2f s (%.1f files/s)\n", hashing,
              n / hashing, extraction, n / extraction);
  const double slowest = std::max(hashing, extraction);
  std::printf("pipeline: %.2f s, %.1f files/s, %.2f of the slowest stage's throughput\n", first,
              n / first, slowest / first);

  const double second = run_scan(&added, &failed);
  std::printf("second scan of the unchanged folder: %.3f s (%llu extracted)\n", second,
              static_cast<unsigned long long>(added + failed));

  library.reset();
  std::error_code ec;
  fs::remove_all(data, ec);
  return 0;
}
