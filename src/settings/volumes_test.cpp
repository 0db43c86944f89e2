/*
 * Checks the volume list against made-up mount tables and, at the end, against the machine the
 * test runs on. FakeSystem supplies the lookups from maps and records which mounts were asked for
 * space, so a test can prove that a mount was dropped before it was touched and not merely absent
 * from the result. The tests on available space and on the drives JSON mostly start from
 * hand-written DriveInfo lists instead. Where both halves matter, the output of
 * volumes_from_mountinfo is passed on to available_bytes_in and drives_to_json.
 */
#include "settings/volumes.h"

#include <gtest/gtest.h>

#include <map>
#include <set>

namespace lumetra::volumes {
namespace {

constexpr uint64_t kGiB = 1ull << 30;

// Lookups answered from tables, remembering which mount points were asked for their space.
struct FakeSystem {
  // Keyed by mount point, so two mounts at one place get the same answer; only label and
  // removable, keyed by source, can tell them apart.
  std::map<std::string, SpaceInfo> space;    // by mount point
  std::map<std::string, std::string> label;  // by source
  std::set<std::string> removable;           // sources
  std::vector<std::string> asked;

  // The functions hold a pointer to this object, so it must outlive them. Changes made to the maps
  // after the call are still seen.
  VolumeLookups lookups() {
    return VolumeLookups{
        .space = [this](const MountEntry& e) -> std::optional<SpaceInfo> {
          // Recorded before the search, so a mount without an entry in the map also leaves a
          // trace.
          asked.push_back(e.mount_point);
          auto it = space.find(e.mount_point);
          if (it == space.end()) return std::nullopt;
          return it->second;
        },
        .label = [this](const MountEntry& e) -> std::optional<std::string> {
          auto it = label.find(e.source);
          if (it == label.end()) return std::nullopt;
          return it->second;
        },
        .removable_disk = [this](const MountEntry& e) { return removable.count(e.source) > 0; },
    };
  }
};

// A desktop: the root and home disks, an EFI partition, the kernel's trees, a tmpfs, a USB stick
// with a label, a disk without one, and a dead network share.
constexpr std::string_view kDesktop =
    "22 28 0:21 / /sys rw,nosuid shared:7 - sysfs sysfs rw\n"
    "23 28 0:22 / /proc rw,nosuid shared:13 - proc proc rw\n"
    "24 28 0:5 / /dev rw,nosuid shared:2 - devtmpfs udev rw,size=8000000k\n"
    "28 1 8:2 / / rw,relatime shared:1 - ext4 /dev/nvme0n1p2 rw,errors=remount-ro\n"
    "30 28 8:1 / /boot/efi rw,relatime shared:29 - vfat /dev/nvme0n1p1 rw,fmask=0077\n"
    "31 28 8:3 / /home rw,relatime shared:30 - ext4 /dev/nvme0n1p3 rw\n"
    "40 28 0:30 / /run/user/1000 rw,nosuid shared:40 - tmpfs tmpfs rw,size=1600000k\n"
    "41 28 0:31 / /tmp rw shared:41 - tmpfs tmpfs rw\n"
    "50 28 8:17 / /media/ana/PHOTOS\\040USB rw,nosuid shared:50 - exfat /dev/sdb1 rw\n"
    "51 28 8:33 / /mnt/backup rw,relatime shared:51 - xfs /dev/sdc1 rw\n"
    "60 28 0:40 / /mnt/nas rw,relatime shared:60 - nfs4 nas.local:/photos rw,vers=4.2\n"
    "61 28 0:41 / /mnt/remote rw,relatime shared:61 - fuse.sshfs ana@host:/srv rw\n"
    "62 28 0:42 / /mnt/odd rw,relatime shared:62 - cifs //server/share rw\n"
    "70 28 0:45 / /mnt/box rw,relatime shared:70 - fuse.mystery host:/x rw\n";

TEST(VolumesTest, ListsLocalBrowsableVolumesWithNamesAndRemovability) {
  FakeSystem sys;
  // The EFI partition, /sys, /proc and the network shares are given space on purpose. If the
  // filter let one through, it would appear in the result instead of vanishing for lack of an
  // answer.
  for (const char* mp : {"/", "/boot/efi", "/home", "/media/ana/PHOTOS USB", "/mnt/backup", "/sys",
                         "/proc", "/tmp", "/run/user/1000", "/mnt/nas", "/mnt/remote"}) {
    sys.space[mp] = {.total_bytes = 100 * kGiB, .available_bytes = 40 * kGiB};
  }
  sys.space["/home"] = {.total_bytes = 900 * kGiB, .available_bytes = 300 * kGiB};
  sys.label["/dev/sdb1"] = "PHOTOS USB";
  // This disk under /mnt is removable only because the lookup says so. The stick under /media is
  // not in the set and has to be recognised by its mount point.
  sys.removable.insert("/dev/sdc1");

  std::vector<DriveInfo> drives = volumes_from_mountinfo(kDesktop, sys.lookups());

  // Sorted by mount point, whereas the list of asked mounts further down follows the order of the
  // table. The shares on /mnt/odd and /mnt/box have no space entry, so only that second list would
  // reveal them being touched.
  std::vector<DriveInfo> expected = {
      {"Computer", "/", 100 * kGiB, 40 * kGiB, false},
      {"home", "/home", 900 * kGiB, 300 * kGiB, false},
      {"PHOTOS USB", "/media/ana/PHOTOS USB", 100 * kGiB, 40 * kGiB, true},
      {"backup", "/mnt/backup", 100 * kGiB, 40 * kGiB, true},
      // Counted for free space only, even inside a system tree.
      {"1000", "/run/user/1000", 100 * kGiB, 40 * kGiB, false, true},
      {"tmp", "/tmp", 100 * kGiB, 40 * kGiB, false, true},
  };
  EXPECT_EQ(drives, expected);
  // Pseudo file systems, system trees and network shares are dropped before any statvfs.
  EXPECT_EQ(sys.asked, (std::vector<std::string>{"/", "/home", "/run/user/1000", "/tmp",
                                                 "/media/ana/PHOTOS USB", "/mnt/backup"}));
}

TEST(VolumesTest, OnlyTheVisibleMountAtAMountPointCounts) {
  FakeSystem sys;
  sys.space["/mnt/data"] = {.total_bytes = 10 * kGiB, .available_bytes = 1 * kGiB};
  sys.space["/mnt/twice"] = {.total_bytes = 20 * kGiB, .available_bytes = 2 * kGiB};
  sys.space["/"] = {.total_bytes = 50 * kGiB, .available_bytes = 5 * kGiB};
  // Only the upper disk has a label. Had the lower one been chosen, the name would be "twice",
  // from the mount point.
  sys.label["/dev/sdd1"] = "Second";
  constexpr std::string_view kText =
      "28 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
      // A disk hidden by a tmpfs mounted over it: the folder shows the tmpfs, in memory.
      "40 28 8:17 / /mnt/data rw - ext4 /dev/sdb1 rw\n"
      "41 40 0:50 / /mnt/data rw - tmpfs tmpfs rw\n"
      // The same point mounted twice: one volume, named from the mount on top.
      "42 28 8:33 / /mnt/twice rw - ext4 /dev/sdc1 rw\n"
      "43 42 8:49 / /mnt/twice rw - ext4 /dev/sdd1 rw\n";

  std::vector<DriveInfo> drives = volumes_from_mountinfo(kText, sys.lookups());

  // Both mounts at /mnt/data would report the same sizes, so the last value, in_memory, is what
  // shows that the tmpfs was taken and not the disk below it.
  std::vector<DriveInfo> expected = {
      {"Computer", "/", 50 * kGiB, 5 * kGiB, false},
      {"data", "/mnt/data", 10 * kGiB, 1 * kGiB, false, true},
      {"Second", "/mnt/twice", 20 * kGiB, 2 * kGiB, false},
  };
  EXPECT_EQ(drives, expected);
}

TEST(VolumesTest, DropsEmptyAndUnreadableVolumesAndSortsByComponents) {
  FakeSystem sys;
  // The two paths differ only in a blank against a slash, which is where sorting by component and
  // sorting by character disagree.
  sys.space["/srv/a b"] = {.total_bytes = 3, .available_bytes = 1};
  sys.space["/srv/a/b"] = {.total_bytes = 4, .available_bytes = 2};
  sys.space["/srv/zero"] = {.total_bytes = 0, .available_bytes = 0};
  sys.label["/dev/sdb1"] = "Caf\xE9";  // a Latin-1 label
  constexpr std::string_view kText =
      "50 1 8:17 / /srv/a\\040b rw - ext4 /dev/sdb1 rw\n"
      "51 1 8:18 / /srv/a/b rw - ext4 /dev/sdb2 rw\n"
      "52 1 8:19 / /srv/zero rw - ext4 /dev/sdb3 rw\n"
      "53 1 8:20 / /srv/gone rw - ext4 /dev/sdb4 rw\n"  // no space answer: not a folder
      "not a mountinfo line\n"
      "54 1 8:21 / /srv/short rw - ext4\n";

  std::vector<DriveInfo> drives = volumes_from_mountinfo(kText, sys.lookups());

  // Four of the six lines fall away: a total of 0, no space answer, a line with too few fields and
  // one that stops after the file system type. The size must be certain before the elements are
  // indexed.
  ASSERT_EQ(drives.size(), 2u);
  EXPECT_EQ(drives[0].mount_point, "/srv/a/b");  // "a" sorts before "a b"
  EXPECT_EQ(drives[0].name, "b");
  EXPECT_EQ(drives[1].mount_point, "/srv/a b");
  // The single byte E9 is not valid UTF-8 and becomes the replacement character U+FFFD, the three
  // bytes EF BF BD.
  EXPECT_EQ(drives[1].name, "Caf\xEF\xBF\xBD");
}

TEST(VolumesTest, ParsesOptionalFieldsAndEscapes) {
  // Two optional fields push the dash to index 8, so a parser that expected it at a fixed place
  // would misread the type and source. \011 is 9, a tab, and \134 is 92, a backslash at the very
  // end of the field.
  auto mounts = parse_mountinfo(
      "36 35 98:0 /mnt1 /mnt/with\\011tab\\134 rw,noatime master:1 shared:2 - ext3 /dev/root "
      "rw,errors=continue\n");
  ASSERT_EQ(mounts.size(), 1u);
  EXPECT_EQ(mounts[0].major, 98u);
  EXPECT_EQ(mounts[0].minor, 0u);
  EXPECT_EQ(mounts[0].root, "/mnt1");
  EXPECT_EQ(mounts[0].mount_point, "/mnt/with\ttab\\");
  EXPECT_EQ(mounts[0].fs_type, "ext3");
  EXPECT_EQ(mounts[0].source, "/dev/root");
}

TEST(VolumesTest, AvailableBytesComeFromTheLongestWholeComponentMatch) {
  // Each volume has its own number of available bytes, so the value returned tells which one was
  // chosen. "Data" and "Data Archive" share a beginning, which a match by characters would
  // confuse.
  const std::vector<DriveInfo> drives = {
      {"Computer", "/", 100, 10, false},
      {"Data", "/media/Data", 100, 20, true},
      {"Data Archive", "/media/Data Archive", 100, 30, true},
      {"Photos", "/media/Photos", 100, 40, true},
  };
  struct Case {
    const char* path;
    std::optional<uint64_t> expected;
  };
  // A trailing slash and ".." must not change the answer. The relative path finds nothing even
  // though "/" is listed, because no absolute mount point leads it.
  for (const Case& c : {
           Case{"/home/ana/lib", 10},
           Case{"/media/Photos/a.jpg", 40},
           Case{"/media/Photos", 40},
           Case{"/media/Photos/", 40},
           Case{"/media/Data Archive/x", 30},
           Case{"/media/Data/x", 20},
           Case{"/media/DataX/file", 10},    // not inside /media/Data
           Case{"/media/photos/a.jpg", 10},  // names differ in case on Linux
           Case{"/media/Photos/../Data/x", 20},
           Case{"relative/path", std::nullopt},
       }) {
    EXPECT_EQ(available_bytes_in(drives, c.path), c.expected) << c.path;
  }
  EXPECT_EQ(available_bytes_in({}, "/home"), std::nullopt);
}

TEST(VolumesTest, FreeSpaceOnATmpfsIsTheTmpfsOwnButNoTmpfsIsOfferedAsADrive) {
  FakeSystem sys;
  sys.space["/"] = {.total_bytes = 100 * kGiB, .available_bytes = 40 * kGiB};
  sys.space["/home"] = {.total_bytes = 900 * kGiB, .available_bytes = 300 * kGiB};
  sys.space["/tmp"] = {.total_bytes = 8 * kGiB, .available_bytes = 2 * kGiB};
  // Far smaller than the other figures, so an answer taken from the root volume by mistake would
  // stand out.
  sys.space["/run/user/1000"] = {.total_bytes = 1 * kGiB, .available_bytes = 1000};
  const std::vector<DriveInfo> volumes = volumes_from_mountinfo(kDesktop, sys.lookups());

  struct Case {
    const char* path;
    uint64_t expected;
  };
  // /srv has no mount of its own and falls to the root volume, while the paths below the two tmpfs
  // mounts must get the tmpfs figures and not the root's 40 GiB.
  for (const Case& c : {
           Case{"/tmp/lumetra/backup.lumetra", 2 * kGiB},
           Case{"/run/user/1000/staging", 1000},
           Case{"/home/ana", 300 * kGiB},
           Case{"/srv", 40 * kGiB},
       }) {
    EXPECT_EQ(available_bytes_in(volumes, c.path), c.expected) << c.path;
  }
  std::vector<std::string> offered;
  // The stick and the backup disk are missing here only because this test gives them no space; the
  // two tmpfs mounts are in volumes and are dropped by drives_to_json.
  for (const auto& drive : drives_to_json(volumes)) offered.push_back(drive["mountPoint"]);
  EXPECT_EQ(offered, (std::vector<std::string>{"/", "/home"}));
}

TEST(VolumesTest, DrivesJsonKeepsItsKeyOrder) {
  std::vector<DriveInfo> drives = {{"PHOTOS", "/media/PHOTOS", 5, 2, true}};
  // Compares the dumped text and not parsed values, so a change in key order fails as well. No
  // home is passed, hence the null.
  EXPECT_EQ(drives_to_json(drives).dump(),
            R"([{"name":"PHOTOS","mountPoint":"/media/PHOTOS","totalBytes":5,)"
            R"("availableBytes":2,"removable":true,"homeFolder":null}])");
}

TEST(VolumesTest, TheDriveHoldingTheHomeFolderNamesIt) {
  const std::vector<DriveInfo> drives = {
      {"Computer", "/", 100, 10, false},
      {"home", "/home", 100, 20, false},
      {"tmp", "/home/ana/tmp", 8, 2, false, true},  // in memory: never the home's drive
      {"USB", "/media/usb", 100, 30, true},
  };
  struct Case {
    std::optional<std::filesystem::path> home;
    std::vector<std::string> folders;  // homeFolder of each offered drive, "" for null
  };
  // At most one drive carries the folder. The home inside the tmpfs goes to /home, the next
  // longest match among the offered drives. /home/./ana/ is normalised but keeps its trailing
  // slash, and /media/usb2 is not inside /media/usb, so it falls to the root.
  for (const Case& c : {
           Case{"/home/ana", {"", "/home/ana", ""}},
           Case{"/home/ana/tmp", {"", "/home/ana/tmp", ""}},
           Case{"/home/./ana/", {"", "/home/ana/", ""}},
           Case{"/root", {"/root", "", ""}},
           Case{"/media/usb2/ana", {"/media/usb2/ana", "", ""}},
           Case{std::nullopt, {"", "", ""}},
       }) {
    std::vector<std::string> folders;
    for (const auto& drive : drives_to_json(drives, c.home)) {
      folders.push_back(drive["homeFolder"].is_null() ? "" : drive["homeFolder"]);
    }
    EXPECT_EQ(folders, c.folders) << c.home.value_or("none");
  }
}

// The volumes differ from machine to machine, so only rules that hold on any of them are tested.
// Where the list is empty, as in a bare container, the loop has nothing to check and the test
// passes.
TEST(VolumesTest, ThisMachineListsSortedDistinctVolumes) {
  std::vector<DriveInfo> drives = list_volumes();
  for (size_t i = 0; i < drives.size(); ++i) {
    EXPECT_GT(drives[i].total_bytes, 0u);
    EXPECT_LE(drives[i].available_bytes, drives[i].total_bytes);
    EXPECT_FALSE(drives[i].name.empty());
    if (i > 0) {
      // Strictly less, so one comparison of neighbours shows both that the list is sorted and that
      // no mount point occurs twice.
      EXPECT_LT(drives[i - 1].mount_point, drives[i].mount_point);
    }
  }
}

}  // namespace
}  // namespace lumetra::volumes
