/*
 * Runs move_dir, copy_tree and dir_size on real files in temporary folders. make_tree builds one
 * known tree with a link to a file outside it, and expect_tree checks that a moved or copied tree
 * still has those contents, permissions and link. The two helpers mirror each other, so a change
 * to one needs the same change in the other. The test across volumes needs a second file system
 * and is skipped where there is none.
 */
#include "base/dir_tree.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>

#include "base/file_util.h"
#include "tests/support/temp_dir.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;

void write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, so the file is flushed and closed at the end of this statement,
  // before a caller reads or copies it.
  std::ofstream(path, std::ios::binary) << text;
}

// A tree with nested folders, an executable, and a link that points outside the tree.
void make_tree(const fs::path& root, const fs::path& outside) {
  write(root / "a.txt", "alpha");
  write(root / "sub" / "deeper" / "b.bin", std::string(1000, 'b'));
  write(root / "run", "#!/bin/sh\n");
  // A file created by a stream has no execute bits, so a copy that dropped the permissions would
  // show up in expect_tree.
  fs::permissions(root / "run", fs::perms(0755));
  write(outside, "secret outside the tree");
  fs::create_symlink(outside, root / "sub" / "link");
}

void expect_tree(const fs::path& root, const fs::path& outside) {
  EXPECT_EQ(read_file(root / "a.txt").value(), "alpha");
  EXPECT_EQ(read_file(root / "sub" / "deeper" / "b.bin").value(), std::string(1000, 'b'));
  EXPECT_EQ(fs::status(root / "run").permissions(), fs::perms(0755));
  // read_symlink throws on anything but a link, hence the ASSERT. It leaves only this helper; the
  // calling test goes on.
  ASSERT_TRUE(fs::is_symlink(root / "sub" / "link"));
  EXPECT_EQ(fs::read_symlink(root / "sub" / "link"), outside);
}

// Compares the device numbers. A path that stat cannot read counts as being on another file
// system.
bool same_file_system(const fs::path& a, const fs::path& b) {
  struct stat sa {};
  struct stat sb {};
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev;
}

TEST(DirTree, MoveRenamesOnOneVolumeAndCreatesTheParent) {
  test::TempDir dir;
  make_tree(dir.path() / "from", dir.path() / "outside.txt");
  // Neither "new" nor "place" exists yet, and a rename alone would fail without them.
  const fs::path to = dir.path() / "new" / "place" / "to";
  ASSERT_TRUE(move_dir(dir.path() / "from", to).has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "from"));
  expect_tree(to, dir.path() / "outside.txt");

  // A source that is not there moves nothing and is no error.
  EXPECT_TRUE(move_dir(dir.path() / "missing", dir.path() / "elsewhere").has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "elsewhere"));
}

TEST(DirTree, MoveAcrossVolumesCopiesThenDeletes) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no /dev/shm";
  test::TempDir dir;
  test::TempDir other("/dev/shm");
  if (same_file_system(dir.path(), other.path())) GTEST_SKIP() << "one file system only";
  make_tree(dir.path() / "from", dir.path() / "outside.txt");
  ASSERT_TRUE(move_dir(dir.path() / "from", other.path() / "to").has_value());
  EXPECT_FALSE(fs::exists(dir.path() / "from"));
  expect_tree(other.path() / "to", dir.path() / "outside.txt");
  // Deleting the source must remove the link itself and leave the file it pointed to.
  EXPECT_EQ(read_file(dir.path() / "outside.txt").value(), "secret outside the tree");
}

TEST(DirTree, CopyKeepsLinksAsLinksAndReportsTheFirstFailure) {
  test::TempDir dir;
  make_tree(dir.path() / "from", dir.path() / "outside.txt");
  ASSERT_TRUE(copy_tree(dir.path() / "from", dir.path() / "copy").has_value());
  expect_tree(dir.path() / "copy", dir.path() / "outside.txt");
  expect_tree(dir.path() / "from", dir.path() / "outside.txt");

  // A file where the destination folder should be.
  write(dir.path() / "blocked", "x");
  Result<void> blocked = copy_tree(dir.path() / "from", dir.path() / "blocked");
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind(), AppError::Kind::kIo);

  // A FIFO is neither copied nor waited on.
  fs::create_directories(dir.path() / "pipes");
  // Opening a FIFO that has no writer for reading blocks, so a copy that tried it would hang here
  // instead of failing.
  ASSERT_EQ(::mkfifo((dir.path() / "pipes" / "fifo").c_str(), 0600), 0);
  Result<void> fifo = copy_tree(dir.path() / "pipes", dir.path() / "pipes-copy");
  ASSERT_FALSE(fifo.has_value());
  EXPECT_EQ(fifo.error().io_code(), std::errc::not_supported);

  // The source missing is an error for a copy.
  EXPECT_FALSE(copy_tree(dir.path() / "missing", dir.path() / "c2").has_value());
}

TEST(DirTree, CopyIntoItsOwnSubfolderLeavesTheCopyOut) {
  test::TempDir dir;
  make_tree(dir.path() / "from", dir.path() / "outside.txt");
  // The destination lies inside a folder the copy walks, so the walk meets its own output.
  const fs::path inside = dir.path() / "from" / "sub" / "copy";
  ASSERT_TRUE(copy_tree(dir.path() / "from", inside).has_value());
  expect_tree(inside, dir.path() / "outside.txt");
  EXPECT_FALSE(fs::exists(inside / "sub" / "copy"));
}

TEST(DirTree, SizeCountsRegularFilesOnly) {
  test::TempDir dir;
  make_tree(dir.path() / "tree", dir.path() / "outside.txt");
  // A link back up the tree would never end if it were followed.
  fs::create_directory_symlink(dir.path() / "tree", dir.path() / "tree" / "sub" / "loop");
  // "alpha" is 5 bytes, b.bin 1000 and the script 10 with its newline; the 23 bytes behind the
  // link are left out.
  EXPECT_EQ(dir_size(dir.path() / "tree"), 5u + 1000u + 10u);  // no link's target is counted
  EXPECT_EQ(dir_size(dir.path() / "missing"), 0u);
  // A path that is itself a regular file has nothing below it, hence 0.
  EXPECT_EQ(dir_size(dir.path() / "outside.txt"), 0u);
}

}  // namespace
}  // namespace lumetra
