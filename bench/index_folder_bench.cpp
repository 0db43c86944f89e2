// Indexes the folder named on the command line with stand-in models that cost about what the real
// embedding model costs, on every core, and prints what it found and stored, the throughput
// against each stage run alone over the same files with the same parallelism, where the CPU time
// goes, and the time of a second scan of the unchanged folder. See kUsage for the options.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "backup/backup_state.h"
#include "base/file_util.h"
#include "base/usable_cores.h"
#include "bench/cpu_time.h"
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

// Printed to stdout for --help and to stderr when the command line is rejected. Nothing ties this
// text to parse_options, so a new option has to be added in both places.
constexpr const char* kUsage =
    R"(usage: index_folder_bench FOLDER [--library DIR] [--quick] [--cold]
       index_folder_bench FOLDER --library DIR --rescan-only [--quick] [--cold]
       index_folder_bench --help

Indexes FOLDER on every core it may run on (all, or those `taskset` gives it; text reading on, as
by default) and prints the files found, what was stored by kind, what failed by reason and what
was skipped; then each stage alone over the same files, the pipeline's time and CPU, the share of
each stage in the CPU time, and the time of a second scan of the unchanged folder.

  --library DIR   index into the library of the data folder DIR, checked first as at start-up
                  and kept (without it, a temporary library removed at the end)
  --quick         the tiny test stand-in models and the pipeline pass only (no stage alone, no
                  CPU shares): checks what a large real folder stores in minutes
  --cold          evicts FOLDER's files from the page cache (posix_fadvise DONTNEED, after
                  fdatasync) before each timed part, so every part reads them from the disk;
                  with --rescan-only the library's files are evicted too
  --rescan-only   only the rescan of the unchanged FOLDER in this fresh process, into the
                  library of --library DIR that an earlier run filled from FOLDER (give the same
                  --quick as that run: the models must be the same)
)";

// The defaults describe a full run: a temporary library, the costly models and no eviction. When
// parse_options returns a value, `folder` is not empty, and `library_dir` is set whenever
// `rescan_only` is, so main relies on both without checking again.
struct Options {
  fs::path folder;
  std::optional<fs::path> library_dir;
  bool quick = false;
  bool cold = false;
  bool rescan_only = false;
};

// The options, or nothing after printing why (or the help) to `out`; `status` is the exit code.
std::optional<Options> parse_options(int argc, char** argv, int* status) {
  // The exit code is set to 2 before the loop, so the error returns below need not touch it; only
  // the help changes it to 0. It also stays 2 on success, so it means something only when nothing
  // is returned.
  Options o;
  *status = 2;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::fputs(kUsage, stdout);
      *status = 0;
      return std::nullopt;
    } else if (arg == "--library" && i + 1 < argc) {
      // `++i` steps past the value, so the loop does not take it for the folder. When --library is
      // the last argument, the `i + 1 < argc` test fails and, as the argument starts with "--", it
      // ends in the error branch.
      o.library_dir = fs::absolute(argv[++i]);
    } else if (arg == "--quick") {
      o.quick = true;
    } else if (arg == "--cold") {
      o.cold = true;
    } else if (arg == "--rescan-only") {
      o.rescan_only = true;
    } else if (!arg.starts_with("--") && o.folder.empty()) {
      // Only the first bare argument becomes the folder. With a second one `folder` is no longer
      // empty, so it falls through to the error below.
      o.folder = fs::absolute(argv[i]);
    } else {
      std::fprintf(stderr, "unknown or incomplete option: %s\n\n%s", argv[i], kUsage);
      return std::nullopt;
    }
  }
  // Checked after the loop because the options may come in any order: --rescan-only may stand
  // before the --library it needs.
  if (o.folder.empty() || (o.rescan_only && !o.library_dir)) {
    std::fputs(kUsage, stderr);
    return std::nullopt;
  }
  return o;
}

double seconds_since(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

double cpu_clock(clockid_t clock) { return bench::clock_seconds(clock); }

// Drops the cached pages of every regular file under the given paths (each a file or a folder),
// written back first so that freshly written files can be dropped too. Only pages no process
// maps are dropped; the file system's own metadata caches stay (dropping those needs root).
void evict(const std::vector<fs::path>& roots) {
  auto drop = [](const fs::path& file) {
    // O_NOFOLLOW makes the open fail on a symbolic link, so a file outside the given roots is not
    // evicted through one. A file that cannot be opened is passed over, since eviction is best
    // effort; resident_share shows how well it worked.
    UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return;
    (void)::fdatasync(fd.get());
    (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
  };
  for (const fs::path& root : roots) {
    std::error_code ec;
    // symlink_status looks at the path itself rather than a link's target, so only a root that is
    // itself a regular file is dropped directly; anything else goes to the directory walk.
    if (fs::is_regular_file(fs::symlink_status(root, ec))) {
      drop(root);
      continue;
    }
    // The error_code overloads keep a missing or unreadable root from throwing: the loop just
    // ends. An error from the type checks in the body does not end the walk, because increment
    // sets `ec` anew before the condition reads it.
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::end(it);
         it.increment(ec)) {
      // is_regular_file follows links, so the is_symlink test is what leaves out links to regular
      // files.
      if (it->is_regular_file(ec) && !it->is_symlink(ec)) drop(it->path());
    }
  }
}

// The share of the files' pages in the page cache (mincore over a read-only mapping of each).
double resident_share(const std::vector<index::ScanEntry>& entries) {
  const long page = ::sysconf(_SC_PAGESIZE);
  uint64_t pages = 0, resident = 0;
  std::vector<unsigned char> map;
  for (const index::ScanEntry& e : entries) {
    UniqueFd fd(::open(e.path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    // An empty file has no pages, and mmap rejects a length of zero.
    if (!fd || ::fstat(fd.get(), &st) != 0 || st.st_size == 0) continue;
    const size_t length = static_cast<size_t>(st.st_size);
    // Mapping a file does not read its pages in, so measuring does not change what is measured.
    void* at = ::mmap(nullptr, length, PROT_READ, MAP_SHARED, fd.get(), 0);
    if (at == MAP_FAILED) continue;
    // mincore writes one byte per page, a partly filled last page included, so the count is
    // rounded up: 10,000 bytes on 4,096-byte pages need 3 entries.
    map.resize((length + page - 1) / page);
    if (::mincore(at, length, map.data()) == 0) {
      pages += map.size();
      // Only the lowest bit of each byte tells whether the page is resident; the others are
      // reserved, so they are masked off.
      for (unsigned char m : map) resident += m & 1;
    }
    ::munmap(at, length);
  }
  // With no pages counted, for an empty list or one where no file could be mapped, the share is 0
  // rather than a division by zero.
  return pages == 0 ? 0.0 : static_cast<double>(resident) / static_cast<double>(pages);
}

using bench::Spent;

// Thread CPU seconds summed over the threads of a parallel stage.
class CpuTally {
 public:
  // Runs `f` on the calling thread, adds the CPU time that thread spent to the tally and passes on
  // what `f` returned. Work that `f` hands to other threads is not counted. Several threads may
  // call this at once on one tally.
  template <typename F>
  auto time(F&& f) {
    const double start = cpu_clock(CLOCK_THREAD_CPUTIME_ID);
    // The time is added in a destructor, so it is counted after `f` has finished, whatever `f`
    // returns and even if it throws.
    struct Add {
      CpuTally& tally;
      double start;
      ~Add() {
        // Whole nanoseconds let the sum live in an integer atomic. Relaxed order is enough because
        // the additions only have to be atomic; main reads the sum after the parallel loop has
        // returned.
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

// Prints one line per row of `sql`, whose first column must be the label and whose second the
// count. If the statement cannot be prepared, nothing is printed, not even the title.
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

// check_library_at_start needs a sink for its events; this one drops them and reports success.
class NoEvents : public EventSink {
 public:
  Result<void> emit(std::string_view, std::string) override { return {}; }
};

// mkdtemp replaces the X's in place, hence the writable string rather than a literal. Returns an
// empty string when the folder cannot be made; otherwise the caller has to remove the folder.
std::string fresh_temp_dir() {
  std::string pattern = (fs::temp_directory_path() / "lumetra-bench-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) return {};
  return pattern;
}

// What the library holds of the folder: per kind, the files stored as indexed, their chunks, the
// chunks with text and the characters of that text.
void print_stored(index::SearchIndex& library) {
  library.on_library([&](index::db::Database& conn) {
    // The join yields one row per chunk, so files are counted with DISTINCT, and LEFT JOIN keeps
    // files that have no chunks. One file with 3 chunks and one with none give 4 rows, counted as
    // 2 files and 3 chunks. The sum of the text lengths is NULL when a kind has no text at all,
    // which COALESCE turns into 0.
    auto st = conn.prepare(
        "SELECT f.kind, COUNT(DISTINCT f.id), COUNT(c.id), "
        "COALESCE(SUM(c.text IS NOT NULL AND c.text <> ''), 0), COALESCE(SUM(LENGTH(c.text)), 0) "
        "FROM files f LEFT JOIN chunks c ON c.file_id = f.id WHERE f.failed = 0 "
        "GROUP BY f.kind ORDER BY f.kind");
    if (!st) return;
    std::printf("stored by kind:                files   chunks  with text  text chars\n");
    while (*st->step()) {
      std::printf(
          "  %-26s %8lld %8lld %10lld %11lld\n", std::string(st->column_text(0)).c_str(),
          static_cast<long long>(st->column_int64(1)), static_cast<long long>(st->column_int64(2)),
          static_cast<long long>(st->column_int64(3)), static_cast<long long>(st->column_int64(4)));
    }
  });
}

}  // namespace

// Sets up the models, the library and the file list, then takes one of two paths. With
// --rescan-only it times a single scan and returns. Otherwise it times each stage alone (unless
// --quick), then the whole pipeline on the real library, prints the comparison, and scans again.
// The stages come first and write only to the scratch folder, so the pipeline does not find their
// results in its library.
int main(int argc, char** argv) {
  int status = 0;
  const std::optional<Options> options = parse_options(argc, argv, &status);
  if (!options) return status;
  const fs::path& folder_path = options->folder;
  const std::optional<fs::path>& library_dir = options->library_dir;
  const bool quick = options->quick, cold = options->cold;
  const std::string temp = fresh_temp_dir();
  if (temp.empty()) return 1;
  // The stand-in models live in a temporary data folder, never in DIR.
  const fs::path models_root = temp;
  // With --library only the library and what belongs to its data folder are in DIR. Without it,
  // the library shares the temporary folder with the models and is removed with it at the end.
  const fs::path data = library_dir.value_or(models_root);

  std::ifstream in(test::stand_in_model("stand_in_tokenizer.json"), std::ios::binary);
  const std::string tokenizer(std::istreambuf_iterator<char>(in), {});
  const fs::path costly = LUMETRA_BENCH_MODELS_DIR;
  auto runtime = std::make_shared<runtime::ModelRuntime>(
      quick
          ? test::install_stand_in_variant(models_root, settings::ModelVariant::kCompact, tokenizer)
          : test::install_stand_in_variant(models_root, settings::ModelVariant::kCompact, tokenizer,
                                           (costly / "text_costly.onnx").string(),
                                           (costly / "vision_costly.onnx").string()));
  // The same count goes to the model runtime, to the arena that runs the stages and scans, and to
  // the division that spreads the stages' CPU time over the cores, so the figures can be compared.
  const unsigned threads = usable_cores();
  runtime->set_threads(threads);
  pdf::load_engine({LUMETRA_RESOURCE_DIR});
  video::locate_ffmpeg(video::ffmpeg_dirs(data));

  settings::LibraryFolder folder;
  // The id is the same on every run, so a --rescan-only run names the folder as the run that
  // filled the library did.
  folder.id = "bench";
  folder.path = folder_path;
  settings::Settings settings;
  settings.folders = {folder};
  const auto open_start = Clock::now();
  auto opened = index::SearchIndex::open(data, settings);
  if (!opened) {
    std::fprintf(stderr, "cannot open the library: %s\n", opened.error().message().c_str());
    return 1;
  }
  std::shared_ptr<index::SearchIndex> library = std::move(*opened);
  // Only a library in a given DIR can hold earlier content, so only that one is checked. A damaged
  // one stops the run before anything is timed.
  if (library_dir) {
    backup::BackupState backup;
    NoEvents events;
    index::check_library_at_start(*library, backup, events);
    if (library->problem() != index::IndexProblem::kNone) {
      std::fprintf(stderr, "the library in %s is damaged or unavailable\n", data.c_str());
      return 1;
    }
  }
  // Covers the opening and, with --library, the check as well; it is printed only by
  // --rescan-only.
  const double open_seconds = seconds_since(open_start);

  // Every parallel stage and both scans run inside this arena, which limits them to `threads`
  // threads.
  tbb::task_arena arena(static_cast<int>(threads));
  // This list serves the stages run alone and the printed totals. The scans are given the folder,
  // not the list.
  const index::scan::WalkResult walk = index::scan::walk_folder(folder_path, {});
  // A copy that can be changed, because fill_hashes works on the entries in place.
  std::vector<index::ScanEntry> entries = walk.entries;
  size_t photos = 0;
  for (const index::ScanEntry& e : entries) photos += e.kind == index::FileKind::kImage ? 1 : 0;
  std::printf(
      "folder %s: %zu files of a known kind (%zu photos), %zu skipped while walking, "
      "%u threads, ffmpeg %s, %s models%s\n",
      folder_path.c_str(), entries.size(), photos, walk.skips.size(), threads,
      video::ffmpeg_ready() ? video::ffmpeg_path()->c_str() : "not found",
      quick ? "tiny stand-in" : "costly stand-in", cold ? ", cold cache" : "");

  // Before each timed part with --cold: the folder's files leave the page cache.
  bool eviction_reported = false;
  // Does nothing without --cold. `also` names paths to evict besides the folder, such as the
  // library's data folder before a rescan. It has to be called right before each timed part, as
  // the part before it has read the files back into the cache.
  auto make_cold = [&](const std::vector<fs::path>& also) {
    if (!cold) return;
    std::vector<fs::path> roots{folder_path};
    roots.insert(roots.end(), also.begin(), also.end());
    evict(roots);
    // Measured after the first eviction only. The share covers the files that the walk listed, not
    // the paths in `also`.
    if (!eviction_reported) {
      eviction_reported = true;
      std::printf("cold cache: %.1f%% of the folder's pages still cached after eviction\n",
                  100.0 * resident_share(entries));
    }
  };

  // Runs one whole scan in the arena and returns its wall and CPU time. Each call builds a new job
  // whose counts start at 0, so `added` and `failed` are overwritten, not added to, and the same
  // variables can serve the second scan.
  auto run_scan = [&](uint64_t* added, uint64_t* failed) {
    index::IndexJob job{settings,
                        models_root,
                        library,
                        runtime,
                        [](index::IndexProgress) {},
                        nullptr,
                        0,
                        0,
                        index::loaded_engines()};
    Result<index::IndexPhase> phase;
    const Spent spent = bench::measure_spent(
        [&] { arena.execute([&] { phase = index::scan::scan_folder(job, folder); }); });
    // A scan that ends with an error is reported, but its time and counts are still returned, so
    // the figures after such a line may cover only part of the folder.
    if (!phase) std::printf("scan ended with: %s\n", phase.error().message().c_str());
    *added = job.added;
    *failed = job.failed;
    return spent;
  };

  if (options->rescan_only) {
    // The unchanged rescan in a fresh process: nothing of the folder or the library is in this
    // process's memory beyond what opening the library loaded.
    make_cold({data});
    uint64_t added = 0, failed = 0;
    const Spent rescan = run_scan(&added, &failed);
    std::printf("library opened and checked in %.3f s\n", open_seconds);
    std::printf(
        "rescan of the unchanged folder in a fresh process: %.3f s, %.2f CPU-s "
        "(%llu extracted)\n",
        rescan.wall, rescan.cpu, static_cast<unsigned long long>(added + failed));
    library.reset();
    std::error_code ec;
    // Only the temporary folder with the models goes; the library is in DIR, which --rescan-only
    // requires, and stays.
    fs::remove_all(temp, ec);
    return 0;
  }

  // Filled from the same settings that the scans receive, so extraction alone reads text and sizes
  // pictures by the same choices.
  index::ExtractContext context;
  context.read_text = settings.read_text_in_images;
  context.image_token_budget = embed::image_prep::token_budget(settings.image_detail);
  context.engines = index::loaded_engines();
  // Thumbnails and the scratch library go below the temporary folder, so the final removal takes
  // them too.
  const fs::path scratch = fs::path(temp) / "scratch";
  const fs::path thumbs = scratch / "thumbs";
  fs::create_directories(thumbs);

  // Stages alone over the same files, each as parallel as in the pipeline: fingerprints and
  // extraction over the whole list on the pool, embedding one file at a time on the model's
  // threads.
  Spent hashing, extraction, embedding, database;
  // Filled by the step-by-step pass below, each summed over the arena's threads. They stay at 0
  // with --quick, when the shares are not printed.
  CpuTally decode, text, thumbnail, prepare;
  std::shared_ptr<index::SearchIndex> scratch_library;
  if (!quick) {
    make_cold({});
    hashing = bench::measure_spent(
        [&] { arena.execute([&] { index::fingerprint::fill_hashes(std::span(entries)); }); });

    make_cold({});
    extraction = bench::measure_spent([&] {
      arena.execute([&] {
        // The extracted files are dropped, as only the time matters here; the thumbnails do get
        // written, so their cost is included.
        tbb::parallel_for(size_t{0}, entries.size(), [&](size_t i) {
          (void)index::extract_file(entries[i], context,
                                    index::thumb_path(thumbs, entries[i].path));
        });
      });
    });

    // Where extraction's CPU goes: the steps of a picture's extraction one by one; PDFs and
    // videos count as decoding.
    make_cold({});
    // This pass repeats the work of extraction to split up its CPU time. Its tallies feed only the
    // printed shares; the floor uses `extraction` from the pass above.
    arena.execute([&] {
      tbb::parallel_for(size_t{0}, entries.size(), [&](size_t i) {
        const index::ScanEntry& entry = entries[i];
        if (entry.kind != index::FileKind::kImage) {
          decode.time([&] {
            return index::extract_file(entry, context, index::thumb_path(thumbs, entry.path));
          });
          return;
        }
        // Camera photos are not read for text. The answer is needed before decoding, because it
        // also enters the least size the picture is decoded at.
        const bool read_text = context.read_text && !ocr::is_camera_photo(entry.path);
        imaging::DecodeOptions decode_options;
        // Given the stored size of the picture, this tells the decoder the least size that the
        // later steps can work with.
        decode_options.least_size = [&](imaging::Size stored) {
          return index::least_decode_size(stored, context.image_token_budget, read_text);
        };
        auto decoded =
            decode.time([&] { return imaging::decode_file(entry.path, decode_options); });
        // The time of a failed decode stays in the tally, and the steps that need the picture are
        // left out.
        if (!decoded) return;
        if (read_text) text.time([&] { return ocr::recognize_text(decoded->image); });
        thumbnail.time([&] {
          return index::write_thumbnail(decoded->image, index::thumb_path(thumbs, entry.path));
        });
        // Counted apart from extraction's other steps because it is added to the embedding share
        // at the end.
        prepare.time([&] {
          return embed::image_prep::prepare_image(decoded->image, context.image_token_budget);
        });
      });
    });

    // Embedding alone, and the database writes of its rows into a scratch library. The
    // extraction that feeds it is outside the timing, so the cache does not matter here.
    const fs::path scratch_root = scratch / "library";
    // A library of its own keeps these rows out of the one that the pipeline is about to fill.
    auto scratch_opened = index::SearchIndex::open(scratch_root, settings);
    if (!scratch_opened) return 1;
    scratch_library = std::move(*scratch_opened);
    const runtime::FolderModelContext model_context{models_root, settings.model_variant,
                                                    settings.image_detail};
    // Done before the loop, so what it costs to get the model ready is not counted as embedding.
    if (auto ready = runtime->ensure_ready(model_context); !ready) {
      std::fprintf(stderr, "model: %s\n", ready.error().message().c_str());
      return 1;
    }
    // Works in groups of at most `threads` files, so that no more than that many extracted files
    // are held at once. With 10 files and 4 threads the groups are [0, 4), [4, 8) and [8, 10).
    for (size_t begin = 0; begin < entries.size(); begin += threads) {
      const size_t end = std::min(entries.size(), begin + threads);
      std::vector<index::ExtractedFile> files(end - begin);
      arena.execute([&] {
        tbb::parallel_for(begin, end, [&](size_t i) {
          // Each task writes only its own slot, so the vector needs no lock; `i - begin` turns the
          // place in the list into the place in the group.
          files[i - begin] =
              index::extract_file(entries[i], context, index::thumb_path(thumbs, entries[i].path));
        });
      });
      for (index::ExtractedFile& file : files) {
        Result<std::optional<index::FileToWrite>> made;
        // Timed file by file and summed, which leaves the extraction between the groups out.
        // `file` is moved from and must not be used afterwards.
        const Spent e = bench::measure_spent([&] {
          made = index::embed_file(*runtime, model_context, *scratch_library, folder.id,
                                   std::move(file));
        });
        embedding.wall += e.wall;
        embedding.cpu += e.cpu;
        // Nothing is written when embedding failed or gave no row, though its time has already
        // been counted.
        if (!made || !*made) continue;
        const Spent d = bench::measure_spent([&] {
          (void)scratch_library->write_indexed_file((*made)->row, std::move((*made)->chunks));
        });
        database.wall += d.wall;
        database.cpu += d.cpu;
      }
    }
  }

  make_cold({});
  uint64_t added = 0, failed = 0;
  const Spent first = run_scan(&added, &failed);
  const uint64_t processed = added + failed;

  print_counts(*library, "indexed by kind:",
               "SELECT kind, COUNT(*) FROM files WHERE failed = 0 GROUP BY kind ORDER BY kind");
  print_stored(*library);
  print_counts(*library, "failed by reason:",
               "SELECT fail_reason, COUNT(*) FROM files WHERE failed = 1 GROUP BY 1 ORDER BY 1");
  print_counts(*library,
               "skipped by reason:", "SELECT reason, COUNT(*) FROM skipped GROUP BY 1 ORDER BY 1");
  // The reused files are those listed but neither added nor failed. The list comes from the
  // earlier walk, so the scan may have processed more files than it holds; std::min then gives 0
  // instead of an unsigned wrap: 10 listed and 12 processed print 0.
  std::printf("extracted and stored: %llu added, %llu failed, %llu reused\n",
              static_cast<unsigned long long>(added), static_cast<unsigned long long>(failed),
              static_cast<unsigned long long>(entries.size() -
                                              std::min<size_t>(entries.size(), processed)));

  // At least 1, so the figures per file do not divide by zero in an empty folder.
  const double n = static_cast<double>(std::max<size_t>(entries.size(), 1));
  // Cores are CPU time over wall time: 8 CPU-s in 2 s print as 4.0 cores.
  auto alone = [&](const char* name, const Spent& s) {
    std::printf("alone: %-10s %7.2f s  %7.1f files/s  %6.2f CPU-s  %4.1f cores\n", name, s.wall,
                n / s.wall, s.cpu, s.cpu / s.wall);
  };
  if (!quick) {
    alone("hashing", hashing);
    alone("extraction", extraction);
    alone("embedding", embedding);
  }
  std::printf(
      "pipeline: %.2f s, %.1f files/s, %.2f CPU-s per file (%.2f per photo of %zu), "
      "%.1f cores on average\n",
      first.wall, n / first.wall, first.cpu / n,
      photos == 0 ? 0.0 : first.cpu / static_cast<double>(photos), photos, first.cpu / first.wall);
  if (!quick) {
    // The pipeline can be no faster than its slowest stage, nor than the stages' work spread
    // over every core: when stages share the cores, the second bound is the higher one.
    const double slowest = std::max({hashing.wall, extraction.wall, embedding.wall});
    // The database writes count here but not in `slowest`, which compares hashing, extraction and
    // embedding only.
    const double stages_cpu = hashing.cpu + extraction.cpu + embedding.cpu + database.cpu;
    const double spread = stages_cpu / threads;
    // For example, a slowest stage of 10 s and 120 CPU-s on 8 cores give a spread of 15 s, so the
    // floor is 15 s; a pipeline that took 16 s then prints 0.94.
    const double floor = std::max(slowest, spread);
    std::printf(
        "pipeline floor: %.2f s, the larger of the slowest stage alone (%.2f s) and the stages' "
        "%.2f CPU-s over %u cores (%.2f s)\n",
        floor, slowest, stages_cpu, threads, spread);
    std::printf("pipeline / floor: %.2f (goal >= 0.9)\n", floor / first.wall);

    // The model's share includes making the encoder's input.
    const std::pair<const char*, double> shares[] = {
        {"decode", decode.seconds()}, {"thumbnail", thumbnail.seconds()},
        {"text", text.seconds()},     {"embedding", embedding.cpu + prepare.seconds()},
        {"hashing", hashing.cpu},     {"database", database.cpu}};
    // Not the same sum as `stages_cpu`: extraction is represented by its separately timed steps,
    // so the shares add up to 100% of this total.
    double total = 0;
    for (const auto& [name, cpu] : shares) total += cpu;
    std::printf("share of the CPU time of the stages (%.2f CPU-s):", total);
    for (const auto& [name, cpu] : shares) {
      std::printf(" %s %.1f%%", name, total > 0 ? 100.0 * cpu / total : 0.0);
    }
    std::printf("\n");
  }

  make_cold({});
  // The same library and runtime serve again in this process, unlike --rescan-only, which starts
  // fresh. The counts now hold this scan's files alone.
  const Spent second = run_scan(&added, &failed);
  std::printf("second scan of the unchanged folder: %.3f s, %.2f CPU-s (%llu extracted)\n",
              second.wall, second.cpu, static_cast<unsigned long long>(added + failed));

  // Both libraries are let go before the folder is deleted, since the scratch one, and without
  // --library the main one too, keep their files in it. Errors of the removal are ignored.
  library.reset();
  scratch_library.reset();
  std::error_code ec;
  fs::remove_all(temp, ec);
  return 0;
}
