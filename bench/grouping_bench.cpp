// A grouping run over generated libraries of 10,000, 50,000 and 200,000 faces (or the sizes given
// as arguments): 128-value unit vectors around a few thousand noisy identities with a long-tailed
// spread of sizes, a tenth of the faces singletons, a tenth in video tracks of five frames, the
// first fifty identities named with a few faces the user placed. The faces are stored as the
// faces passes store them and loaded by SearchIndex::set_active_face_tier(true). Each size times a
// first run (every face new) and a second (nothing changed), step by step, against the floor of
// any all-pairs method run on the same store: a dot-product scan of every pair with the kernel of
// EmbeddingStore::similarity on the scan pool. Prints each step's seconds, its ratio to the pair
// scan and its growth from the previous size.
#include <tbb/blocked_range.h>
#include <tbb/parallel_reduce.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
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

const std::vector<std::string> kSteps = {
    "rescued names",     "load",     "scoring", "expansion and edges",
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

// Writes `faces` faces into the library of `index`.
void write_library(index::SearchIndex& index, size_t faces, std::mt19937_64& rng) {
  const size_t identities = std::min<size_t>(4000, std::max<size_t>(200, faces / 20));
  std::vector<std::vector<float>> centres;
  for (size_t i = 0; i < identities; ++i) centres.push_back(unit_vector(rng, kDim));
  // Long-tailed sizes: identity i is drawn with weight 1 / (i + 1)^0.8.
  std::vector<double> weights;
  for (size_t i = 0; i < identities; ++i) weights.push_back(1.0 / std::pow(i + 1.0, 0.8));
  std::discrete_distribution<size_t> pick(weights.begin(), weights.end());
  std::uniform_real_distribution<double> chance(0, 1);

  must(index.on_library([&](index::db::Database& conn) -> Result<void> {
    index::db::Transaction tx = LM_TRY(index::db::Transaction::begin(conn));
    for (int64_t p = 1; p <= kNamedPeople; ++p) {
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
      } else if (chance(rng) < 0.1 / kTrackFrames) {
        track_identity = identity;
        track_id = ++track;
        frames_left = kTrackFrames - 1;
      }
      v = !track_id && chance(rng) < 0.1 ? unit_vector(rng, kDim) : noisy(centres[identity], rng);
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
      if (!track_id && person <= kNamedPeople && user_faces[person] < kUserFacesPerNamed) {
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

// Every pair of live rows, i < j, with the store's similarity kernel, on the scan pool.
double pair_scan(index::SearchIndex& index) {
  const auto start = Clock::now();
  const size_t linked = index.read_face_vectors([](const index::EmbeddingStore& store) {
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
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("  pair scan: %.3f s (%zu pairs at 0.53 or more)\n", seconds, linked);
  return seconds;
}

using StepTimes = std::map<std::string, double>;

StepTimes timed_run(index::SearchIndex& index, const char* label) {
  StepTimes times;
  auto last = Clock::now();
  faces::group::GroupingHooks hooks;
  hooks.step_done = [&](std::string_view step) {
    const auto now = Clock::now();
    times[std::string(step)] = std::chrono::duration<double>(now - last).count();
    last = now;
  };
  const auto start = Clock::now();
  Result<faces::GroupingStats> stats = faces::group::run_grouping(index, 1, hooks);
  if (!stats) {
    std::fprintf(stderr, "grouping failed: %s\n", stats.error().message().c_str());
    std::exit(1);
  }
  times["total"] = std::chrono::duration<double>(Clock::now() - start).count();
  std::printf("  %s: %.3f s, assigned %llu, suggested %llu, created %llu\n", label, times["total"],
              static_cast<unsigned long long>(stats->assigned),
              static_cast<unsigned long long>(stats->suggested),
              static_cast<unsigned long long>(stats->created));
  return times;
}

struct SizeResult {
  size_t faces = 0;
  double pairs = 0;
  StepTimes first;
  StepTimes second;
};

}  // namespace
}  // namespace lumetra::bench

int main(int argc, char** argv) {
  using namespace lumetra;
  using namespace lumetra::bench;
  std::vector<size_t> sizes = {10'000, 50'000, 200'000};
  if (argc > 1) {
    sizes.clear();
    for (int i = 1; i < argc; ++i) sizes.push_back(std::strtoull(argv[i], nullptr, 10));
  }
  const char* tmp = std::getenv("TMPDIR");
  std::vector<SizeResult> results;
  for (size_t n : sizes) {
    std::string dir_template = std::string(tmp ? tmp : "/tmp") + "/grouping_bench_XXXXXX";
    if (!mkdtemp(dir_template.data())) return 1;
    const fs::path root = dir_template;
    {
      auto opened = index::SearchIndex::open(root, settings::Settings{});
      if (!opened) return 1;
      index::SearchIndex& index = **opened;
      std::mt19937_64 rng(n);
      write_library(index, n, rng);
      must(index.set_active_face_tier(true), "loading the face vectors");
      std::printf("%zu faces\n", n);
      SizeResult r;
      r.faces = n;
      r.first = timed_run(index, "first run");
      r.second = timed_run(index, "second run");
      r.pairs = pair_scan(index);
      results.push_back(r);
    }
    fs::remove_all(root);
  }

  bool slower = false;
  std::printf("\n%-22s", "step (s, / pair scan)");
  for (const SizeResult& r : results) std::printf(" | %20zu", r.faces);
  std::printf("\n");
  for (const char* run : {"first", "second"}) {
    for (const std::string& step : kSteps) {
      std::printf("%-6s %-15s", run, step.c_str());
      for (size_t i = 0; i < results.size(); ++i) {
        const StepTimes& t = std::string(run) == "first" ? results[i].first : results[i].second;
        const double s = t.contains(step) ? t.at(step) : 0.0;
        slower = slower || s > results[i].pairs;
        std::printf(" | %8.4f (%8.5f)", s, s / results[i].pairs);
      }
      std::printf("\n");
    }
  }
  std::printf("%-22s", "pair scan");
  for (const SizeResult& r : results) std::printf(" | %8.4f           ", r.pairs);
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
