// How many processors this process may keep busy, which is what every thread pool is sized from:
// the processors of its affinity mask (what `taskset` sets), lowered to the CPU quota of its
// control groups (what a container's CPU limit sets). The machine's processor count is neither.
//
// Thread contract: plain functions reading the system anew at each call; any thread.
#pragma once

#include <filesystem>
#include <optional>

namespace lumetra {

// The smaller of affinity_cores() and cgroup_quota_cores("/"), at least 1; when the mask cannot be
// read, the online processors stand in for it. Read anew at every call, so that a pool made after
// the mask or the quota changed follows the change.
unsigned usable_cores();

// The processors of the calling thread's affinity mask (a process's threads inherit it); none
// when it cannot be read.
std::optional<unsigned> affinity_cores();

// The CPU quota of the process's control groups in whole processors, rounded up (1.5 processors'
// worth of time gives 2) and at least 1, with the file system read under `root` ("/" for the
// machine's own). The groups are the ones <root>/proc/self/cgroup names for cgroup v2 and for the
// v1 "cpu" controller, found under their mounts in <root>/proc/self/mountinfo. A group's
// ancestors up to its mount bind it too, so the smallest quota along the way counts. A v2 quota
// is cpu.max ("max" or "QUOTA PERIOD"), a v1 quota cpu.cfs_quota_us over cpu.cfs_period_us (-1
// is none). A group missing under its mount (a container that mounts its own group as the root)
// is taken from its nearest ancestor that is there. None when no group has a quota; files that
// are missing or cannot be parsed count as no quota.
std::optional<unsigned> cgroup_quota_cores(const std::filesystem::path& root);

}  // namespace lumetra
