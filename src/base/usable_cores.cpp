#include "base/usable_cores.h"

#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <limits>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_util.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;

// The whitespace-separated words of `text`.
std::vector<std::string> words_of(std::string_view text) {
  std::istringstream in{std::string(text)};
  std::vector<std::string> out;
  for (std::string word; in >> word;) out.push_back(std::move(word));
  return out;
}

std::optional<int64_t> integer_of(std::string_view text) {
  int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// `quota` microseconds of processor time per `period` as whole processors, rounded up; none for
// a quota or period that is not above zero (v1 writes -1 for no quota).
std::optional<unsigned> processors_of(std::optional<int64_t> quota, std::optional<int64_t> period) {
  if (!quota || !period || *quota <= 0 || *period <= 0) return std::nullopt;
  const int64_t whole = *quota / *period + (*quota % *period != 0 ? 1 : 0);
  return static_cast<unsigned>(std::min<int64_t>(whole, std::numeric_limits<unsigned>::max()));
}

std::optional<std::string> text_of(const fs::path& path) {
  Result<std::string> text = read_file(path);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// The quota a cgroup v2 folder sets: its cpu.max, "QUOTA PERIOD" or "max PERIOD".
std::optional<unsigned> v2_quota(const fs::path& dir) {
  const std::optional<std::string> text = text_of(dir / "cpu.max");
  if (!text) return std::nullopt;
  const std::vector<std::string> words = words_of(*text);
  if (words.size() != 2 || words[0] == "max") return std::nullopt;
  return processors_of(integer_of(words[0]), integer_of(words[1]));
}

// The quota a cgroup v1 "cpu" folder sets: cpu.cfs_quota_us over cpu.cfs_period_us.
std::optional<unsigned> v1_quota(const fs::path& dir) {
  const std::optional<std::string> quota = text_of(dir / "cpu.cfs_quota_us");
  const std::optional<std::string> period = text_of(dir / "cpu.cfs_period_us");
  if (!quota || !period) return std::nullopt;
  const std::vector<std::string> q = words_of(*quota);
  const std::vector<std::string> p = words_of(*period);
  if (q.size() != 1 || p.size() != 1) return std::nullopt;
  return processors_of(integer_of(q[0]), integer_of(p[0]));
}

enum class Hierarchy : uint8_t { kV2, kV1Cpu };

struct CgroupMount {
  Hierarchy hierarchy;
  std::string root;   // the folder of the hierarchy that is mounted, "/" for all of it
  std::string point;  // where it is mounted
};

bool lists_word(std::string_view list, std::string_view word) {
  while (!list.empty()) {
    const size_t comma = list.find(',');
    if (list.substr(0, comma) == word) return true;
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return false;
}

// The cgroup v2 mounts and the v1 mounts of the "cpu" controller in a mountinfo text, whose lines
// read "ID PARENT DEVICE ROOT POINT OPTIONS [OPTIONAL...] - TYPE SOURCE SUPER_OPTIONS".
std::vector<CgroupMount> cgroup_mounts(std::string_view mountinfo) {
  std::vector<CgroupMount> mounts;
  std::istringstream lines{std::string(mountinfo)};
  for (std::string line; std::getline(lines, line);) {
    const std::vector<std::string> words = words_of(line);
    const auto dash = std::find(words.begin(), words.end(), "-");
    if (words.size() < 5 || dash == words.end() || words.end() - dash < 4) continue;
    const std::string& type = dash[1];
    if (type == "cgroup2") {
      mounts.push_back({Hierarchy::kV2, words[3], words[4]});
    } else if (type == "cgroup" && lists_word(dash[3], "cpu")) {
      mounts.push_back({Hierarchy::kV1Cpu, words[3], words[4]});
    }
  }
  return mounts;
}

// The process's group in `hierarchy`, from a /proc/self/cgroup text of "ID:CONTROLLERS:PATH"
// lines (v2's has no controllers).
std::optional<std::string> group_in(std::string_view cgroups, Hierarchy hierarchy) {
  std::istringstream lines{std::string(cgroups)};
  for (std::string line; std::getline(lines, line);) {
    const size_t first = line.find(':');
    const size_t second = first == std::string::npos ? first : line.find(':', first + 1);
    if (second == std::string::npos) continue;
    const std::string_view controllers =
        std::string_view(line).substr(first + 1, second - first - 1);
    const bool matches = hierarchy == Hierarchy::kV2
                             ? line.substr(0, first) == "0" && controllers.empty()
                             : lists_word(controllers, "cpu");
    if (matches) return line.substr(second + 1);
  }
  return std::nullopt;
}

// The smallest quota along the group's folders under `mount`, from the group up to the mount.
std::optional<unsigned> quota_along(const fs::path& root, const CgroupMount& mount,
                                    const std::string& group) {
  // The mount shows the hierarchy from its root folder on: the group's path is cut by it.
  fs::path relative = fs::path(group).lexically_relative(mount.root);
  if (relative.empty() || *relative.begin() == "..") relative = fs::path(group).relative_path();
  if (relative == ".") relative.clear();
  std::vector<fs::path> parts(relative.begin(), relative.end());
  const fs::path top = root / fs::path(mount.point).relative_path();
  std::optional<unsigned> smallest;
  for (size_t depth = parts.size() + 1; depth-- > 0;) {
    fs::path dir = top;
    for (size_t k = 0; k < depth; ++k) dir /= parts[k];
    const std::optional<unsigned> quota =
        mount.hierarchy == Hierarchy::kV2 ? v2_quota(dir) : v1_quota(dir);
    if (quota && (!smallest || *quota < *smallest)) smallest = quota;
  }
  return smallest;
}

struct CpuSetFree {
  void operator()(cpu_set_t* set) const { CPU_FREE(set); }
};

}  // namespace

std::optional<unsigned> affinity_cores() {
  // A machine with more processors than cpu_set_t holds needs a larger set: grow until it fits.
  for (size_t count = CPU_SETSIZE; count <= size_t{1} << 20; count *= 2) {
    const std::unique_ptr<cpu_set_t, CpuSetFree> set(CPU_ALLOC(count));
    if (!set) return std::nullopt;
    const size_t bytes = CPU_ALLOC_SIZE(count);
    CPU_ZERO_S(bytes, set.get());
    if (::sched_getaffinity(0, bytes, set.get()) == 0) {
      const int n = CPU_COUNT_S(bytes, set.get());
      return n > 0 ? std::optional<unsigned>(static_cast<unsigned>(n)) : std::nullopt;
    }
    if (errno != EINVAL) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<unsigned> cgroup_quota_cores(const fs::path& root) {
  const std::optional<std::string> cgroups = text_of(root / "proc/self/cgroup");
  const std::optional<std::string> mountinfo = text_of(root / "proc/self/mountinfo");
  if (!cgroups || !mountinfo) return std::nullopt;
  std::optional<unsigned> smallest;
  for (const CgroupMount& mount : cgroup_mounts(*mountinfo)) {
    const std::optional<std::string> group = group_in(*cgroups, mount.hierarchy);
    if (!group) continue;
    const std::optional<unsigned> quota = quota_along(root, mount, *group);
    if (quota && (!smallest || *quota < *smallest)) smallest = quota;
  }
  return smallest;
}

unsigned usable_cores() {
  std::optional<unsigned> cores = affinity_cores();
  if (!cores) {
    const long online = ::sysconf(_SC_NPROCESSORS_ONLN);
    cores = online > 0 ? static_cast<unsigned>(online) : 1u;
  }
  if (const std::optional<unsigned> quota = cgroup_quota_cores("/")) {
    cores = std::min(*cores, *quota);
  }
  return std::max(*cores, 1u);
}

}  // namespace lumetra
