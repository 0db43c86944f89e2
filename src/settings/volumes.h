// The mounted volumes of the machine: the places the settings page offers for the data root, and
// the free space tested before every large write. Read afresh on every call from
// /proc/self/mountinfo, statvfs, the file-system labels under /dev/disk/by-label and sysfs;
// nothing is cached. Safe to call from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace lumetra::volumes {

// One mounted volume, as `list_drives` returns it.
struct DriveInfo {
  std::string name;  // valid UTF-8
  std::filesystem::path mount_point;
  uint64_t total_bytes = 0;
  uint64_t available_bytes = 0;  // what an unprivileged user may still write
  bool removable = false;
  // A tmpfs: counted for free space, never offered as a place for the data (it is gone at the
  // next start).
  bool in_memory = false;

  bool operator==(const DriveInfo&) const = default;
};

// The name of the volume mounted at "/" when its file system has no label.
inline constexpr std::string_view kRootVolumeName = "Computer";

// The JSON array `list_drives` answers: one object per drive that is not in memory, with the keys
// name, mountPoint, totalBytes, availableBytes, removable and homeFolder, in that order (paths
// that are not UTF-8 are written with replacement characters). homeFolder is `home` on the drive
// of those that holds it (the rule of available_bytes_in), where a move proposes a folder the
// user can write rather than the drive's root; null on the others and when no home is known.
settings::Json drives_to_json(const std::vector<DriveInfo>& drives,
                              const std::optional<std::filesystem::path>& home = std::nullopt);

// The mounted volumes, sorted by mount point (component by component), one per mount point. Never
// fails: an unreadable mount table gives an empty list.
std::vector<DriveInfo> list_volumes();

// The available bytes of the listed volume that holds `path`, or none when no listed volume does
// (callers then treat the space as sufficient).
std::optional<uint64_t> available_bytes_for(const std::filesystem::path& path);

// The rule of available_bytes_for over a given list: the volume whose mount point leads `path`
// (lexically normalised) component by component, byte for byte, the longest such mount point
// winning.
std::optional<uint64_t> available_bytes_in(const std::vector<DriveInfo>& drives,
                                           const std::filesystem::path& path);

// ---- The Linux layer under list_volumes, open to tests ----

// One line of /proc/self/mountinfo, the octal escapes of its paths decoded.
struct MountEntry {
  uint32_t major = 0;
  uint32_t minor = 0;
  std::string root;  // the directory of the file system mounted here ("/" unless a bind mount)
  std::filesystem::path mount_point;
  std::string fs_type;  // "ext4", "fuse.sshfs", ...
  std::string source;   // "/dev/sda1", "server:/export", ...
};

// The well-formed lines of a mountinfo text, in order; other lines are skipped.
std::vector<MountEntry> parse_mountinfo(std::string_view text);

struct SpaceInfo {
  uint64_t total_bytes = 0;
  uint64_t available_bytes = 0;
};

// What the volume list asks of the system for each mount that may be a volume.
struct VolumeLookups {
  // statvfs of a mount point; none when it cannot be read or is not a folder.
  std::function<std::optional<SpaceInfo>(const MountEntry&)> space;
  // The file-system label; none when it has none. Raw bytes, not necessarily UTF-8.
  std::function<std::optional<std::string>(const MountEntry&)> label;
  // Whether sysfs reports the underlying disk as removable or attached over USB.
  std::function<bool(const MountEntry&)> removable_disk;
};

// The volume list from a mountinfo text. Of several mounts at one mount point only the last, the
// one that is visible there, counts. Pseudo and network file systems and the system's own trees
// (/proc, /sys, /dev, /run except /run/media, /boot) are left out before any lookup, so a dead
// network mount is never touched; so are volumes with no space or a total of 0. A tmpfs counts
// wherever it is mounted, marked in_memory, so that free space under it is its own.
std::vector<DriveInfo> volumes_from_mountinfo(std::string_view mountinfo,
                                              const VolumeLookups& lookups);

// The lookups backed by statvfs, /dev/disk/by-label and sysfs.
VolumeLookups system_lookups();

}  // namespace lumetra::volumes
