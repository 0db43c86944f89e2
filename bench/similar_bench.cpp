// The similar-shot scan with and without the pairs a previous scan kept, over generated libraries
// of 10,000 and 100,000 photos (or the sizes given as arguments): random 256-value unit vectors
// quantised as the store does, one in 50 followed by a near-duplicate (about 0.99 similar), each
// the single visual entry of a photo row written as storing writes it. Each repetition times, in
// turn, a full scan (nothing kept: every pair compared), a second scan with nothing changed, and a
// scan after 1 % more photos were added (a fifth of them near-duplicates of earlier photos), and
// checks every scan's groups against those of a full scan of the same photos, made before any
// timing. The closing lines give the medians (wall and process CPU time) and the two ratios to
// the full scan's median.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

struct Medians {
  double seconds = 0;
  double cpu_seconds = 0;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

Medians medians_of(const std::vector<Scan>& scans) {
  std::vector<double> wall;
  std::vector<double> cpu;
  for (const Scan& s : scans) {
    wall.push_back(s.seconds);
    cpu.push_back(s.cpu_seconds);
  }
  return {median(wall), median(cpu)};
}

struct SizeResult {
  size_t photos = 0;
  Medians full, same, added;
  uint64_t full_pairs = 0, same_pairs = 0, added_pairs = 0;
  size_t groups = 0;
};

void check(const Scan& got, const Groups& expected, const char* what) {
  if (got.groups != expected) {
    std::fprintf(stderr, "%s: the groups differ from a full scan's (%zu against %zu)\n", what,
                 got.groups.size(), expected.size());
    std::exit(1);
  }
}

SizeResult time_size(const fs::path& root, size_t n, size_t repetitions) {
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
  std::vector<float> previous;
  std::vector<std::vector<float>> some;
  for (size_t k = 0; k < n; ++k) {
    std::vector<float> v = k % 50 == 1 ? near(previous, rng) : unit_vector(rng, kDim);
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
    extra_vectors.push_back(k % 5 == 0 && k / 5 < some.size() ? near(some[k / 5], rng)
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

  std::printf("%zu photos (+%zu), %zu repetitions: the reference groups...\n", n, extra,
              repetitions);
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
  SizeResult result;
  result.photos = n;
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
  size_t repetitions = 5;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--repetitions" && i + 1 < argc) {
      repetitions = std::max<size_t>(1, std::strtoull(argv[++i], nullptr, 10));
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
    results.push_back(time_size(root, n, repetitions));
    fs::remove_all(root);
  }

  std::printf("\nmedians of %zu repetitions (wall s / process CPU s; pairs compared)\n",
              repetitions);
  for (const SizeResult& r : results) {
    std::printf("%zu photos, %zu groups:\n", r.photos, r.groups);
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
