/*
 * Turns the kernel's mount table into a list of volumes and answers how much space is free at a
 * path. The text is split into mount entries; those hidden by a later mount or ruled out by type,
 * source or place are dropped, and only the rest reach the lookups for space, label and
 * removability. The lookups are passed in as functions, so the same filtering runs over the real
 * system or over prepared answers. In-memory mounts stay in the list for the free-space question
 * but are left out of the JSON. Both the free-space answer and the home folder's drive come from
 * volume_holding.
 */
#include "settings/volumes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <charconv>
#include <iterator>
#include <system_error>
#include <unordered_map>

#include "base/file_util.h"
#include "base/utf8.h"

namespace lumetra::volumes {
namespace {

namespace fs = std::filesystem;

// Kernel and desktop file systems that hold no user volume.
constexpr std::string_view kPseudoTypes[] = {
    "autofs",      "aufs",       "binfmt_misc", "bpf",      "cgroup", "cgroup2", "configfs",
    "debugfs",     "devpts",     "devtmpfs",    "efivarfs", "erofs",  "fusectl", "hugetlbfs",
    "mqueue",      "nfsd",       "nsfs",        "overlay",  "proc",   "pstore",  "ramfs",
    "rpc_pipefs",  "securityfs", "selinuxfs",   "squashfs", "sysfs",  "tracefs", "fuse.gvfsd-fuse",
    "fuse.portal", "fuse.lxcfs",
};

// File systems whose statvfs may wait on a server that is gone.
constexpr std::string_view kNetworkTypes[] = {
    "9p",        "afs",        "ceph",        "cifs",      "coda",           "davfs",
    "glusterfs", "lustre",     "ncpfs",       "nfs",       "nfs4",           "smb3",
    "smbfs",     "fuse.sshfs", "fuse.rclone", "fuse.s3fs", "fuse.curlftpfs", "fuse.glusterfs",
};

// Trees of the running system, never a place for the user's data.
constexpr std::string_view kSystemTrees[] = {"/proc", "/sys", "/dev", "/run", "/boot"};

// Compares whole strings: "nfs" does not cover "nfs4", so each spelling of a type needs its own
// entry.
template <size_t N>
bool contains(const std::string_view (&list)[N], std::string_view value) {
  return std::find(std::begin(list), std::end(list), value) != std::end(list);
}

// "server:/export", "user@host:path" and "//server/share" name a remote source whatever the type.
bool remote_source(std::string_view source) {
  // Has to come first, because the next line takes a source with a leading slash for a local one.
  if (source.starts_with("//")) return true;
  // The leading slash is tested so that a local device path with a colon in it is not mistaken for
  // "host:/path".
  return !source.starts_with('/') && source.find(':') != std::string_view::npos;
}

// A tmpfs holds files in memory, wherever it is mounted (/tmp, /run/user/<uid>, /dev/shm): its
// free space is its own, never that of the volume under it. It is never offered as a drive.
bool in_memory(const MountEntry& e) { return e.fs_type == "tmpfs" && !remote_source(e.source); }

// The order of the tests matters. In-memory mounts pass first, so a tmpfs on /run/user/1000 is
// kept although /run is a system tree, and /run/media is let through before /run as a whole is
// refused. No lookup may run on a mount that fails here, since asking a dead server for its space
// can hang.
bool may_be_volume(const MountEntry& e) {
  if (in_memory(e)) return true;
  if (contains(kPseudoTypes, e.fs_type) || contains(kNetworkTypes, e.fs_type)) return false;
  if (remote_source(e.source)) return false;
  if (path_starts_with(e.mount_point, "/run/media")) return true;
  return std::none_of(std::begin(kSystemTrees), std::end(kSystemTrees), [&](std::string_view tree) {
    return path_starts_with(e.mount_point, fs::path(tree));
  });
}

// Decodes the \ooo escapes mountinfo writes for blanks, tabs, newlines and backslashes.
std::string unescape_octal(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Three octal digits must follow the backslash; anything else, such as a backslash near the
    // end of the text, is copied as it stands.
    if (s[i] == '\\' && i + 3 < s.size() &&
        std::all_of(s.begin() + static_cast<std::ptrdiff_t>(i) + 1,
                    s.begin() + static_cast<std::ptrdiff_t>(i) + 4,
                    [](char c) { return c >= '0' && c <= '7'; })) {
      // Each digit supplies three bits: \040 gives 4 << 3 = 32, a blank, and \134 gives 64 + 24 +
      // 4 = 92, a backslash.
      out.push_back(
          static_cast<char>(((s[i + 1] - '0') << 6) | ((s[i + 2] - '0') << 3) | (s[i + 3] - '0')));
      // Skips the three digits; the loop's own step then moves on from the last of them.
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

// The whole text must be a number: an empty string, "8x" and 4294967296, one past the 32-bit
// range, all give false.
bool parse_u32(std::string_view s, uint32_t& out) {
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  return ec == std::errc() && end == s.data() + s.size();
}

// Splits at single blanks first and decodes escapes afterwards. The other way round, a mount point
// written as PHOTOS\040USB would fall into two fields and shift everything behind it.
std::optional<MountEntry> parse_line(std::string_view line) {
  std::vector<std::string_view> fields;
  size_t pos = 0;
  // The <= lets an empty last field be stored too. The loop still ends, because the last field
  // sets pos to size + 1.
  while (pos <= line.size()) {
    size_t next = line.find(' ', pos);
    if (next == std::string_view::npos) next = line.size();
    fields.push_back(line.substr(pos, next - pos));
    pos = next + 1;
  }
  // id, parent, major:minor, root, mount point, options, optional fields..., "-", type, source,
  // super options.
  auto dash = std::find(fields.begin() + std::min<std::ptrdiff_t>(6, std::ssize(fields)),
                        fields.end(), "-");
  // Six fixed fields, the dash and three fields after it make at least 10. The search for the dash
  // starts at index 6, past the fixed fields, and the distance check keeps dash[1] and dash[2]
  // inside the vector.
  if (fields.size() < 10 || dash == fields.end() || fields.end() - dash < 4) return std::nullopt;

  MountEntry e;
  std::string_view dev = fields[2];
  size_t colon = dev.find(':');
  if (colon == std::string_view::npos || !parse_u32(dev.substr(0, colon), e.major) ||
      !parse_u32(dev.substr(colon + 1), e.minor))
    return std::nullopt;
  e.root = unescape_octal(fields[3]);
  e.mount_point = unescape_octal(fields[4]);
  e.fs_type = unescape_octal(dash[1]);
  e.source = unescape_octal(dash[2]);
  if (e.mount_point.empty() || e.mount_point.is_relative()) return std::nullopt;
  return e;
}

// The label wins, then the fixed name for "/", then the last component of the mount point, so an
// unlabelled disk on /mnt/backup is called "backup". An empty label counts as none. Labels are raw
// bytes, so they are made valid UTF-8 here.
std::string volume_name(const MountEntry& e, const std::optional<std::string>& label) {
  if (label && !label->empty()) return utf8_lossy(*label);
  if (e.mount_point == "/") return std::string(kRootVolumeName);
  return path_utf8(e.mount_point.filename());
}

// udev writes unsafe bytes of a label as \xNN in the link names under /dev/disk/by-label.
std::string unescape_udev(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    uint8_t byte = 0;
    // Both hex digits must be consumed, which the end pointer shows: \x20 becomes a blank, while
    // \x4g stops after the 4 and stays as written.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] == 'x' &&
        std::from_chars(s.data() + i + 2, s.data() + i + 4, byte, 16).ptr == s.data() + i + 4) {
      out.push_back(static_cast<char>(byte));
      i += 3;
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::optional<SpaceInfo> system_space(const MountEntry& e) {
  // O_PATH | O_DIRECTORY: a file bind-mounted over another (as containers do with /etc/hosts) is
  // no volume, and nothing below the mount point is read.
  UniqueFd fd(::open(e.mount_point.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  struct statvfs sv {};
  if (::fstatvfs(fd.get(), &sv) != 0) return std::nullopt;
  // Both block counts are in units of f_frsize, and they are widened to 64 bits before the
  // multiplication so that a large disk cannot overflow a narrower type. For example, 1000 blocks
  // of 4096 bytes give 4096000.
  return SpaceInfo{.total_bytes = static_cast<uint64_t>(sv.f_blocks) * sv.f_frsize,
                   .available_bytes = static_cast<uint64_t>(sv.f_bavail) * sv.f_frsize};
}

std::optional<std::string> system_label(const MountEntry& e) {
  if (!e.source.starts_with("/dev/")) return std::nullopt;
  std::error_code ec;
  // The source may itself be a symbolic link, so it and each label link are resolved to the real
  // device node before they are compared.
  const fs::path device = fs::canonical(e.source, ec);
  if (ec) return std::nullopt;
  // Passing ec to the constructor and to increment makes a missing or unreadable folder end the
  // loop instead of throwing; the mount then has no label.
  for (fs::directory_iterator it("/dev/disk/by-label", ec), end; !ec && it != end;
       it.increment(ec)) {
    // Kept apart from ec so that one dangling link is passed over without ending the walk.
    std::error_code link_ec;
    if (fs::canonical(it->path(), link_ec) == device && !link_ec)
      return unescape_udev(it->path().filename().native());
  }
  return std::nullopt;
}

bool system_removable_disk(const MountEntry& e) {
  dev_t dev = makedev(e.major, e.minor);
  // Btrfs and others report an anonymous device number; the source node names the real disk.
  struct stat st {};
  // st_rdev is the device the node stands for; st_dev would name the file system on which the node
  // itself lies.
  if (e.source.starts_with("/dev/") && ::stat(e.source.c_str(), &st) == 0 && S_ISBLK(st.st_mode))
    dev = st.st_rdev;
  std::error_code ec;
  // The entry, for example /sys/dev/block/8:17, is a link into the device tree. Its resolved path
  // runs through the buses the disk hangs on, so a USB disk shows a component such as "usb1".
  const fs::path node = fs::canonical(
      "/sys/dev/block/" + std::to_string(major(dev)) + ":" + std::to_string(minor(dev)), ec);
  if (ec) return false;
  for (const auto& part : node) {
    if (part.native().starts_with("usb")) return true;
  }
  // The removable flag belongs to the whole disk. A partition's folder holds a file named
  // "partition", and its parent is the disk: sdb1 leads to sdb.
  const fs::path disk = fs::exists(node / "partition", ec) ? node.parent_path() : node;
  auto flag = read_file(fs::path("/sys/block") / disk.filename() / "removable");
  return flag && flag->starts_with('1');
}

// The root counts as one component and /media/Data as three. A trailing slash yields an empty
// component, which is not counted, so it cannot make a mount point seem longer.
size_t component_count(const fs::path& p) {
  return static_cast<size_t>(
      std::count_if(p.begin(), p.end(), [](const fs::path& part) { return !part.empty(); }));
}

// The volume whose mount point leads `path` (lexically normalised) component by component, byte
// for byte, the longest such mount point winning; none when no volume does.
const DriveInfo* volume_holding(const std::vector<DriveInfo>& drives, const fs::path& path) {
  // Works on the text alone: /media/Photos/../Data/x becomes /media/Data/x, and symbolic links are
  // not followed.
  const fs::path normal = path.lexically_normal();
  const DriveInfo* best = nullptr;
  size_t best_length = 0;
  for (const DriveInfo& d : drives) {
    if (!d.mount_point.is_absolute() || !path_starts_with(normal, d.mount_point)) continue;
    size_t length = component_count(d.mount_point);
    // Two mount points of equal length that both lead the same path are the same place, so >= only
    // matters for a list that names one twice; the later entry then wins.
    if (!best || length >= best_length) {
      best = &d;
      best_length = length;
    }
  }
  // Points into the caller's vector, so it holds only while that vector lives and is not changed.
  return best;
}

}  // namespace

settings::Json drives_to_json(const std::vector<DriveInfo>& drives,
                              const std::optional<std::filesystem::path>& home) {
  // Filtered before the home folder is placed, so a home under a tmpfs is credited to the offered
  // drive beneath it and not lost.
  std::vector<DriveInfo> offered;
  std::copy_if(drives.begin(), drives.end(), std::back_inserter(offered),
               [](const DriveInfo& d) { return !d.in_memory; });
  const DriveInfo* home_drive = home ? volume_holding(offered, *home) : nullptr;
  settings::Json out = settings::Json::array();
  for (const DriveInfo& d : offered) {
    settings::Json j;
    j["name"] = d.name;
    j["mountPoint"] = path_utf8(d.mount_point);
    j["totalBytes"] = d.total_bytes;
    j["availableBytes"] = d.available_bytes;
    j["removable"] = d.removable;
    // Compared by address: home_drive points into offered, so the loop must take its elements by
    // reference and offered must not change after the search.
    j["homeFolder"] = &d == home_drive ? settings::Json(path_utf8(home->lexically_normal()))
                                       : settings::Json(nullptr);
    out.push_back(std::move(j));
  }
  return out;
}

std::vector<MountEntry> parse_mountinfo(std::string_view text) {
  std::vector<MountEntry> out;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\n', pos);
    if (end == std::string_view::npos) end = text.size();
    if (auto e = parse_line(text.substr(pos, end - pos))) out.push_back(std::move(*e));
    pos = end + 1;
  }
  return out;
}

std::vector<DriveInfo> volumes_from_mountinfo(std::string_view mountinfo,
                                              const VolumeLookups& lookups) {
  std::vector<MountEntry> mounts = parse_mountinfo(mountinfo);
  // A later mount at the same point hides the earlier ones: only the visible one is a volume.
  std::unordered_map<std::string, size_t> last_at;
  // Later entries overwrite earlier ones, leaving the index of the last mount at each point. This
  // runs over the unfiltered list on purpose: a network or pseudo file system mounted on top must
  // still hide the disk under it.
  for (size_t i = 0; i < mounts.size(); ++i) last_at[mounts[i].mount_point.native()] = i;

  std::vector<DriveInfo> drives;
  for (size_t i = 0; i < mounts.size(); ++i) {
    const MountEntry& e = mounts[i];
    if (last_at[e.mount_point.native()] != i || !may_be_volume(e)) continue;
    std::optional<SpaceInfo> space = lookups.space(e);
    // Space is asked first, so label and removability are looked up only for mounts that will be
    // listed.
    if (!space || space->total_bytes == 0) continue;
    drives.push_back(DriveInfo{
        .name = volume_name(e, lookups.label(e)),
        .mount_point = e.mount_point,
        .total_bytes = space->total_bytes,
        .available_bytes = space->available_bytes,
        .removable = !in_memory(e) &&
                     (lookups.removable_disk(e) || path_starts_with(e.mount_point, "/media") ||
                      path_starts_with(e.mount_point, "/run/media")),
        .in_memory = in_memory(e),
    });
  }
  // Paths compare by component, so /srv/a/b comes before /srv/a b. As plain strings the order
  // would be reversed, because a blank sorts before a slash.
  std::stable_sort(drives.begin(), drives.end(), [](const DriveInfo& a, const DriveInfo& b) {
    return a.mount_point < b.mount_point;
  });
  return drives;
}

VolumeLookups system_lookups() {
  return VolumeLookups{
      .space = system_space,
      .label = system_label,
      .removable_disk = system_removable_disk,
  };
}

std::vector<DriveInfo> list_volumes() {
  auto text = read_file("/proc/self/mountinfo");
  if (!text) return {};
  return volumes_from_mountinfo(*text, system_lookups());
}

std::optional<uint64_t> available_bytes_in(const std::vector<DriveInfo>& drives,
                                           const std::filesystem::path& path) {
  const DriveInfo* holding = volume_holding(drives, path);
  if (!holding) return std::nullopt;
  return holding->available_bytes;
}

std::optional<uint64_t> available_bytes_for(const std::filesystem::path& path) {
  // Builds the complete list each time, labels and removability included, so a caller with many
  // paths to test does better to keep one list and use available_bytes_in.
  return available_bytes_in(list_volumes(), path);
}

}  // namespace lumetra::volumes
