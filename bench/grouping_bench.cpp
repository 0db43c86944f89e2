// A grouping run over generated libraries of 10,000, 50,000 and 200,000 faces (or the sizes given
// as arguments): 128-value unit vectors around a few thousand noisy identities with a long-tailed
// spread of sizes, a tenth of the faces singletons, a tenth in video tracks of five frames, the
// first fifty identities named with a few faces the user placed. The faces are stored as the
// faces passes store them and loaded by SearchIndex::set_active_face_tier(true). Each size times,
// on fresh copies of one library, a first run (every face new) and a second (nothing changed),
// step by step, and the floor of any all-pairs method run on the same store and the same scan
// pool: a dot-product scan of every pair with the kernel of EmbeddingStore::similarity. The three
// take turns, so that the machine's load reaches each alike, and the medians of the repetitions
// are compared: each step's seconds, its ratio to the pair scan, the rows the second run wrote,
// each run's peak resident memory, and the growth from the previous size. With --one-person
// every face is a new photo of one identity, nobody named: the densest graph a first index of a
// camera folder gives the clustering.
#include <malloc.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/unit_vector.h"
#include "faces/grouping_run.h"
#include "library/db_files.h"
#include "library/search_index.h"

namespace lumetra::bench {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr size_t kDim = 128;
constexpr size_t kFacesPerFile = 20;
constexpr size_t kTrackFrames = 5;
constexpr int64_t kNamedPeople = 50;
constexpr int64_t kUserFacesPerNamed = 4;
constexpr float kNoise = 0.7f;  // the length of each face's noise around its identity

const std::vector<std::string> kSteps = {"rescued names",     "load",     "scoring", "expansion",
                                         "label propagation", "trimming", "write",   "references"};

std::vector<float> noisy(const std::vector<float>& centre, std::mt19937_64& rng) {
  std::vector<float> noise = unit_vector(rng, kDim);
  std::vector<float> v(kDim);
  float sum = 0;
  for (size_t k = 0; k < kDim; ++k) {
    v[k] = centre[k] + kNoise * noise[k];
    sum += v[k] * v[k];
  }
  for (float& x : v) x /= std::sqrt(sum);
  return v;
}

void must(const Result<void>& r, const char* what) {
  if (!r) {
    std::fprintf(stderr, "%s failed: %s\n", what, r.error().message().c_str());
    std::exit(1);
  }
}

// Writes `faces` faces into the library of `index`; with `one_person`, all of one identity.
void write_library(index::SearchIndex& index, size_t faces, bool one_person, std::mt19937_64& rng) {
  const size_t identities =
      one_person ? 1 : std::min<size_t>(4000, std::max<size_t>(200, faces / 20));
  const int64_t named_people = one_person ? 0 : kNamedPeople;
  const double track_share = one_person ? 0.0 : 0.1;
  const double singleton_share = one_person ? 0.0 : 0.1;
  std::vector<std::vector<float>> centres;
  for (size_t i = 0; i < identities; ++i) centres.push_back(unit_vector(rng, kDim));
  // Long-tailed sizes: identity i is drawn with weight 1 / (i + 1)^0.8.
  std::vector<double> weights;
  for (size_t i = 0; i < identities; ++i) weights.push_back(1.0 / std::pow(i + 1.0, 0.8));
  std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
  std::uniform_real_distribution<double> chance(0, 1);

  must(index.on_library([&](index::db::Database& conn) -> Result<void> {
    index::db::Transaction tx = LM_TRY(index::db::Transaction::begin(conn));
    for (int64_t p = 1; p <= named_people; ++p) {
      LM_TRY(conn.exec(("INSERT INTO people (id, name, created_at) VALUES (" + std::to_string(p) +
                        ", 'Person " + std::to_string(p) + "', 0)")
                           .c_str()));
    }
    index::db::Statement file = LM_TRY(conn.prepare(
        "INSERT INTO files (folder_id, path, name, kind, size, modified, indexed_at, hash, model, "
        "detail) VALUES ('f', ?1, ?2, 'image', 1, 0, 0, ?3, 'compact', 'standard') RETURNING id"));
    index::db::Statement face = LM_TRY(conn.prepare(
        "INSERT INTO faces (file_id, x, y, w, h, score, quality, tier, embedding, track_id, "
        "time_ms, person_id, assigned_by, grouped) VALUES (?1, 0.1, 0.1, 0.2, 0.2, 0.9, ?2, "
        "'compact', ?3, ?4, ?5, ?6, ?7, 0)"));
    int64_t file_id = 0;
    int64_t track = 0;
    size_t frames_left = 0;
    size_t track_identity = 0;
    std::map<int64_t, int64_t> user_faces;
    for (size_t n = 0; n < faces; ++n) {
      if (n % kFacesPerFile == 0) {
        const std::string name = "f" + std::to_string(n) + ".jpg";
        LM_TRY(file.bind(1, "/bench/" + name));
        LM_TRY(file.bind(2, name));
        LM_TRY(file.bind(3, "hash" + std::to_string(n)));
        LM_TRY(file.step());
        file_id = file.column_int64(0);
        file.reset();
      }
      std::vector<float> v;
      std::optional<int64_t> track_id;
      size_t identity = pick(rng);
      if (frames_left > 0) {
        --frames_left;
        identity = track_identity;
        track_id = track;
      } else if (chance(rng) < track_share / kTrackFrames) {
        track_identity = identity;
        track_id = ++track;
        frames_left = kTrackFrames - 1;
      }
      v = !track_id && chance(rng) < singleton_share ? unit_vector(rng, kDim)
                                                     : noisy(centres[identity], rng);
      LM_TRY(face.bind(1, file_id));
      LM_TRY(face.bind(2, chance(rng)));
      LM_TRY(face.bind_blob(3, index::store::encode_vector(index::store::quantize(v))));
      if (track_id) {
        LM_TRY(face.bind(4, *track_id));
        LM_TRY(face.bind(5, static_cast<int64_t>(kTrackFrames - frames_left) * 1000));
      } else {
        LM_TRY(face.bind_null(4));
        LM_TRY(face.bind_null(5));
      }
      const auto person = static_cast<int64_t>(identity) + 1;
      if (!track_id && person <= named_people && user_faces[person] < kUserFacesPerNamed) {
        ++user_faces[person];
        LM_TRY(face.bind(6, person));
        LM_TRY(face.bind(7, "user"));
      } else {
        LM_TRY(face.bind_null(6));
        LM_TRY(face.bind_null(7));
      }
      LM_TRY(face.run());
    }
    return tx.commit();
  }),
       "writing the library");
}

// Every pair of live rows, i < j, with the store's similarity kernel, on the scan pool; its
// seconds.
double scan_once(index::SearchIndex& index, size_t& linked) {
  const auto start = Clock::now();
  linked = index.read_face_vectors([](const index::EmbeddingStore& store) {
    const size_t rows = store.rows();
    return index::store::scan_arena().execute([&] {
      return tbb::parallel_reduce(
          tbb::blocked_range<size_t>(0, rows, 16), size_t{0},
          [&](const tbb::blocked_range<size_t>& r, size_t count) {
            for (size_t i = r.begin(); i < r.end(); ++i) {
              for (size_t j = i + 1; j < rows; ++j) count += store.similarity(i, j) >= 0.53f;
            }
            return count;
          },
          std::plus<>());
    });
  });
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// The seconds of one pair scan: the mean of as many scans as fill kMinScanSeconds, after one
// untimed scan that wakes the pool, so that at small sizes waking the threads and taking the
// lock do not stand in for the pairs' work.
constexpr double kMinScanSeconds = 1.0;

double pair_scan(index::SearchIndex& index, size_t& linked) {
  const double first = scan_once(index, linked);
  const size_t scans = static_cast<size_t>(std::clamp(kMinScanSeconds / first, 1.0, 1000.0));
  double total = 0;
  for (size_t k = 0; k < scans; ++k) total += scan_once(index, linked);
  return total / static_cast<double>(scans);
}

int64_t total_changes(index::SearchIndex& index) {
  return index.on_library([](index::db::Database& conn) -> int64_t {
    auto st = conn.prepare("SELECT total_changes()");
    return st && st->step().value_or(false) ? st->column_int64(0) : -1;
  });
}

using StepTimes = std::map<std::string, double>;

struct RunResult {
  StepTimes times;
  faces::GroupingStats stats;
  int64_t writes = 0;  // rows the run inserted, updated or deleted
  double peak_mb = 0;  // the process's peak resident memory during the run
};

// The process's peak resident memory (VmHWM) in MB; -1 when it cannot be read.
double peak_rss_mb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  }
  return -1;
}

// Lowers the peak to what the process holds now, so that the next peak is one run's own; memory
// freed by the previous run is handed back first.
void reset_peak_rss() {
  malloc_trim(0);
  std::ofstream("/proc/self/clear_refs") << "5";
}

RunResult timed_run(index::SearchIndex& index) {
  RunResult out;
  reset_peak_rss();
  auto last = Clock::now();
  faces::group::GroupingHooks hooks;
  hooks.step_done = [&](std::string_view step) {
    const auto now = Clock::now();
    out.times[std::string(step)] += std::chrono::duration<double>(now - last).count();
    last = now;
  };
  const int64_t changes = total_changes(index);
  const auto start = Clock::now();
  Result<faces::GroupingStats> stats = faces::group::run_grouping(index, 1, hooks);
  if (!stats) {
    std::fprintf(stderr, "grouping failed: %s\n", stats.error().message().c_str());
    std::exit(1);
  }
  out.times["total"] = std::chrono::duration<double>(Clock::now() - start).count();
  out.peak_mb = peak_rss_mb();
  out.stats = *stats;
  out.writes = total_changes(index) - changes;
  return out;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n == 0 ? 0.0 : n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The medians of each step over the repetitions, and of the peak memory as "peak MB".
StepTimes medians(const std::vector<RunResult>& runs) {
  std::map<std::string, std::vector<double>> all;
  for (const RunResult& r : runs) {
    for (const auto& [step, s] : r.times) all[step].push_back(s);
    all["peak MB"].push_back(r.peak_mb);
  }
  StepTimes out;
  for (auto& [step, v] : all) out[step] = median(std::move(v));
  return out;
}

struct SizeResult {
  size_t faces = 0;
  double pairs = 0;  // the median pair scan
  StepTimes first;
  StepTimes second;
  int64_t second_writes = 0;  // the largest of the repetitions
};

void print_stats(const char* label, const RunResult& r) {
  std::printf(
      "    %s: %.3f s, peak %.0f MB, assigned %llu, suggested %llu, created %llu, %lld rows "
      "written\n",
      label, r.times.at("total"), r.peak_mb, static_cast<unsigned long long>(r.stats.assigned),
      static_cast<unsigned long long>(r.stats.suggested),
      static_cast<unsigned long long>(r.stats.created), static_cast<long long>(r.writes));
}

// Times `repetitions` rounds on fresh copies of the library at `base`: a first run, a second
// run and the pair scan, in turn, so that a change in the machine's load reaches all three.
SizeResult time_size(const fs::path& base, const fs::path& work, size_t faces, size_t repetitions) {
  std::vector<RunResult> firsts;
  std::vector<RunResult> seconds;
  std::vector<double> scans;
  SizeResult r;
  r.faces = faces;
  for (size_t rep = 0; rep < repetitions; ++rep) {
    fs::remove_all(work);
    fs::copy(base, work, fs::copy_options::recursive);
    auto opened = index::SearchIndex::open(work, settings::Settings{});
    if (!opened) std::exit(1);
    index::SearchIndex& index = **opened;
    must(index.set_active_face_tier(true), "loading the face vectors");
    std::printf("  repetition %zu\n", rep + 1);
    firsts.push_back(timed_run(index));
    print_stats("first run", firsts.back());
    seconds.push_back(timed_run(index));
    print_stats("second run", seconds.back());
    r.second_writes = std::max(r.second_writes, seconds.back().writes);
    size_t linked = 0;
    scans.push_back(pair_scan(index, linked));
    std::printf("    pair scan: %.3f s (%zu pairs at 0.53 or more)\n", scans.back(), linked);
  }
  fs::remove_all(work);
  r.first = medians(firsts);
  r.second = medians(seconds);
  r.pairs = median(scans);
  return r;
}

}  // namespace
}  // namespace lumetra::bench

int main(int argc, char** argv) {
  using namespace lumetra;
  using namespace lumetra::bench;
  std::vector<size_t> sizes;
  size_t repetitions = 3;
  bool one_person = false;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--one-person") {
      one_person = true;
    } else if (std::string(argv[i]) == "--repetitions" && i + 1 < argc) {
      repetitions = std::max<size_t>(1, std::strtoull(argv[++i], nullptr, 10));
    } else {
      sizes.push_back(std::strtoull(argv[i], nullptr, 10));
    }
  }
  if (sizes.empty()) sizes = {10'000, 50'000, 200'000};
  const char* tmp = std::getenv("TMPDIR");
  std::vector<SizeResult> results;
  for (size_t n : sizes) {
    std::string dir_template = std::string(tmp ? tmp : "/tmp") + "/grouping_bench_XXXXXX";
    if (!mkdtemp(dir_template.data())) return 1;
    const fs::path root = dir_template;
    const fs::path base = root / "base";
    {
      auto opened = index::SearchIndex::open(base, settings::Settings{});
      if (!opened) return 1;
      index::SearchIndex& index = **opened;
      std::mt19937_64 rng(n);
      write_library(index, n, one_person, rng);
      must(index.on_library([](index::db::Database& conn) {
        return conn.exec("PRAGMA wal_checkpoint(TRUNCATE)");
      }),
           "checkpointing the library");
    }
    std::printf("%zu faces%s, %zu repetitions\n", n, one_person ? " of one person" : "",
                repetitions);
    results.push_back(time_size(base, root / "work", n, repetitions));
    fs::remove_all(root);
  }

  bool slower = false;
  std::printf("\nmedians of %zu repetitions\n%-26s", repetitions, "step (s, / pair scan)");
  for (const SizeResult& r : results) std::printf(" | %20zu", r.faces);
  std::printf("\n");
  for (const char* run : {"first", "second"}) {
    std::vector<std::string> steps = kSteps;
    steps.push_back("total");
    for (const std::string& step : steps) {
      std::printf("%-6s %-19s", run, step.c_str());
      for (size_t i = 0; i < results.size(); ++i) {
        const StepTimes& t = std::string(run) == "first" ? results[i].first : results[i].second;
        const double s = t.contains(step) ? t.at(step) : 0.0;
        if (step != "total") slower = slower || s > results[i].pairs;
        std::printf(" | %8.4f (%8.5f)", s, s / results[i].pairs);
      }
      std::printf("\n");
    }
  }
  for (const char* run : {"first", "second"}) {
    std::printf("%-6s %-19s", run, "peak memory (MB)");
    for (const SizeResult& r : results) {
      const StepTimes& t = std::string(run) == "first" ? r.first : r.second;
      std::printf(" | %20.0f", t.at("peak MB"));
    }
    std::printf("\n");
  }
  std::printf("%-26s", "pair scan");
  for (const SizeResult& r : results) std::printf(" | %8.4f           ", r.pairs);
  std::printf("\n%-26s", "second run rows written");
  for (const SizeResult& r : results)
    std::printf(" | %20lld", static_cast<long long>(r.second_writes));
  std::printf("\n\ngrowth from the previous size (first run total, pair scan):\n");
  for (size_t i = 1; i < results.size(); ++i) {
    std::printf("  %zu -> %zu: x%.2f, x%.2f\n", results[i - 1].faces, results[i].faces,
                results[i].first.at("total") / results[i - 1].first.at("total"),
                results[i].pairs / results[i - 1].pairs);
  }
  std::printf("%s\n", slower ? "a step was slower than the pair scan"
                             : "no step was slower than the pair scan");
  return 0;
}
