// The similar-shot scan with and without the pairs a previous scan kept, over generated libraries
// of 10,000 and 100,000 photos (or the sizes given as arguments), each photo the single visual
// entry of a photo row written as storing writes it. Random mode: random 256-value unit vectors
// quantised as the store does, one in 50 followed by a near-duplicate (about 0.99 similar). Dense
// mode (--dense): one burst, every photo a near-duplicate of one picture, so that every pair is
// close. Each repetition first times the two stages of a scan on the photos copied out of the
// store: the pair search (similar_pairs) and the clustering of its pairs (cluster_similar, which
// orders them as it goes), each with the peak memory it reached. Then, unless --stages-only, it
// times in turn a full scan (nothing kept: every pair compared), a second scan with nothing
// changed, and a scan after 1 % more photos were added (a fifth of them near-duplicates of earlier
// photos; in dense mode all of them), and checks every scan's groups against those of a full scan
// of the same photos, made before any timing. The closing lines give the medians (wall and process
// CPU time) and the ratios: clustering to pair search, and the two scans to the full scan.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "bench/cpu_time.h"
#include "bench/unit_vector.h"
#include "library/db_files.h"
#include "library/db_similar.h"
#include "library/search_index.h"
#include "library/similar_images.h"

namespace lumetra::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kDim = 256;

void must(const Result<void>& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s: %s\n", what, r.error().message().c_str());
    std::exit(1);
  }
}

// The groups as sorted paths with the copies flag, sorted: what two scans must agree on.
using Groups = std::vector<std::pair<std::vector<std::string>, bool>>;

struct Scan {
  Groups groups;
  double seconds = 0;
  double cpu_seconds = 0;
  uint64_t compared = 0;  // the pairs the scan compared
};

Scan scan(index::SearchIndex& index) {
  Scan out;
  index::duplicates::SimilarScan how;
  how.progress = [&](uint64_t, uint64_t total) { out.compared = total; };
  const double cpu = process_cpu_seconds();
  const Clock::time_point start = Clock::now();
  Result<std::vector<index::DuplicateGroup>> groups = index::duplicates::find_similar(index, how);
  out.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  out.cpu_seconds = process_cpu_seconds() - cpu;
  if (!groups) {
    std::fprintf(stderr, "find_similar: %s\n", groups.error().message().c_str());
    std::exit(1);
  }
  for (const index::DuplicateGroup& g : *groups) {
    std::vector<std::string> paths;
    for (const index::FileRecord& f : g.files) paths.push_back(f.path);
    std::sort(paths.begin(), paths.end());
    out.groups.emplace_back(std::move(paths), g.copies);
  }
  std::sort(out.groups.begin(), out.groups.end());
  return out;
}

void forget(index::SearchIndex& index) {
  must(index.on_library(index::db::forget_similar_pairs), "forgetting the kept pairs");
}

std::vector<float> near(const std::vector<float>& v, std::mt19937_64& rng) {
  std::normal_distribution<float> noise(0.0f, 0.006f);
  std::vector<float> out = v;
  float sum = 0;
  for (float& x : out) {
    x += noise(rng);
    sum += x * x;
  }
  for (float& x : out) x /= std::sqrt(sum);
  return out;
}

index::db::FileRowValues photo_row(const std::string& name, size_t k) {
  index::db::FileRowValues row;
  row.folder_id = "f";
  row.path = "/bench/" + name;
  row.name = name;
  row.kind = "image";
  row.size = 1000 + k % 7;
  row.width = 4000;
  row.height = 3000;
  row.model = "compact";
  row.detail = "standard";
  return row;
}

// The peak resident memory since the last reset_peak_memory, in MiB (VmHWM).
double peak_memory_mib() {
  std::ifstream status("/proc/self/status");
  std::string word;
  while (status >> word) {
    if (word == "VmHWM:") {
      double kib = 0;
      status >> kib;
      return kib / 1024.0;
    }
  }
  return 0;
}

void reset_peak_memory() { std::ofstream("/proc/self/clear_refs") << "5"; }

struct Medians {
  double seconds = 0;
  double cpu_seconds = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// Scan and Timed runs alike.
template <typename Run>
Medians medians_of(const std::vector<Run>& runs) {
  std::vector<double> wall;
  std::vector<double> cpu;
  for (const Run& run : runs) {
    wall.push_back(run.seconds);
    cpu.push_back(run.cpu_seconds);
  }
  return {median(wall), median(cpu)};
}

struct SizeResult {
  size_t photos = 0;
  Medians full, same, added;
  uint64_t full_pairs = 0, same_pairs = 0, added_pairs = 0;
  size_t groups = 0;
  bool scans = false;
  // The stages, on the photos copied out of the store.
  Medians search, clustering;
  double search_mib = 0, clustering_mib = 0;
  uint64_t pairs = 0;
  size_t clusters = 0;
};

struct Options {
  size_t repetitions = 5;
  bool dense = false;
  bool stages_only = false;
};

struct Timed {
  double seconds = 0;
  double cpu_seconds = 0;
  double mib = 0;
};

template <typename F>
Timed timed(F&& f) {
  reset_peak_memory();
  const double cpu = process_cpu_seconds();
  const Clock::time_point start = Clock::now();
  f();
  Timed t;
  t.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  t.cpu_seconds = process_cpu_seconds() - cpu;
  t.mib = peak_memory_mib();
  return t;
}

// Times the pair search and the clustering of its pairs, `repetitions` times each.
void time_stages(index::SearchIndex& index, size_t repetitions, SizeResult& result) {
  const index::duplicates::Candidates c =
      index.read_chunk_vectors(index::duplicates::copy_candidates);
  std::vector<Timed> search, clustering;
  std::vector<index::duplicates::Cluster> first;
  for (size_t r = 0; r < repetitions; ++r) {
    std::vector<index::duplicates::SimilarPair> pairs;
    search.push_back(timed(
        [&] { pairs = index::duplicates::similar_pairs(c, index::duplicates::kSimilarPairMin); }));
    result.pairs = pairs.size();
    std::vector<index::duplicates::Cluster> clusters;
    clustering.push_back(timed(
        [&] { clusters = *index::duplicates::cluster_similar(c.size(), std::move(pairs), {}); }));
    if (r == 0) first = clusters;
    if (clusters != first) {
      std::fprintf(stderr, "the clusters of two runs differ\n");
      std::exit(1);
    }
    std::printf("  stages %zu: pair search %.3f s (%.0f MiB), clustering %.3f s (%.0f MiB)\n",
                r + 1, search.back().seconds, search.back().mib, clustering.back().seconds,
                clustering.back().mib);
    std::fflush(stdout);
  }
  result.search = medians_of(search);
  result.clustering = medians_of(clustering);
  std::vector<double> mib;
  for (const Timed& t : search) mib.push_back(t.mib);
  result.search_mib = median(mib);
  mib.clear();
  for (const Timed& t : clustering) mib.push_back(t.mib);
  result.clustering_mib = median(mib);
  result.clusters = first.size();
}

void check(const Scan& got, const Groups& expected, const char* what) {
  if (got.groups != expected) {
    std::fprintf(stderr, "%s: the groups differ from a full scan's (%zu against %zu)\n", what,
                 got.groups.size(), expected.size());
    std::exit(1);
  }
}

SizeResult time_size(const fs::path& root, size_t n, const Options& options) {
  const size_t repetitions = options.repetitions;
  auto opened = index::SearchIndex::open(root / "data", settings::Settings{});
  if (!opened) {
    std::fprintf(stderr, "opening the library: %s\n", opened.error().message().c_str());
    std::exit(1);
  }
  index::SearchIndex& index = **opened;
  // The 1 % added: a fifth of them near-duplicates of earlier photos, the rest unrelated.
  const size_t extra = std::max<size_t>(1, n / 100);
  const size_t near_every = std::max<size_t>(1, n / (extra / 5 + 1));
  std::mt19937_64 rng(n);
  const std::vector<float> burst = unit_vector(rng, kDim);
  std::vector<float> previous;
  std::vector<std::vector<float>> some;
  for (size_t k = 0; k < n; ++k) {
    std::vector<float> v = options.dense ? near(burst, rng)
                           : k % 50 == 1 ? near(previous, rng)
                                         : unit_vector(rng, kDim);
    const index::db::FileRowValues row = photo_row("p" + std::to_string(k) + ".jpg", k);
    const std::vector<index::db::ChunkValues> chunks = {
        {index::store::quantize(v), std::nullopt, {}, {}}};
    must(index.on_library([&](index::db::Database& conn) -> Result<void> {
      LM_TRY(index::db::write_file(conn, row, chunks));
      return {};
    }),
         "writing a photo");
    if (k % near_every == 0) some.push_back(v);
    previous = std::move(v);
  }
  must(index.reload_vector_stores(), "loading the vectors");

  std::vector<index::db::FileRowValues> extra_rows;
  std::vector<std::vector<float>> extra_vectors;
  std::vector<std::string> extra_paths;
  for (size_t k = 0; k < extra; ++k) {
    extra_rows.push_back(photo_row("new" + std::to_string(k) + ".jpg", k));
    extra_paths.push_back(extra_rows.back().path);
    extra_vectors.push_back(options.dense                       ? near(burst, rng)
                            : k % 5 == 0 && k / 5 < some.size() ? near(some[k / 5], rng)
                                                                : unit_vector(rng, kDim));
  }
  const auto add_extra = [&] {
    for (size_t k = 0; k < extra; ++k) {
      must(index.write_indexed_file(
               extra_rows[k], {{index::store::quantize(extra_vectors[k]), std::nullopt, {}, {}}}),
           "adding a photo");
    }
  };
  const auto remove_extra = [&] {
    must(index.remove_files_by_path(extra_paths), "removing the added photos");
  };

  SizeResult result;
  result.photos = n;
  std::printf("%zu photos (+%zu), %s, %zu repetitions: the stages...\n", n, extra,
              options.dense ? "one dense burst" : "random", repetitions);
  std::fflush(stdout);
  time_stages(index, repetitions, result);
  if (options.stages_only) return result;
  result.scans = true;
  std::printf("  the reference groups...\n");
  std::fflush(stdout);
  forget(index);
  const Groups base = scan(index).groups;
  add_extra();
  forget(index);
  const Groups with_extra = scan(index).groups;
  remove_extra();

  std::vector<Scan> full, same, added;
  for (size_t r = 0; r < repetitions; ++r) {
    forget(index);
    full.push_back(scan(index));
    check(full.back(), base, "full scan");
    same.push_back(scan(index));
    check(same.back(), base, "second scan, nothing changed");
    add_extra();
    added.push_back(scan(index));
    check(added.back(), with_extra, "scan with 1 % new");
    remove_extra();
    std::printf("  repetition %zu: full %.3f s, nothing changed %.4f s, 1 %% new %.4f s\n", r + 1,
                full.back().seconds, same.back().seconds, added.back().seconds);
    std::fflush(stdout);
  }
  result.full = medians_of(full);
  result.same = medians_of(same);
  result.added = medians_of(added);
  result.full_pairs = full.back().compared;
  result.same_pairs = same.back().compared;
  result.added_pairs = added.back().compared;
  result.groups = base.size();
  return result;
}

}  // namespace
}  // namespace lumetra::bench

int main(int argc, char** argv) {
  using namespace lumetra::bench;
  std::vector<size_t> sizes;
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--repetitions" && i + 1 < argc) {
      options.repetitions = std::max<size_t>(1, std::strtoull(argv[++i], nullptr, 10));
    } else if (arg == "--dense") {
      options.dense = true;
    } else if (arg == "--stages-only") {
      options.stages_only = true;
    } else {
      sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    }
  }
  if (sizes.empty()) sizes = {10'000, 100'000};
  const char* tmp = std::getenv("TMPDIR");
  std::vector<SizeResult> results;
  for (size_t n : sizes) {
    std::string dir_template = std::string(tmp ? tmp : "/tmp") + "/similar_bench_XXXXXX";
    if (!mkdtemp(dir_template.data())) return 1;
    const fs::path root = dir_template;
    results.push_back(time_size(root, n, options));
    fs::remove_all(root);
  }

  std::printf("\nmedians of %zu repetitions, %s (wall s / process CPU s; peak MiB; pairs)\n",
              options.repetitions, options.dense ? "one dense burst" : "random");
  for (const SizeResult& r : results) {
    std::printf("%zu photos, %llu pairs, %zu clusters:\n", r.photos,
                static_cast<unsigned long long>(r.pairs), r.clusters);
    std::printf("  pair search        %9.4f / %9.4f  (%.0f MiB)\n", r.search.seconds,
                r.search.cpu_seconds, r.search_mib);
    std::printf("  clustering         %9.4f / %9.4f  (%.0f MiB)  ratio %.4f (goal <= 1)\n",
                r.clustering.seconds, r.clustering.cpu_seconds, r.clustering_mib,
                r.clustering.seconds / r.search.seconds);
    if (!r.scans) continue;
    std::printf("  %zu groups\n", r.groups);
    std::printf("  full scan          %9.4f / %9.4f  (%llu pairs)\n", r.full.seconds,
                r.full.cpu_seconds, static_cast<unsigned long long>(r.full_pairs));
    std::printf("  nothing changed    %9.4f / %9.4f  (%llu pairs)  ratio %.4f (goal <= 0.05)\n",
                r.same.seconds, r.same.cpu_seconds, static_cast<unsigned long long>(r.same_pairs),
                r.same.seconds / r.full.seconds);
    std::printf("  1 %% new            %9.4f / %9.4f  (%llu pairs)  ratio %.4f (goal <= 0.05)\n",
                r.added.seconds, r.added.cpu_seconds,
                static_cast<unsigned long long>(r.added_pairs), r.added.seconds / r.full.seconds);
  }
  return 0;
}
