/*
 * Checks the processor count from both of its sources. The affinity test runs on the real machine
 * under a restricted mask. The quota test builds a small imitation of the proc and cgroup files in
 * a temporary directory for each case and passes that directory as the root, so its results do not
 * depend on the machine's own control groups.
 */
#include "base/usable_cores.h"

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/affinity.h"
#include "tests/support/temp_dir.h"

namespace lumetra {
namespace {

TEST(UsableCores, FollowsTheAffinityMask) {
  for (unsigned count : {1u, 2u}) {
    SCOPED_TRACE(count);
    std::optional<unsigned> mask;
    unsigned usable = 0;
    // The lambda only stores the values while the mask is in force; they are compared afterwards.
    ASSERT_EQ(test::run_on_processors(count,
                                      [&] {
                                        mask = affinity_cores();
                                        usable = usable_cores();
                                      }),
              count);
    // The mask must match exactly, but usable_cores() may be lower, since a CPU quota on the
    // machine running the test also counts. Hence only a range is checked for it.
    EXPECT_EQ(mask, count);
    EXPECT_GE(usable, 1u);
    EXPECT_LE(usable, count);
  }
}

// The fourth field "/" is the mounted root folder and the fifth is the mount point. The type
// follows the lone "-", whose position varies with the optional fields such as "shared:4".
constexpr const char* kV2Mount =
    "30 25 0:26 / /sys/fs/cgroup rw,nosuid,nodev,noexec,relatime shared:4 - cgroup2 cgroup2 "
    "rw,nsdelegate\n";
// Only the last line counts: the first is a tmpfs, and the second is a cgroup mount whose options
// do not list "cpu". The comma in the last mount point is part of the folder name.
constexpr const char* kV1Mounts =
    "24 23 0:21 / /sys/fs/cgroup rw,nosuid - tmpfs tmpfs ro,mode=755\n"
    "31 24 0:27 / /sys/fs/cgroup/memory rw,nosuid shared:5 - cgroup cgroup rw,memory\n"
    "32 24 0:28 / /sys/fs/cgroup/cpu,cpuacct rw,nosuid shared:6 - cgroup cgroup rw,cpu,cpuacct\n";
// The v1 lookup takes the line whose controllers include "cpu", giving /docker/abc. The "0::/"
// line belongs to v2 and would matter only with a cgroup2 mount.
constexpr const char* kV1Groups = "5:memory:/docker/abc\n4:cpu,cpuacct:/docker/abc\n0::/\n";

TEST(CgroupQuotaCores, ReadsTheQuotasOfTheGroupAndItsAncestors) {
  using Files = std::vector<std::pair<std::string, std::string>>;
  struct Case {
    const char* what;
    Files files;
    // Empty when no quota applies, which differs from a quota of one processor.
    std::optional<unsigned> cores;
  };
  const std::string groups_file = "proc/self/cgroup";
  // These paths have no leading slash, because appending an absolute path to the temporary root
  // would replace the root.
  const std::string v2_dir = "sys/fs/cgroup/user.slice/app.scope/";
  const std::string v1_dir = "sys/fs/cgroup/cpu,cpuacct/docker/abc/";
  // Quotas are divided by their period and rounded up: 250000 over 100000 leaves a remainder and
  // gives 3, and 10000 over 100000 gives 1. With a parent at 300000 and the group at 400000, the
  // smaller result 3 wins. Where the mount's root is /docker/abc, the group's path relative to it
  // is ".", so the files are read at the mount point itself. In the last case the group's folder
  // does not exist, and the walk up reaches the mount, where 50000 over 100000 gives 1.
  const Case cases[] = {
      {"no control group files", {}, std::nullopt},
      {"v2 without a quota",
       {{groups_file, "0::/user.slice/app.scope\n"},
        {"proc/self/mountinfo", kV2Mount},
        {v2_dir + "cpu.max", "max 100000\n"},
        {"sys/fs/cgroup/user.slice/cpu.max", "max 100000\n"}},
       std::nullopt},
      {"v2: one and a half processors round up",
       {{groups_file, "0::/user.slice/app.scope\n"},
        {"proc/self/mountinfo", kV2Mount},
        {v2_dir + "cpu.max", "150000 100000\n"}},
       2},
      {"v2: a tenth of a processor is still one",
       {{groups_file, "0::/user.slice/app.scope\n"},
        {"proc/self/mountinfo", kV2Mount},
        {v2_dir + "cpu.max", "10000 100000\n"}},
       1},
      {"v2: a parent's smaller quota binds the group",
       {{groups_file, "0::/user.slice/app.scope\n"},
        {"proc/self/mountinfo", kV2Mount},
        {v2_dir + "cpu.max", "400000 100000\n"},
        {"sys/fs/cgroup/user.slice/cpu.max", "300000 100000\n"}},
       3},
      {"v2 in a container whose group is the mount's root",
       {{groups_file, "0::/\n"},
        {"proc/self/mountinfo", kV2Mount},
        {"sys/fs/cgroup/cpu.max", "200000 100000\n"}},
       2},
      {"v2 under a hybrid layout, beside v1 controllers without a quota",
       {{groups_file, "1:cpu:/\n0::/app.scope\n"},
        {"proc/self/mountinfo",
         "37 36 0:33 / /sys/fs/cgroup/cpu rw,relatime - cgroup cgroup rw,cpu\n"
         "46 36 0:42 / /sys/fs/cgroup/unified rw,relatime - cgroup2 cgroup2 rw\n"},
        {"sys/fs/cgroup/cpu/cpu.cfs_quota_us", "-1\n"},
        {"sys/fs/cgroup/cpu/cpu.cfs_period_us", "100000\n"},
        {"sys/fs/cgroup/unified/app.scope/cpu.max", "100000 100000\n"}},
       1},
      {"v2: a quota that cannot be parsed is none",
       {{groups_file, "0::/user.slice/app.scope\n"},
        {"proc/self/mountinfo", kV2Mount},
        {v2_dir + "cpu.max", "lots 100000\n"}},
       std::nullopt},
      {"v1: quota over period",
       {{groups_file, kV1Groups},
        {"proc/self/mountinfo", kV1Mounts},
        {v1_dir + "cpu.cfs_quota_us", "250000\n"},
        {v1_dir + "cpu.cfs_period_us", "100000\n"}},
       3},
      {"v1: a quota of -1 is none",
       {{groups_file, kV1Groups},
        {"proc/self/mountinfo", kV1Mounts},
        {v1_dir + "cpu.cfs_quota_us", "-1\n"},
        {v1_dir + "cpu.cfs_period_us", "100000\n"}},
       std::nullopt},
      {"v1 in a container that mounts its own group, named from the host",
       {{groups_file, kV1Groups},
        {"proc/self/mountinfo",
         "32 24 0:28 /docker/abc /sys/fs/cgroup/cpu,cpuacct ro - cgroup cgroup rw,cpu,cpuacct\n"},
        {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "400000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       4},
      {"v1: a group missing under its mount is taken from the mount",
       {{groups_file, kV1Groups},
        {"proc/self/mountinfo", kV1Mounts},
        {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_quota_us", "50000\n"},
        {"sys/fs/cgroup/cpu,cpuacct/cpu.cfs_period_us", "100000\n"}},
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh directory per case keeps the files of one row from supplying a quota to the next.
    test::TempDir root;
    for (const auto& [path, text] : c.files) {
      // Several files of a row may share a folder; creating one that already exists is not an
      // error.
      std::filesystem::create_directories((root.path() / path).parent_path());
      // The temporary stream is closed at the end of the statement, so the text is written out
      // before the quota is read.
      std::ofstream(root.path() / path) << text;
    }
    EXPECT_EQ(cgroup_quota_cores(root.path()), c.cores);
  }
}

}  // namespace
}  // namespace lumetra
