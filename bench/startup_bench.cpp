// Start-up benchmark: time from just before a program is started to its first paint (two
// animation frames after its page has loaded), for the application's test build at each page
// export size, against the blank-page program as the floor. Starts alternate, one application
// start then one blank-page start, each with a fresh home folder, so drift on a shared machine
// touches both sides alike. Run it under its own display: tests/support/display_run.sh.
//
// Usage: startup_bench [RUNS]   (RUNS starts of each program per size, default 10)
// Single-threaded: the program's own environment carries each start's folders.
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
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/subprocess.h"
#include "shell/first_paint.h"
#include "tests/support/temp_dir.h"

namespace fs = std::filesystem;
using lumetra::Subprocess;

namespace {

constexpr auto kFirstPaintLimit = std::chrono::seconds(60);
constexpr auto kReapLimit = std::chrono::seconds(10);
constexpr std::string_view kReportPrefix = "first-paint ";

// One size of the benchmark: the application build to start and what a start's fresh home gets
// before the start (nothing yet; a library of some size, say).
struct Case {
  std::string name;
  fs::path app;
  std::function<void(const fs::path& home)> prepare;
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

// Starts `binary` once with a fresh home and returns the seconds from just before the start to
// the first paint it reports, or nothing (after saying why) when it reports none.
std::optional<double> start_once(const fs::path& binary, const fs::path& scratch,
                                 const std::function<void(const fs::path&)>& prepare) {
  lumetra::test::TempDir home(scratch);
  use_home(home.path());
  if (prepare) prepare(home.path());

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

}  // namespace

int main(int argc, char** argv) {
  const int runs = argc > 1 ? std::atoi(argv[1]) : 10;
  if (runs < 1) {
    std::fprintf(stderr, "usage: startup_bench [RUNS]\n");
    return 2;
  }
  if (!std::getenv("DISPLAY")) {
    std::fprintf(stderr, "no display: run it as tests/support/display_run.sh %s\n", argv[0]);
    return 2;
  }
  prctl(PR_SET_CHILD_SUBREAPER, 1);
  setenv(lumetra::shell::kFirstPaintVariable, "1", 1);
  lumetra::test::TempDir scratch;

  const fs::path blank = LUMETRA_STARTUP_BLANK_PAGE;
  const std::vector<Case> cases = {
      {"placeholder", LUMETRA_STARTUP_APP_PLACEHOLDER, nullptr},
      {"1 MB script", LUMETRA_STARTUP_APP_1MB, nullptr},
      {"3 MB script", LUMETRA_STARTUP_APP_3MB, nullptr},
  };

  std::printf("load average before: %s; %d counted starts of each program per size\n",
              load_average().c_str(), runs);
  // One start of each program first, not counted, so that the programs and their libraries are
  // in the page cache for every counted start.
  if (!start_once(blank, scratch.path(), nullptr)) return 1;
  for (const Case& c : cases) {
    if (!start_once(c.app, scratch.path(), c.prepare)) return 1;
  }

  std::printf("%-12s %10s %10s %10s %10s %8s\n", "size", "app p50", "app p90", "blank p50",
              "blank p90", "ratio");
  for (const Case& c : cases) {
    std::vector<double> app, floor;
    for (int i = 0; i < runs; ++i) {
      auto app_time = start_once(c.app, scratch.path(), c.prepare);
      auto blank_time = start_once(blank, scratch.path(), nullptr);
      if (!app_time || !blank_time) return 1;
      app.push_back(*app_time);
      floor.push_back(*blank_time);
    }
    std::printf("%-12s %8.0fms %8.0fms %8.0fms %8.0fms %8.2f\n", c.name.c_str(), median(app) * 1e3,
                p90(app) * 1e3, median(floor) * 1e3, p90(floor) * 1e3, median(app) / median(floor));
    std::fflush(stdout);
  }
  std::printf("ratio: the application's median over the blank page's; the goal is at most 1.5\n");
  std::printf("load average after: %s\n", load_average().c_str());
  return 0;
}
