// Start-up benchmark: time from just before a program is started to its first paint (two
// animation frames after its page has loaded), for the application's test build at each page
// export size and on libraries of 0, 10,000 and 100,000 files (or the sizes given), against the
// blank-page program as
// the floor (each size's "app − blank" in ms and ratio of medians) and, for the libraries,
// beside opening the same library in this process. Starts
// alternate, one application start then one blank-page start (then one open), each with a fresh
// home folder, so drift on a shared machine touches all sides alike. Run it under its own
// display: tests/support/display_run.sh.
//
// Usage: startup_bench [--search] [RUNS [FILES...]]   (RUNS starts of each program per size,
// default 10; FILES the library sizes, default 0 10000 100000; --search: only the searches after
// a start and the memory at idle, no display needed)
// Single-threaded: the program's own environment carries each start's folders.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/app_dirs.h"
#include "base/subprocess.h"
#include "bench/unit_vector.h"
#include "library/db_files.h"
#include "library/search_index.h"
#include "settings/data_layout.h"
#include "settings/settings.h"
#include "shell/first_paint.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using lumetra::Subprocess;
using lumetra::index::SearchIndex;

namespace {

constexpr auto kFirstPaintLimit = std::chrono::seconds(60);
constexpr auto kReapLimit = std::chrono::seconds(10);
constexpr std::string_view kReportPrefix = "first-paint ";
constexpr size_t kChunksPerFile = 3;
constexpr size_t kDimensions = 256;
constexpr size_t kWordsPerChunk = 12;
constexpr size_t kLaterSearches = 5;
constexpr size_t kSearchHits = 50;
constexpr std::string_view kSearchChildFlag = "--search-child";
constexpr std::string_view kSearchReportPrefix = "searched ";
// How long after the library's open a user's first search comes, at the earliest, when typed into
// the page that first paint showed.
constexpr auto kTypingPause = std::chrono::milliseconds(500);

// One size of the benchmark: the application build to start and the data root whose library a
// start's fresh home gets before the start (none: a first start without a library).
struct Case {
  std::string name;
  fs::path app;
  std::optional<fs::path> library;
  size_t chunks = 0;  // the chunk vectors the library holds
};

int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

fs::path cache_dir() {
  if (const char* dir = std::getenv("LUMETRA_BENCH_CACHE")) return dir;
  if (const char* xdg = std::getenv("XDG_CACHE_HOME")) return fs::path(xdg) / "lumetra-bench";
  const char* home = std::getenv("HOME");
  return fs::path(home ? home : "/tmp") / ".cache" / "lumetra-bench";
}

bool fail(const char* what, const lumetra::AppError& error) {
  std::fprintf(stderr, "%s: %s\n", what, error.message().c_str());
  return false;
}

// One document row of the generated library with its three chunks: page text of a few words and
// a random unit vector, in the form indexing stores.
bool write_document(lumetra::index::db::Database& conn, size_t n, std::mt19937_64& rng) {
  static const char* kWords[] = {"harbour", "ledger",  "invoice", "meadow",  "quarterly",
                                 "summit",  "receipt", "orchard", "lantern", "contract",
                                 "glacier", "survey",  "minutes", "voyage",  "budget",
                                 "canyon",  "report",  "village"};
  namespace db = lumetra::index::db;
  db::FileRowValues row;
  row.folder_id = "bench";
  row.name = "document-" + std::to_string(n) + ".pdf";
  row.path = "/home/bench/Documents/" + std::to_string(n / 1000) + "/" + row.name;
  row.kind = "document";
  row.size = 100'000 + n;
  row.modified = static_cast<int64_t>(1'700'000'000 + n);
  row.indexed_at = row.modified + 60;
  row.model = "compact";
  row.detail = "standard";
  row.hash = "f:" + std::to_string(rng());
  row.text_read = false;
  std::vector<db::ChunkValues> chunks(kChunksPerFile);
  for (size_t c = 0; c < kChunksPerFile; ++c) {
    std::string text;
    for (size_t w = 0; w < kWordsPerChunk; ++w) {
      if (w > 0) text += ' ';
      text += kWords[rng() % std::size(kWords)];
    }
    chunks[c].vector =
        lumetra::index::store::quantize(lumetra::bench::unit_vector(rng, kDimensions));
    chunks[c].text = std::move(text);
    chunks[c].page = static_cast<uint32_t>(c + 1);
  }
  auto written = db::write_file(conn, row, chunks);
  return written || fail("writing a file row", written.error());
}

// Opens the library of the data root `root` as set-up does; none (after saying why) when that
// fails.
std::unique_ptr<SearchIndex> open_library(const fs::path& root) {
  auto opened = SearchIndex::open(root, lumetra::settings::Settings{});
  if (!opened) {
    fail("opening the library", opened.error());
    return nullptr;
  }
  return std::move(*opened);
}

// Loads the library's vectors as the shell has them loaded after the first paint; false (after
// saying why) when that fails.
bool load_vectors(SearchIndex& index) {
  auto vectors = index.load_vectors();
  return vectors || fail("loading the vectors", vectors.error());
}

// The data root of a library of `files` documents, written once by the library's own writers
// and kept in the bench cache folder: CACHE/startup-library-<files>/index/lumetra.db. Every run
// then opens it and loads its vectors once, as a start does, so that it holds what a start
// leaves beside the database (a library written by an older build gets it the first time).
std::optional<fs::path> cached_library(size_t files) {
  const fs::path root = cache_dir() / ("startup-library-" + std::to_string(files));
  if (fs::exists(root / "complete")) {
    std::unique_ptr<SearchIndex> index = open_library(root);
    if (!index || !load_vectors(*index)) return std::nullopt;
    return root;
  }
  fs::remove_all(root);
  std::printf("writing the library of %zu files in %s\n", files, root.c_str());
  std::fflush(stdout);
  auto opened = SearchIndex::open(root, lumetra::settings::Settings{});
  if (!opened) {
    fail("opening the new library", opened.error());
    return std::nullopt;
  }
  if ((*opened)->problem() != lumetra::index::IndexProblem::kNone) {
    std::fprintf(stderr, "the new library in %s did not open\n", root.c_str());
    return std::nullopt;
  }
  std::mt19937_64 rng(files);
  const bool written = (*opened)->on_library([&](lumetra::index::db::Database& conn) {
    // Unsynced: a crash while writing leaves no "complete" marker, so the next run rewrites.
    if (auto off = conn.exec("PRAGMA synchronous = OFF"); !off) return fail("pragma", off.error());
    for (size_t n = 1; n <= files; ++n) {
      if (!write_document(conn, n, rng)) return false;
    }
    return true;
  });
  if (!written) return std::nullopt;
  // Its vectors loaded once, as the application's first start does, so that every copy holds
  // what that start leaves beside the database.
  if (!load_vectors(**opened)) return std::nullopt;
  opened->reset();  // the last close checkpoints the write-ahead log into lumetra.db
  std::ofstream(root / "complete").put('\n');
  return root;
}

// A first start: HOME and every XDG folder inside `home`, which is empty but for what the case
// put there.
void use_home(const fs::path& home) {
  const std::pair<const char*, const char*> kFolders[] = {{"XDG_CONFIG_HOME", ".config"},
                                                          {"XDG_DATA_HOME", ".local/share"},
                                                          {"XDG_CACHE_HOME", ".cache"},
                                                          {"XDG_STATE_HOME", ".local/state"}};
  setenv("HOME", home.c_str(), 1);
  for (const auto& [variable, folder] : kFolders) {
    fs::create_directories(home / folder);
    setenv(variable, (home / folder).c_str(), 1);
  }
}

// Copies the library of the data root `library` to where the application looks for it in the
// home use_home() set: its own copy, which the start may write to, leaving the cached one alone.
// The copy is written out before it returns: the kernel would otherwise write the copy's pages
// back during the start that follows, which a large library slows then, and not the blank page.
bool place_library(const fs::path& library) {
  auto data_root = lumetra::app_data_dir();
  if (!data_root) return fail("the data folder", data_root.error());
  const fs::path from = lumetra::data_layout::index_dir(library);
  const fs::path to = lumetra::data_layout::index_dir(*data_root);
  std::error_code ec;
  fs::create_directories(to, ec);
  if (!ec) fs::copy(from, to, fs::copy_options::recursive, ec);
  if (ec) {
    std::fprintf(stderr, "copying %s: %s\n", from.c_str(), ec.message().c_str());
    return false;
  }
  const int dir = open(to.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  const bool synced = dir >= 0 && syncfs(dir) == 0;
  if (dir >= 0) close(dir);
  if (!synced) std::perror("writing the copied library out");
  return synced;
}

// The seconds of SearchIndex::open alone and of the vector load that follows it.
struct OpenTimes {
  double open = 0;
  double load = 0;
};

// Opens a fresh copy of the library in this process, as set-up does on a first start, then loads
// its vectors, as the shell has them loaded once the window has shown its page. Returns the
// seconds of each, or nothing (after saying why) when the library did not open whole with its
// `chunks` vectors.
std::optional<OpenTimes> open_once(const fs::path& library, size_t chunks,
                                   const fs::path& scratch) {
  lumetra::test::TempDir home(scratch);
  use_home(home.path());
  if (!place_library(library)) return std::nullopt;
  auto data_root = lumetra::app_data_dir();
  if (!data_root) {
    fail("the data folder", data_root.error());
    return std::nullopt;
  }
  const int64_t started = monotonic_ns();
  std::unique_ptr<SearchIndex> opened = open_library(*data_root);
  const int64_t ended = monotonic_ns();
  if (!opened || !load_vectors(*opened)) return std::nullopt;
  const int64_t loaded_at = monotonic_ns();
  const size_t loaded = opened->read_chunk_vectors(
      [](const lumetra::index::EmbeddingStore& store) { return store.rows(); });
  if (opened->problem() != lumetra::index::IndexProblem::kNone || loaded != chunks) {
    std::fprintf(stderr, "the library copied from %s opened with %zu of its %zu vectors\n",
                 library.c_str(), loaded, chunks);
    return std::nullopt;
  }
  return OpenTimes{static_cast<double>(ended - started) / 1e9,
                   static_cast<double>(loaded_at - ended) / 1e9};
}

// One vector search as a text or picture search runs it once its query is embedded: the chunk
// store scored against a random unit vector and the best kSearchHits rows taken. Returns its
// seconds; `rows` gets the store's rows.
double search_vectors(SearchIndex& index, std::mt19937_64& rng, size_t& rows) {
  const std::vector<float> query = lumetra::bench::unit_vector(rng, kDimensions);
  const int64_t started = monotonic_ns();
  rows = index.read_chunk_vectors([&](const lumetra::index::EmbeddingStore& store) {
    const std::vector<float> scores = store.score_all(query);
    // The best kSearchHits rows, the worst of them on top of the heap.
    std::vector<std::pair<float, size_t>> best;
    const auto worse = [](const auto& a, const auto& b) { return a.first > b.first; };
    for (size_t row = 0; row < scores.size(); ++row) {
      if (best.size() < kSearchHits) {
        best.emplace_back(scores[row], row);
        std::push_heap(best.begin(), best.end(), worse);
      } else if (scores[row] > best.front().first) {
        std::pop_heap(best.begin(), best.end(), worse);
        best.back() = {scores[row], row};
        std::push_heap(best.begin(), best.end(), worse);
      }
    }
    return store.rows();
  });
  return static_cast<double>(monotonic_ns() - started) / 1e9;
}

// The kB of one field of /proc/self/smaps_rollup ("Rss", "Pss", "Pss_Anon"...); 0 when absent.
long rollup_kb(std::string_view field) {
  std::ifstream in("/proc/self/smaps_rollup");
  for (std::string line; std::getline(in, line);) {
    if (line.size() > field.size() && line.compare(0, field.size(), field) == 0 &&
        line[field.size()] == ':') {
      return std::atol(line.c_str() + field.size() + 1);
    }
  }
  return 0;
}

// The child side of search_once, in a process of its own so that its memory is the start's
// alone: opens the library of the data folder as set-up does, runs the rest of the open and the
// vectors' load on a thread of their own as the shell does after the first paint, searches at
// once or after kTypingPause (`typed`; the first search waits for what it needs), then
// kLaterSearches more, and reports
// "searched <first s> <later median s> <Rss kB> <Pss kB> <Pss_Anon kB> <Pss_File kB>" once
// idle.
int search_child(size_t chunks, bool typed) {
  auto data_root = lumetra::app_data_dir();
  if (!data_root) {
    fail("the data folder", data_root.error());
    return 1;
  }
  std::unique_ptr<SearchIndex> opened = open_library(*data_root);
  if (!opened) return 1;
  SearchIndex& index = *opened;
  std::thread after_paint([&] {
    (void)index.load_vectors();
    (void)index.finish_open();
  });
  std::mt19937_64 rng(chunks);
  size_t rows = 0;
  if (typed) std::this_thread::sleep_for(kTypingPause);
  const double first = search_vectors(index, rng, rows);
  after_paint.join();
  std::vector<double> later;
  for (size_t i = 0; i < kLaterSearches && rows == chunks; ++i) {
    later.push_back(search_vectors(index, rng, rows));
  }
  if (index.problem() != lumetra::index::IndexProblem::kNone || rows != chunks) {
    std::fprintf(stderr, "searched %zu of the library's %zu vectors\n", rows, chunks);
    return 1;
  }
  std::sort(later.begin(), later.end());
  std::printf("%.*s%.6f %.6f %ld %ld %ld %ld\n", static_cast<int>(kSearchReportPrefix.size()),
              kSearchReportPrefix.data(), first, later[later.size() / 2], rollup_kb("Rss"),
              rollup_kb("Pss"), rollup_kb("Pss_Anon"), rollup_kb("Pss_File"));
  return 0;
}

// What one start's searches and memory came to.
struct SearchTimes {
  double first = 0;
  double later = 0;
  double rss_mb = 0, pss_mb = 0, anon_mb = 0, file_mb = 0;
};

// Copies the library into a fresh home and runs search_child on it in a new process of this
// program. Returns what it reported, or nothing (after saying why).
std::optional<SearchTimes> search_once(const fs::path& library, size_t chunks, bool typed,
                                       const fs::path& scratch) {
  lumetra::test::TempDir home(scratch);
  use_home(home.path());
  if (!place_library(library)) return std::nullopt;
  auto run = lumetra::run_captured(
      fs::read_symlink("/proc/self/exe"),
      {std::string(kSearchChildFlag), std::to_string(chunks), typed ? "typed" : "at-once"});
  if (!run) {
    fail("starting the search", run.error());
    return std::nullopt;
  }
  SearchTimes t;
  long kb[4] = {};
  const size_t at = run->out.bytes.find(kSearchReportPrefix);
  if (run->status.code != 0 || at == std::string::npos ||
      std::sscanf(run->out.bytes.c_str() + at + kSearchReportPrefix.size(),
                  "%lf %lf %ld %ld %ld %ld", &t.first, &t.later, &kb[0], &kb[1], &kb[2],
                  &kb[3]) != 6) {
    std::fprintf(stderr, "the search on a copy of %s failed:\n%s\n", library.c_str(),
                 run->err.bytes.c_str());
    return std::nullopt;
  }
  t.rss_mb = static_cast<double>(kb[0]) / 1024;
  t.pss_mb = static_cast<double>(kb[1]) / 1024;
  t.anon_mb = static_cast<double>(kb[2]) / 1024;
  t.file_mb = static_cast<double>(kb[3]) / 1024;
  return t;
}

// Reaps what a run left behind: the web processes outlive the program by a moment and, with
// this process as their subreaper, come back to it. Those still there at the limit are ended by
// their id.
void reap_leftovers() {
  const auto deadline = std::chrono::steady_clock::now() + kReapLimit;
  while (true) {
    const pid_t pid = waitpid(-1, nullptr, WNOHANG);
    if (pid < 0) return;  // no children left
    if (pid > 0) continue;
    if (std::chrono::steady_clock::now() > deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const std::string parent = "PPid:\t" + std::to_string(getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream status(entry.path() / "status");
    for (std::string line; std::getline(status, line);) {
      if (line != parent) continue;
      const pid_t pid = std::stoi(entry.path().filename().string());
      std::fprintf(stderr, "ending leftover process %d\n", pid);
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
  }
}

// Starts `binary` once with a fresh home (holding a copy of `library`, when given) and returns the
// seconds from just before the start to the first paint it reports, or nothing (after saying why)
// when it reports none.
std::optional<double> start_once(const fs::path& binary, const fs::path& scratch,
                                 const std::optional<fs::path>& library) {
  lumetra::test::TempDir home(scratch);
  use_home(home.path());
  if (library && !place_library(*library)) return std::nullopt;

  const int64_t started = monotonic_ns();
  auto child = Subprocess::start(binary, {});
  if (!child) {
    std::fprintf(stderr, "%s: %s\n", binary.c_str(), child.error().message().c_str());
    return std::nullopt;
  }
  std::string out, err;
  std::optional<int64_t> painted;
  const auto deadline = std::chrono::steady_clock::now() + kFirstPaintLimit;
  bool open_out = true, open_err = true;
  while (!painted && (open_out || open_err) && std::chrono::steady_clock::now() < deadline) {
    pollfd fds[] = {{child->stdout_pipe().get(), POLLIN, 0},
                    {child->stderr_pipe().get(), POLLIN, 0}};
    if (!open_out) fds[0].fd = -1;
    if (!open_err) fds[1].fd = -1;
    if (poll(fds, 2, 100) < 0) break;
    char buffer[4096];
    for (int i = 0; i < 2; ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP))) continue;
      const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
      if (n <= 0) {
        (i == 0 ? open_out : open_err) = false;
        continue;
      }
      (i == 0 ? out : err).append(buffer, static_cast<size_t>(n));
    }
    for (size_t at = out.find(kReportPrefix); at != std::string::npos && !painted;) {
      const size_t end = out.find('\n', at);
      if (end == std::string::npos) break;
      int64_t ns = 0;
      const char* first = out.data() + at + kReportPrefix.size();
      if (std::from_chars(first, out.data() + end, ns).ec == std::errc()) painted = ns;
      at = out.find(kReportPrefix, end);
    }
  }
  child->kill();
  (void)child->wait();
  reap_leftovers();
  if (!painted) {
    std::fprintf(stderr, "%s reported no first paint; its standard error:\n%s\n", binary.c_str(),
                 err.c_str());
    return std::nullopt;
  }
  return static_cast<double>(*painted - started) / 1e9;
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The nearest-rank 90th percentile.
double p90(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t rank = (v.size() * 9 + 9) / 10;  // ceil(0.9 n)
  return v[rank - 1];
}

// The library sizes of the arguments after RUNS, or the default ones; none when one is not a
// number of files.
std::optional<std::vector<size_t>> library_sizes(int argc, char** argv) {
  if (argc <= 2) return std::vector<size_t>{0, 10'000, 100'000};
  std::vector<size_t> sizes;
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    size_t files = 0;
    const auto [end, ec] = std::from_chars(arg.data(), arg.data() + arg.size(), files);
    if (ec != std::errc() || end != arg.data() + arg.size()) return std::nullopt;
    sizes.push_back(files);
  }
  return sizes;
}

}  // namespace

// Per library: RUNS pairs of starts of search_once, the first search at once, then after the
// typing pause; then the medians of both first searches, of the later ones (of both starts) and
// of the memory at idle (after the searches at once). Returns false when a start failed.
bool report_searches(const std::vector<std::pair<size_t, fs::path>>& libraries, int runs,
                     const fs::path& scratch) {
  std::printf("\n%-12s %11s %8s %11s %8s %11s %8s %8s %8s %8s\n", "library", "first p50", "ratio",
              "typed p50", "ratio", "later p50", "Rss", "Pss", "Pss_Anon", "Pss_File");
  for (const auto& [files, library] : libraries) {
    std::vector<double> first, typed, later, rss, pss, anon, file;
    for (int run = 0; run < runs; ++run) {
      std::optional<SearchTimes> t = search_once(library, files * kChunksPerFile, false, scratch);
      std::optional<SearchTimes> u = search_once(library, files * kChunksPerFile, true, scratch);
      if (!t || !u) return false;
      first.push_back(t->first);
      typed.push_back(u->first);
      later.push_back(t->later);
      later.push_back(u->later);
      rss.push_back(t->rss_mb);
      pss.push_back(t->pss_mb);
      anon.push_back(t->anon_mb);
      file.push_back(t->file_mb);
    }
    std::printf("%-12s %9.1fms %8.2f %9.1fms %8.2f %9.1fms %6.0fMB %6.0fMB %6.0fMB %6.0fMB\n",
                (std::to_string(files) + " files").c_str(), median(first) * 1e3,
                median(first) / median(later), median(typed) * 1e3, median(typed) / median(later),
                median(later) * 1e3, median(rss), median(pss), median(anon), median(file));
    std::fflush(stdout);
  }
  std::printf(
      "first: the first vector search of a fresh start, issued as soon as the library is open\n"
      "while the rest of the open and the vectors' load run on their own thread; typed: the same\n"
      "issued %lld ms after the open; later: the median of the %zu searches after either; ratio:\n"
      "over later, the goal at most 1.3; memory: /proc/self/smaps_rollup once idle\n",
      static_cast<long long>(kTypingPause.count()), kLaterSearches);
  return true;
}

int main(int argc, char** argv) {
  if (argc == 4 && argv[1] == kSearchChildFlag) {
    return search_child(static_cast<size_t>(std::atoll(argv[2])),
                        std::string_view(argv[3]) == "typed");
  }
  const bool search_only = argc > 1 && std::string_view(argv[1]) == "--search";
  if (search_only) {
    --argc;
    ++argv;
  }
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  const std::optional<std::vector<size_t>> sizes = library_sizes(argc, argv);
  if (runs < 1 || !sizes) {
    std::fprintf(stderr, "usage: startup_bench [--search] [RUNS [FILES...]]\n");
    return 2;
  }
  if (search_only) {
    std::vector<std::pair<size_t, fs::path>> libraries;
    for (size_t files : *sizes) {
      auto library = cached_library(files);
      if (!library) return 1;
      libraries.emplace_back(files, *library);
    }
    lumetra::test::TempDir scratch;
    std::printf("load average before: %s; %d starts per library\n", load_average().c_str(), runs);
    if (!report_searches(libraries, runs, scratch.path())) return 1;
    std::printf("load average after: %s\n", load_average().c_str());
    return 0;
  }
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "no display: run it as tests/support/display_run.sh %s\n", argv[0]);
    return 2;
  }
  // Before use_home() moves XDG_CACHE_HOME into each start's scratch home.
  std::vector<std::pair<size_t, fs::path>> libraries;
  // Each library is written once, the first time a run asks for its size, and kept.
  for (size_t files : *sizes) {
    auto library = cached_library(files);
    if (!library) return 1;
    libraries.emplace_back(files, *library);
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  setenv(lumetra::shell::kFirstPaintVariable, "1", 1);
  lumetra::test::TempDir scratch;

  const fs::path blank = LUMETRA_STARTUP_BLANK_PAGE;
  const fs::path as_built = LUMETRA_STARTUP_APP_AS_BUILT;
  std::vector<Case> cases = {
      {"as built", as_built, std::nullopt},
      {"1 MB script", LUMETRA_STARTUP_APP_1MB, std::nullopt},
      {"3 MB script", LUMETRA_STARTUP_APP_3MB, std::nullopt},
  };
  const size_t page_cases = cases.size();
  for (const auto& [files, library] : libraries) {
    cases.push_back({std::to_string(files) + " files", as_built, library, files * kChunksPerFile});
  }

  std::printf("load average before: %s; %d counted starts of each program per size\n",
              load_average().c_str(), runs);
  // One start of each program first, not counted, so that the programs and their libraries are
  // in the page cache for every counted start.
  if (!start_once(blank, scratch.path(), std::nullopt)) return 1;
  for (const Case& c : cases) {
    if (!start_once(c.app, scratch.path(), c.library)) return 1;
    if (c.library && !open_once(*c.library, c.chunks, scratch.path())) return 1;
  }

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    if (i == 0) {
      // "−" is U+2212, two bytes more than the columns it takes.
      std::printf("%-12s %10s %10s %10s %10s %14s %8s\n", "size", "app p50", "app p90", "blank p50",
                  "blank p90", "app \u2212 blank", "ratio");
    } else if (i == page_cases) {
      std::printf("\n%-12s %10s %10s %10s %10s %14s %8s %10s %10s\n", "library", "app p50",
                  "app p90", "blank p50", "blank p90", "app \u2212 blank", "ratio", "open p50",
                  "load p50");
    }
    std::vector<double> app, floor, gaps, opens, loads;
    for (int run = 0; run < runs; ++run) {
      auto app_time = start_once(c.app, scratch.path(), c.library);
      auto blank_time = start_once(blank, scratch.path(), std::nullopt);
      if (!app_time || !blank_time) return 1;
      app.push_back(*app_time);
      floor.push_back(*blank_time);
      gaps.push_back(*app_time - *blank_time);
      if (!c.library) continue;
      auto open_time = open_once(*c.library, c.chunks, scratch.path());
      if (!open_time) return 1;
      opens.push_back(open_time->open);
      loads.push_back(open_time->load);
    }
    std::printf("%-12s %8.0fms %8.0fms %8.0fms %8.0fms %10.0fms %8.2f", c.name.c_str(),
                median(app) * 1e3, p90(app) * 1e3, median(floor) * 1e3, p90(floor) * 1e3,
                median(gaps) * 1e3, median(app) / median(floor));
    if (c.library) std::printf(" %8.1fms %8.1fms", median(opens) * 1e3, median(loads) * 1e3);
    std::printf("\n");
    std::fflush(stdout);
  }
  std::printf(
      "app \u2212 blank: the median over the repetitions of one application start less the "
      "blank-page\n"
      "start beside it; ratio: the application's median over the blank page's, the goal at most\n"
      "1.3; open: SearchIndex::open alone on a copy of the same library in this process, the goal\n"
      "no growth with the files; load: SearchIndex::load_vectors after it, which the application\n"
      "runs once its page has loaded\n");
  if (!libraries.empty() && !report_searches(libraries, runs, scratch.path())) return 1;
  std::printf("load average after: %s\n", load_average().c_str());
  return 0;
}
