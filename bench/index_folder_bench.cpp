// Indexes the folder named on the command line with stand-in models that cost about what the real
// embedding model costs, on every core, and prints what it found and did, the throughput against
// each stage run alone over the same files with the same parallelism, where the CPU time goes,
// and the time of a second scan of the unchanged folder.
//
//   index_folder_bench FOLDER [--library DIR]
//
// With --library the files are indexed into the library of the data folder DIR, which is kept
// (it is checked first as at start-up); otherwise into a temporary one that is removed.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <thread>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "backup/backup_state.h"
#include "commands/recovery_commands.h"
#include "embed/image_prep.h"
#include "extract/fingerprint.h"
#include "extract/thumbnail.h"
#include "imaging/decode.h"
#include "indexing/scan.h"
#include "indexing/storing.h"
#include "library/db_library.h"
#include "library/thumbnails.h"
#include "ocr/camera_photo.h"
#include "ocr/text_reader.h"
#include "pdf/engine.h"
#include "runtime/model_runtime.h"
#include "tests/support/stand_in_models.h"
#include "video/ffmpeg.h"

namespace fs = std::filesystem;
using namespace lumetra;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpu_clock(clockid_t clock) {
  timespec ts{};
  ::clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

// CPU seconds of this process and of the children it waited for (ffmpeg).
double process_cpu() {
  rusage children{};
  ::getrusage(RUSAGE_CHILDREN, &children);
  auto seconds = [](const timeval& tv) {
    return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) * 1e-6;
  };
  return cpu_clock(CLOCK_PROCESS_CPUTIME_ID) + seconds(children.ru_utime) +
         seconds(children.ru_stime);
}

// Wall and CPU time of one stage.
struct Spent {
  double wall = 0;
  double cpu = 0;
};

template <typename F>
Spent measure(F&& f) {
  const auto start = Clock::now();
  const double cpu = process_cpu();
  f();
  return {seconds_since(start), process_cpu() - cpu};
}

// Thread CPU seconds summed over the threads of a parallel stage.
class CpuTally {
 public:
  template <typename F>
  auto time(F&& f) {
    const double start = cpu_clock(CLOCK_THREAD_CPUTIME_ID);
    struct Add {
      CpuTally& tally;
      double start;
      ~Add() {
        const auto ns = static_cast<int64_t>((cpu_clock(CLOCK_THREAD_CPUTIME_ID) - start) * 1e9);
        tally.ns_.fetch_add(ns, std::memory_order_relaxed);
      }
    } add{*this, start};
    return f();
  }
  double seconds() const { return static_cast<double>(ns_.load()) * 1e-9; }

 private:
  std::atomic<int64_t> ns_{0};
};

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

class NoEvents : public EventSink {
 public:
  Result<void> emit(std::string_view, std::string) override { return {}; }
};

std::string fresh_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "lumetra-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<fs::path> library_dir;
  if (argc == 4 && std::string_view(argv[2]) == "--library") library_dir = fs::absolute(argv[3]);
  if (argc != 2 && !library_dir) {
    std::fprintf(stderr, "usage: %s FOLDER [--library DIR]\n", argv[0]);
    return 2;
  }
  const fs::path folder_path = fs::absolute(argv[1]);
  const std::string temp = fresh_temp_dir();
  if (temp.empty()) return 1;
  // The stand-in models live in a temporary data folder, never in DIR.
  const fs::path models_root = temp;
  const fs::path data = library_dir.value_or(models_root);

  std::ifstream in(test::stand_in_model("stand_in_tokenizer.json"), std::ios::binary);
  const std::string tokenizer(std::istreambuf_iterator<char>(in), {});
  const fs::path costly = LUMETRA_BENCH_MODELS_DIR;
  auto runtime = std::make_shared<runtime::ModelRuntime>(test::install_stand_in_variant(
      models_root, settings::ModelVariant::kCompact, tokenizer, (costly / "text_costly.onnx").string(),
      (costly / "vision_costly.onnx").string()));
  const unsigned threads = std::thread::hardware_concurrency();
  runtime->set_threads(threads);
  pdf::load_engine({LUMETRA_RESOURCE_DIR});
  video::locate_ffmpeg(video::ffmpeg_dirs(data));

  settings::LibraryFolder folder;
  folder.id = "bench";
  folder.path = folder_path;
  settings::Settings settings;
  settings.folders = {folder};
  auto opened = index::SearchIndex::open(data, settings);
  if (!opened) {
    std::fprintf(stderr, "cannot open the library: %s\n", opened.error().message().c_str());
    return 1;
  }
  std::shared_ptr<index::SearchIndex> library = std::move(*opened);
  if (library_dir) {
    backup::BackupState backup;
    NoEvents events;
    index::check_library_at_start(*library, backup, events);
    if (library->problem() != index::IndexProblem::kNone) {
      std::fprintf(stderr, "the library in %s is damaged or unavailable\n", data.c_str());
      return 1;
    }
  }

  tbb::task_arena arena(static_cast<int>(threads));
  const index::scan::WalkResult walk = index::scan::walk_folder(folder_path, {});
  std::vector<index::ScanEntry> entries = walk.entries;
  size_t photos = 0;
  for (const index::ScanEntry& e : entries) photos += e.kind == index::FileKind::kImage ? 1 : 0;
  std::printf("folder %s: %zu files of a known kind (%zu photos), %zu skipped while walking, "
              "%u threads, ffmpeg %s\n",
              folder_path.c_str(), entries.size(), photos, walk.skips.size(), threads,
              video::ffmpeg_ready() ? video::ffmpeg_path()->c_str() : "not found");

  // Stages alone over the same files, each as parallel as in the pipeline: fingerprints and
  // extraction over the whole list on the pool, embedding one file at a time on the model's
  // threads.
  const Spent hashing =
      measure([&] { arena.execute([&] { index::fingerprint::fill_hashes(std::span(entries)); }); });

  const fs::path scratch = fs::path(temp) / "scratch";
  const fs::path thumbs = scratch / "thumbs";
  fs::create_directories(thumbs);
  index::ExtractContext context;
  context.read_text = settings.read_text_in_images;
  context.image_token_budget = embed::image_prep::token_budget(settings.image_detail);
  context.engines = index::loaded_engines();
  const Spent extraction = measure([&] {
    arena.execute([&] {
      tbb::parallel_for(size_t{0}, entries.size(), [&](size_t i) {
        (void)index::extract_file(entries[i], context, index::thumb_path(thumbs, entries[i].path));
      });
    });
  });

  // Where extraction's CPU goes: the steps of a picture's extraction one by one; PDFs and
  // videos count as decoding.
  CpuTally decode, text, thumbnail, prepare;
  arena.execute([&] {
    tbb::parallel_for(size_t{0}, entries.size(), [&](size_t i) {
      const index::ScanEntry& entry = entries[i];
      if (entry.kind != index::FileKind::kImage) {
        decode.time([&] {
          return index::extract_file(entry, context, index::thumb_path(thumbs, entry.path));
        });
        return;
      }
      const bool read_text = context.read_text && !ocr::is_camera_photo(entry.path);
      imaging::DecodeOptions options;
      options.least_size = [&](imaging::Size stored) {
        return index::least_decode_size(stored, context.image_token_budget, read_text);
      };
      auto decoded = decode.time([&] { return imaging::decode_file(entry.path, options); });
      if (!decoded) return;
      if (read_text) text.time([&] { return ocr::recognize_text(decoded->image); });
      thumbnail.time([&] {
        return index::write_thumbnail(decoded->image, index::thumb_path(thumbs, entry.path));
      });
      prepare.time([&] {
        return embed::image_prep::prepare_image(decoded->image, context.image_token_budget);
      });
    });
  });

  // Embedding alone, and the database writes of its rows into a scratch library.
  const fs::path scratch_root = scratch / "library";
  auto scratch_opened = index::SearchIndex::open(scratch_root, settings);
  if (!scratch_opened) return 1;
  std::shared_ptr<index::SearchIndex> scratch_library = std::move(*scratch_opened);
  const runtime::FolderModelContext model_context{models_root, settings.model_variant,
                                                  settings.image_detail};
  if (auto ready = runtime->ensure_ready(model_context); !ready) {
    std::fprintf(stderr, "model: %s\n", ready.error().message().c_str());
    return 1;
  }
  Spent embedding, database;
  for (size_t begin = 0; begin < entries.size(); begin += threads) {
    const size_t end = std::min(entries.size(), begin + threads);
    std::vector<index::ExtractedFile> files(end - begin);
    arena.execute([&] {
      tbb::parallel_for(begin, end, [&](size_t i) {
        files[i - begin] =
            index::extract_file(entries[i], context, index::thumb_path(thumbs, entries[i].path));
      });
    });
    for (index::ExtractedFile& file : files) {
      Result<std::optional<index::FileToWrite>> made;
      const Spent e = measure([&] {
        made = index::embed_file(*runtime, model_context, *scratch_library, folder.id,
                                 std::move(file));
      });
      embedding.wall += e.wall;
      embedding.cpu += e.cpu;
      if (!made || !*made) continue;
      const Spent d = measure(
          [&] { (void)scratch_library->write_indexed_file((*made)->row, std::move((*made)->chunks)); });
      database.wall += d.wall;
      database.cpu += d.cpu;
    }
  }

  auto run_scan = [&](uint64_t* added, uint64_t* failed) {
    index::IndexJob job{settings, models_root, library, runtime, [](index::IndexProgress) {},
                        nullptr,  0,           0,       context.engines};
    Result<index::IndexPhase> phase;
    const Spent spent =
        measure([&] { arena.execute([&] { phase = index::scan::scan_folder(job, folder); }); });
    if (!phase) std::printf("scan ended with: %s\n", phase.error().message().c_str());
    *added = job.added;
    *failed = job.failed;
    return spent;
  };
  uint64_t added = 0, failed = 0;
  const Spent first = run_scan(&added, &failed);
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

  const double n = static_cast<double>(std::max<size_t>(entries.size(), 1));
  auto alone = [&](const char* name, const Spent& s) {
    std::printf("alone: %-10s %7.2f s  %7.1f files/s  %6.2f CPU-s  %4.1f cores\n", name, s.wall,
                n / s.wall, s.cpu, s.cpu / s.wall);
  };
  alone("hashing", hashing);
  alone("extraction", extraction);
  alone("embedding", embedding);
  const double slowest = std::max({hashing.wall, extraction.wall, embedding.wall});
  std::printf("pipeline: %.2f s, %.1f files/s, %.2f CPU-s per file (%.2f per photo of %zu), "
              "%.1f cores on average\n",
              first.wall, n / first.wall, first.cpu / n,
              photos == 0 ? 0.0 : first.cpu / static_cast<double>(photos), photos,
              first.cpu / first.wall);
  std::printf("pipeline / slowest stage alone: %.2f\n", slowest / first.wall);

  // The model's share includes making the encoder's input.
  const std::pair<const char*, double> shares[] = {
      {"decode", decode.seconds()},
      {"thumbnail", thumbnail.seconds()},
      {"text", text.seconds()},
      {"embedding", embedding.cpu + prepare.seconds()},
      {"hashing", hashing.cpu},
      {"database", database.cpu}};
  double total = 0;
  for (const auto& [name, cpu] : shares) total += cpu;
  std::printf("share of the CPU time of the stages (%.2f CPU-s):", total);
  for (const auto& [name, cpu] : shares) {
    std::printf(" %s %.1f%%", name, total > 0 ? 100.0 * cpu / total : 0.0);
  }
  std::printf("\n");

  const Spent second = run_scan(&added, &failed);
  std::printf("second scan of the unchanged folder: %.3f s (%llu extracted)\n", second.wall,
              static_cast<unsigned long long>(added + failed));

  library.reset();
  scratch_library.reset();
  std::error_code ec;
  fs::remove_all(temp, ec);
  return 0;
}
