// The duplicate finder at three sizes each, beside references doing the same work in the same
// run (see bench/README.md):
// - exact: generated trees of 5,000, 10,000 and 20,000 files (mostly under 1 MiB, a few up to
//   8 MiB; groups of 2–4 copies; same-size files differing in the middle or the tail) as the
//   `files` rows of a temporary library, the files warm in the page cache. find_exact, on the
//   pool and on one core, against `rdfind -dryrun true -checksum sha256` and a plain size-bucket
//   + full SHA-256 pass; before any timing, find_exact's and rdfind's groups must equal the full
//   pass's. Wall and CPU time of each (rdfind's from wait4) and the bytes ours read are printed.
// - similar: 10,000, 50,000 and 100,000 random unit vectors quantised as the store does, with
//   near-duplicates planted above 0.97. similar_pairs and find_similar (nothing kept from an
//   earlier scan) against the same kernel over every pair with no threshold and no gathering;
//   the time "vector lock" is held (the copy of the candidates) is timed on its own.
// The exact sides take turns, REPETITIONS rounds (default 3); the similar ones repeat as many
// times (the 100,000-vector pair searches once). The closing lines divide medians and print the
// growth from the smallest size.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sched.h>
#include <spawn.h>
#include <tbb/blocked_range.h>
#include <tbb/global_control.h>
#include <tbb/parallel_for.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "base/sha256.h"
#include "bench/cpu_time.h"
#include "bench/median_times.h"
#include "bench/unit_vector.h"
#include "library/db_similar.h"
#include "library/duplicates.h"
#include "library/search_index.h"
#include "library/similar_images.h"
#include "tests/support/bytes_read.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;

constexpr size_t kFilesPerFolder = 5'000;
constexpr size_t kExactSizes[] = {5'000, 10'000, 20'000};
constexpr size_t kSimilarSizes[] = {10'000, 50'000, 100'000};
constexpr size_t kDim = 256;
int g_repetitions = 3;

// --- Exact copies.

// A tree of folders of kFilesPerFolder files each. Sizes fall on 512-byte steps, log-uniform
// from 1 KiB to 1 MiB, with one file in 200 between 1 and 8 MiB, so unrelated files often share
// a size; one file in 12 gets 1 to 3 copies in its folder, and one in 12 a same-size twin that
// differs in the middle or the last byte.
struct Tree {
  test::TempDir dir;
  std::vector<std::vector<std::pair<fs::path, uint64_t>>> folders;  // path, size
  uint64_t bytes = 0;

  explicit Tree(size_t folder_count) {
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    std::vector<char> buf;
    for (size_t f = 0; f < folder_count; ++f) {
      const fs::path folder = dir.path() / ("d" + std::to_string(f));
      fs::create_directories(folder);
      folders.emplace_back();
      auto write = [&](const std::string& name, const std::vector<char>& content) {
        if (folders.back().size() >= kFilesPerFolder) return;  // a last group is cut short
        const fs::path p = folder / name;
        std::ofstream(p, std::ios::binary)
            .write(content.data(), static_cast<std::streamsize>(content.size()));
        folders.back().emplace_back(p, content.size());
        bytes += content.size();
      };
      for (size_t k = 0; folders.back().size() < kFilesPerFolder; ++k) {
        const bool big = unit(rng) < 0.005;
        const double lo = big ? 20.0 : 10.0, hi = big ? 23.0 : 20.0;  // log2 of the bounds
        const uint64_t size =
            (static_cast<uint64_t>(std::exp2(lo + (hi - lo) * unit(rng))) / 512 + 1) * 512;
        buf.resize(size);
        for (size_t i = 0; i < size; i += 8) {
          const uint64_t word = rng();
          std::memcpy(buf.data() + i, &word, std::min<size_t>(8, size - i));
        }
        const std::string name = "f" + std::to_string(k);
        write(name + ".bin", buf);
        const double roll = unit(rng);
        if (roll < 1.0 / 12) {
          const int copies = 1 + static_cast<int>(rng() % 3);
          for (int c = 0; c < copies; ++c) write(name + "-copy" + std::to_string(c) + ".bin", buf);
        } else if (roll < 2.0 / 12) {
          buf[unit(rng) < 0.5 ? size / 2 : size - 1] ^= 0x5a;
          write(name + "-twin.bin", buf);
        }
      }
    }
  }

  std::vector<std::pair<fs::path, uint64_t>> first(size_t files) const {
    std::vector<std::pair<fs::path, uint64_t>> out;
    for (size_t f = 0; f * kFilesPerFolder < files; ++f) {
      out.insert(out.end(), folders[f].begin(), folders[f].end());
    }
    return out;
  }
};

// A library whose `files` rows are `files`, written in one transaction.
std::unique_ptr<SearchIndex> library_of(const fs::path& data,
                                        const std::vector<std::pair<fs::path, uint64_t>>& files) {
  std::unique_ptr<SearchIndex> index = SearchIndex::open(data, {}).value();
  index->on_library([&](db::Database& conn) {
    (void)conn.exec("BEGIN");
    db::Statement st =
        conn.prepare(
                "INSERT INTO files (folder_id, path, name, kind, size, modified, indexed_at) "
                "VALUES ('f', ?1, ?2, 'image', ?3, 0, 0)")
            .value();
    for (const auto& [path, size] : files) {
      (void)st.bind(1, std::string_view(path.string()));
      (void)st.bind(2, std::string_view(path.filename().string()));
      (void)st.bind(3, static_cast<int64_t>(size));
      (void)st.run();
    }
    (void)conn.exec("COMMIT");
  });
  return index;
}

using Groups = std::set<std::set<std::string>>;

Groups paths_of(const std::vector<DuplicateGroup>& groups) {
  Groups out;
  for (const DuplicateGroup& g : groups) {
    std::set<std::string> paths;
    for (const FileRecord& f : g.files) paths.insert(f.path);
    out.insert(paths);
  }
  return out;
}

// The plain pass: files per size, then the full SHA-256 of every file of a shared size.
Groups full_pass(const std::vector<std::pair<fs::path, uint64_t>>& files) {
  std::map<uint64_t, std::vector<fs::path>> by_size;
  for (const auto& [path, size] : files) by_size[size].push_back(path);
  std::vector<std::vector<fs::path>> buckets;
  for (auto& [size, paths] : by_size) {
    if (paths.size() > 1) buckets.push_back(std::move(paths));
  }
  std::vector<Groups> found(buckets.size());
  tbb::parallel_for(size_t{0}, buckets.size(), [&](size_t b) {
    std::map<std::string, std::set<std::string>> by_digest;
    for (const fs::path& p : buckets[b]) by_digest[file_sha256(p).value_or("")].insert(p.string());
    for (auto& [digest, paths] : by_digest) {
      if (paths.size() > 1 && !digest.empty()) found[b].insert(paths);
    }
  });
  Groups out;
  for (Groups& g : found) out.insert(g.begin(), g.end());
  return out;
}

// Runs rdfind over `folders` without changing anything; its results file goes to `results`.
// Returns its CPU seconds as wait4 reports them, or a negative value when it failed.
double run_rdfind(const std::vector<fs::path>& folders, const fs::path& results) {
  std::vector<std::string> args = {"rdfind", "-dryrun",     "true",          "-checksum",
                                   "sha256", "-outputname", results.string()};
  for (const fs::path& f : folders) args.push_back(f.string());
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  const int rc = posix_spawnp(&pid, "rdfind", &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  const bench::ChildRun run = bench::wait_tool_cpu(pid);
  return run.exit_code == 0 ? run.cpu_seconds : -1;
}

// The groups of rdfind's results file: its lines are "duptype id depth size device inode
// priority name", the copies of one file sharing the id's absolute value.
Groups rdfind_groups(const fs::path& results) {
  std::map<long long, std::set<std::string>> by_id;
  std::ifstream in(results);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string type, depth, size, device, inode, priority;
    long long id = 0;
    fields >> type >> id >> depth >> size >> device >> inode >> priority;
    std::string name;
    std::getline(fields >> std::ws, name);
    by_id[std::llabs(id)].insert(name);
  }
  Groups out;
  for (auto& [id, paths] : by_id) {
    if (paths.size() > 1) out.insert(std::move(paths));
  }
  return out;
}

void warm(const std::vector<std::pair<fs::path, uint64_t>>& files) {
  std::vector<char> buf(1 << 20);
  for (const auto& [path, size] : files) {
    std::ifstream in(path, std::ios::binary);
    while (in.read(buf.data(), static_cast<std::streamsize>(buf.size())) || in.gcount() > 0) {
    }
  }
}

// Returns false when a side's groups differ from the plain pass's, checked once before any timing.
bool register_exact(const Tree& tree, const fs::path& work,
                    std::vector<std::unique_ptr<SearchIndex>>& libraries) {
  for (size_t n : kExactSizes) {
    const auto files = tree.first(n);
    libraries.push_back(library_of(work / ("data" + std::to_string(n)), files));
    SearchIndex* index = libraries.back().get();
    std::vector<fs::path> folders;
    for (size_t f = 0; f * kFilesPerFolder < n; ++f)
      folders.push_back(tree.dir.path() / ("d" + std::to_string(f)));
    uint64_t bytes = 0;
    for (const auto& [path, size] : files) bytes += size;
    const std::string suffix = "/" + std::to_string(n);
    const fs::path results = work / ("rdfind" + suffix.substr(1) + ".txt");

    const Groups expected = full_pass(files);
    Result<std::vector<DuplicateGroup>> ours = duplicates::find_exact(*index);
    if (!ours || paths_of(*ours) != expected) {
      std::fprintf(stderr, "exact %zu: find_exact's groups differ from the full pass's\n", n);
      return false;
    }
    if (run_rdfind(folders, results) < 0) {
      std::fprintf(stderr, "rdfind failed (is Debian's rdfind installed?)\n");
      return false;
    }
    if (rdfind_groups(results) != expected) {
      std::fprintf(stderr, "exact %zu: rdfind's groups differ from the full pass's\n", n);
      return false;
    }
    std::printf("exact %zu: %zu groups, the same from find_exact, rdfind and the full pass\n", n,
                expected.size());

    auto find_exact = [=](benchmark::State& state) {
      for (auto _ : state) {
        const uint64_t before = test::bytes_read();
        Result<std::vector<DuplicateGroup>> groups = duplicates::find_exact(*index);
        state.counters["read_MiB"] = static_cast<double>(test::bytes_read() - before) / (1 << 20);
        if (!groups) state.SkipWithError("find_exact failed");
        state.counters["groups"] = static_cast<double>(groups ? groups->size() : 0);
      }
      state.counters["tree_MiB"] = static_cast<double>(bytes) / (1 << 20);
    };
    const std::vector<std::pair<std::string, std::function<void(benchmark::State&)>>> sides = {
        {"BM_FindExact" + suffix, find_exact},
        // The pool held to one thread, the calling one, and that thread to the core it is on: the
        // work on one core, as rdfind does it.
        {"BM_FindExact_OneCore" + suffix,
         [=](benchmark::State& state) {
           tbb::global_control one(tbb::global_control::max_allowed_parallelism, 1);
           cpu_set_t before, core;
           ::sched_getaffinity(0, sizeof before, &before);
           CPU_ZERO(&core);
           CPU_SET(::sched_getcpu(), &core);
           ::sched_setaffinity(0, sizeof core, &core);
           find_exact(state);
           ::sched_setaffinity(0, sizeof before, &before);
         }},
        {"BM_SizeBucketsFullSha256" + suffix,
         [=](benchmark::State& state) {
           for (auto _ : state) {
             const uint64_t before = test::bytes_read();
             const Groups groups = full_pass(files);
             state.counters["read_MiB"] =
                 static_cast<double>(test::bytes_read() - before) / (1 << 20);
             state.counters["groups"] = static_cast<double>(groups.size());
           }
         }},
        // Its CPU time, which the process's clock does not see, comes from wait4.
        {"BM_Rdfind" + suffix,
         [=](benchmark::State& state) {
           double cpu = 0;
           for (auto _ : state) {
             cpu = run_rdfind(folders, results);
             if (cpu < 0) state.SkipWithError("rdfind failed");
           }
           state.counters["cpu_s"] = cpu;
         }},
    };
    bench::register_rounds(g_repetitions, sides, [](benchmark::internal::Benchmark* b) {
      b->Iterations(1)->MeasureProcessCPUTime()->UseRealTime()->Unit(benchmark::kMillisecond);
    });
  }
  return true;
}

// --- Similar photos.

// A library with `n` photo rows whose single visual vectors are random unit vectors, one in 50
// followed by a near-duplicate (about 0.99 similar), quantised as the store does.
std::unique_ptr<SearchIndex> vector_library(const fs::path& data, size_t n) {
  std::vector<std::pair<fs::path, uint64_t>> rows;
  for (size_t k = 0; k < n; ++k)
    rows.emplace_back(data / ("p" + std::to_string(k) + ".jpg"), 1000 + k % 7);
  std::unique_ptr<SearchIndex> index = library_of(data, rows);
  std::mt19937_64 rng(7);
  std::normal_distribution<float> noise(0.0f, 0.006f);
  std::vector<StoreEntry> entries;
  entries.reserve(n);
  std::vector<float> previous;
  for (size_t k = 0; k < n; ++k) {
    std::vector<float> v = bench::unit_vector(rng, kDim);
    if (k % 50 == 1) {
      v = previous;
      float sum = 0;
      for (float& x : v) {
        x += noise(rng);
        sum += x * x;
      }
      for (float& x : v) x /= std::sqrt(sum);
    }
    previous = v;
    entries.push_back({"image", store::quantize(v), static_cast<int64_t>(k + 1),
                       static_cast<int64_t>(k + 1), false});
  }
  index->replace_chunk_vectors({}, std::move(entries));
  return index;
}

// The same kernel over every pair, with no threshold and nothing gathered: each row's sum.
float all_pairs(const duplicates::Candidates& c) {
  const size_t n = c.size();
  std::vector<float> sums(n);
  store::scan_arena().execute([&] {
    tbb::parallel_for(tbb::blocked_range<size_t>(0, n), [&](const tbb::blocked_range<size_t>& r) {
      for (size_t i = r.begin(); i != r.end(); ++i) {
        float sum = 0;
        for (size_t j = i + 1; j < n; ++j)
          sum += store::similarity(c.row(i), c.scales[i], c.row(j), c.scales[j]);
        sums[i] = sum;
      }
    });
  });
  float total = 0;
  for (float s : sums) total += s;
  return total;
}

void register_similar(const fs::path& work, std::vector<std::unique_ptr<SearchIndex>>& libraries) {
  for (size_t n : kSimilarSizes) {
    libraries.push_back(vector_library(work / ("vectors" + std::to_string(n)), n));
    SearchIndex* index = libraries.back().get();
    const int repetitions = n >= 100'000 ? 1 : g_repetitions;
    const std::string suffix = "/" + std::to_string(n);
    const double pairs = static_cast<double>(n) * static_cast<double>(n - 1) / 2;
    auto candidates = std::make_shared<duplicates::Candidates>(
        index->read_chunk_vectors(duplicates::copy_candidates));
    benchmark::RegisterBenchmark(("BM_AllPairsKernel" + suffix).c_str(),
                                 [=](benchmark::State& state) {
                                   for (auto _ : state)
                                     benchmark::DoNotOptimize(all_pairs(*candidates));
                                   state.counters["Mpairs_per_s"] =
                                       benchmark::Counter(pairs / 1e6, benchmark::Counter::kIsRate);
                                 })
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        ("BM_SimilarPairs" + suffix).c_str(),
        [=](benchmark::State& state) {
          size_t kept = 0;
          for (auto _ : state)
            kept = duplicates::similar_pairs(*candidates, duplicates::kSimilarPairMin).size();
          state.counters["Mpairs_per_s"] =
              benchmark::Counter(pairs / 1e6, benchmark::Counter::kIsRate);
          state.counters["kept"] = static_cast<double>(kept);
        })
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(
        ("BM_FindSimilar" + suffix).c_str(),
        [=](benchmark::State& state) {
          for (auto _ : state) {
            // What a scan keeps would make every run after the first a rescan of nothing changed
            // (similar_bench times that); this one times the scan of every pair.
            state.PauseTiming();
            if (!index->on_library(db::forget_similar_pairs)) state.SkipWithError("forget failed");
            state.ResumeTiming();
            Result<std::vector<DuplicateGroup>> groups = duplicates::find_similar(*index);
            if (!groups) state.SkipWithError("find_similar failed");
            state.counters["groups"] = static_cast<double>(groups ? groups->size() : 0);
          }
        })
        ->Iterations(1)
        ->Repetitions(repetitions)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
    // What find_similar does under the read side of "vector lock": the walk and the copy.
    benchmark::RegisterBenchmark(
        ("BM_VectorLockHeld" + suffix).c_str(),
        [=](benchmark::State& state) {
          for (auto _ : state) {
            benchmark::DoNotOptimize(index->read_chunk_vectors(duplicates::copy_candidates).size());
          }
        })
        ->Repetitions(g_repetitions)
        ->UseRealTime()
        ->Unit(benchmark::kMillisecond);
  }
}

void print_growth(const bench::MedianTimes& times, const char* name, const size_t (&sizes)[3]) {
  const double base = times.seconds(std::string(name) + "/" + std::to_string(sizes[0]));
  if (base <= 0) return;
  std::printf("%s growth:", name);
  for (size_t n : sizes) {
    const double t = times.seconds(std::string(name) + "/" + std::to_string(n));
    const double x = static_cast<double>(n) / static_cast<double>(sizes[0]);
    std::printf("  %zu: %.2fx (linear %.0fx, quadratic %.0fx)", n, t / base, x, x * x);
  }
  std::printf("\n");
}

}  // namespace
}  // namespace lumetra::index

int main(int argc, char** argv) {
  using namespace lumetra::index;
  benchmark::Initialize(&argc, argv);
  if (argc > 1) g_repetitions = std::max(1, std::atoi(argv[1]));
  lumetra::test::TempDir work;
  std::printf("writing the trees...\n");
  const Tree tree(kExactSizes[2] / kFilesPerFolder);
  warm(tree.first(kExactSizes[2]));
  std::printf("%.0f MiB in %zu files, warm\n", static_cast<double>(tree.bytes) / (1 << 20),
              kExactSizes[2]);
  std::vector<std::unique_ptr<SearchIndex>> libraries;
  if (!register_exact(tree, work.path(), libraries)) return 1;
  register_similar(work.path(), libraries);

  lumetra::bench::MedianTimes times;
  benchmark::RunSpecifiedBenchmarks(&times);
  for (size_t n : kExactSizes) {
    const std::string s = "/" + std::to_string(n);
    const std::string label = "exact " + std::to_string(n) + ", ";
    times.print_wall_and_cpu((label + "find_exact").c_str(), "BM_FindExact" + s);
    times.print_wall_and_cpu((label + "find_exact on one core").c_str(),
                             "BM_FindExact_OneCore" + s);
    times.print_wall_and_cpu((label + "full pass").c_str(), "BM_SizeBucketsFullSha256" + s);
    times.print_wall_and_cpu((label + "rdfind").c_str(), "BM_Rdfind" + s,
                             times.counter("BM_Rdfind" + s, "cpu_s"));
    const double rdfind_cpu = times.counter("BM_Rdfind" + s, "cpu_s");
    const double one_cpu = times.cpu_seconds("BM_FindExact_OneCore" + s);
    std::printf(
        "exact %zu: rdfind time / find_exact time: %.2f; full pass / find_exact: %.2f; "
        "one core: rdfind time / find_exact time %.2f, rdfind CPU / find_exact CPU %.2f\n",
        n, times.seconds("BM_Rdfind" + s) / times.seconds("BM_FindExact" + s),
        times.seconds("BM_SizeBucketsFullSha256" + s) / times.seconds("BM_FindExact" + s),
        times.seconds("BM_Rdfind" + s) / times.seconds("BM_FindExact_OneCore" + s),
        one_cpu > 0 ? rdfind_cpu / one_cpu : 0.0);
  }
  for (size_t n : kSimilarSizes) {
    const std::string s = "/" + std::to_string(n);
    const double kernel = times.seconds("BM_AllPairsKernel" + s);
    std::printf(
        "similar %zu: similar_pairs pairs/s over the kernel's: %.2f (goal >= 0.8); "
        "find_similar time over the kernel's: %.2f (goal <= 1.25); vector lock held %.2f ms\n",
        n, kernel / times.seconds("BM_SimilarPairs" + s),
        times.seconds("BM_FindSimilar" + s) / kernel, times.seconds("BM_VectorLockHeld" + s) * 1e3);
  }
  print_growth(times, "BM_FindExact", kExactSizes);
  print_growth(times, "BM_Rdfind", kExactSizes);
  print_growth(times, "BM_SimilarPairs", kSimilarSizes);
  print_growth(times, "BM_FindSimilar", kSimilarSizes);
  benchmark::Shutdown();
  return 0;
}
