#include "base/file_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "tests/support/file_lease.h"
#include "tests/support/temp_dir.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;

// The two writers through a temporary file: flushed to disk, and not.
struct Writer {
  const char* name;
  Result<void> (*write)(const fs::path& target, const fs::path& temp, std::string_view bytes);
};
const Writer kWriters[] = {{"write_file_atomically", &write_file_atomically},
                           {"replace_file", &replace_file}};

TEST(FileUtilTest, AtomicWriteReplacesTheFileAndReadsBack) {
  for (const Writer& w : kWriters) {
    SCOPED_TRACE(w.name);
    test::TempDir dir;
    fs::path target = dir.path() / "a.json";
    ASSERT_TRUE(w.write(target, dir.path() / "a.json.tmp", "old").has_value());
    ASSERT_TRUE(w.write(target, dir.path() / "a.json.tmp", "new").has_value());
    EXPECT_EQ(read_file(target).value(), "new");
    EXPECT_FALSE(fs::exists(dir.path() / "a.json.tmp"));
  }
}

TEST(FileUtilTest, WriteCountsAsSavedOnceRenamedEvenIfTheFolderCannotBeFlushed) {
  test::TempDir dir;
  // A folder its writer may change but not read: the file is replaced, the folder cannot be
  // opened for its flush. Root ignores the mode, so the child writes as another user.
  const fs::path folder = dir.path() / "write-only";
  fs::create_directory(folder);
  fs::permissions(dir.path(), fs::perms(0711));
  if (::geteuid() == 0) {
    ASSERT_EQ(::chown(folder.c_str(), 65534, 65534), 0);
  }
  ASSERT_EQ(::chmod(folder.c_str(), 0300), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (::chdir(folder.c_str()) != 0) ::_exit(3);
    if (::geteuid() == 0 && (::setgid(65534) != 0 || ::setuid(65534) != 0)) ::_exit(3);
    ::_exit(write_file_atomically("a.json", "a.json.tmp", "new") ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(read_file(folder / "a.json").value(), "new");
}

TEST(FileUtilTest, AtomicWriteReplacesAStaleTemporaryOfAnyKind) {
  test::TempDir dir;
  const fs::path outside = dir.path() / "outside";
  std::ofstream(outside) << "keep";
  struct Case {
    const char* name;
    void (*place)(const fs::path& temp, const fs::path& outside);
  };
  const Case cases[] = {
      {"symlink to a file", [](const fs::path& t, const fs::path& o) { fs::create_symlink(o, t); }},
      {"dangling symlink",
       [](const fs::path& t, const fs::path& o) { fs::create_symlink(o.string() + ".new", t); }},
      {"hard link", [](const fs::path& t, const fs::path& o) { fs::create_hard_link(o, t); }},
      {"fifo", [](const fs::path& t, const fs::path&) { ASSERT_EQ(::mkfifo(t.c_str(), 0600), 0); }},
  };
  for (const Writer& w : kWriters) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(w.name) + ": " + c.name);
      const fs::path target = dir.path() / "settings.json";
      const fs::path temp = dir.path() / "settings.json.tmp";
      std::ofstream(target) << "old";
      c.place(temp, outside);
      // Only a guard against a write that blocks: a detached thread, so a hang fails the case
      // instead of the whole run.
      auto done = std::make_shared<std::promise<Result<void>>>();
      std::future<Result<void>> result = done->get_future();
      std::thread([done, target, temp, write = w.write] {
        done->set_value(write(target, temp, "new"));
      }).detach();
      ASSERT_EQ(result.wait_for(std::chrono::minutes(1)), std::future_status::ready);
      ASSERT_TRUE(result.get().has_value());
      EXPECT_EQ(read_file(target).value(), "new");
      struct stat st {};
      ASSERT_EQ(::lstat(target.c_str(), &st), 0);
      EXPECT_TRUE(S_ISREG(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0600u);
      EXPECT_FALSE(fs::exists(fs::symlink_status(temp)));
      EXPECT_EQ(read_file(outside).value(), "keep");
      EXPECT_FALSE(fs::exists(outside.string() + ".new"));
    }
  }

  // A folder at the temporary name is not ours to empty: the write fails, the target stays.
  const fs::path target = dir.path() / "a.json";
  std::ofstream(target) << "old";
  fs::create_directories(dir.path() / "a.json.tmp" / "inside");
  auto r = write_file_atomically(target, dir.path() / "a.json.tmp", "new");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().io_code(), std::errc::is_a_directory);
  EXPECT_EQ(read_file(target).value(), "old");
  EXPECT_TRUE(fs::exists(dir.path() / "a.json.tmp" / "inside"));
}

TEST(FileUtilTest, FailedWriteIsAnIoErrorAndLeavesNothing) {
  test::TempDir dir;
  // A regular file where a folder is expected fails even for root.
  std::ofstream(dir.path() / "plain") << "x";
  auto r = write_file_atomically(dir.path() / "plain" / "a", dir.path() / "plain" / "a.tmp", "x");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), AppError::Kind::kIo);
  EXPECT_EQ(r.error().message(), "The file system returned an error: Not a directory");

  auto missing = read_file(dir.path() / "nothing");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().io_code(), std::errc::no_such_file_or_directory);
}

TEST(FileUtilTest, OpenRegularFileNeverWaitsAndRefusesOtherEntries) {
  test::TempDir dir;
  std::ofstream(dir.path() / "plain") << "12345";
  auto plain = open_regular_file(dir.path() / "plain");
  ASSERT_TRUE(plain.has_value());
  EXPECT_EQ(plain->size, 5u);
  // Reads block again as usual once the file is open.
  EXPECT_EQ(::fcntl(plain->fd.get(), F_GETFL) & O_NONBLOCK, 0);
  plain->fd.reset();  // a write lease needs the file to be open nowhere else

  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  struct Case {
    const char* name;
    std::errc code;
  };
  for (const Case& c :
       {Case{"missing", std::errc::no_such_file_or_directory}, Case{".", std::errc::is_a_directory},
        Case{"pipe", std::errc::invalid_argument}}) {
    auto r = open_regular_file(dir.path() / c.name);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().io_code(), c.code) << c.name;
  }

  test::FileLease lease(dir.path() / "plain");
  ASSERT_TRUE(lease.held());
  auto leased = open_regular_file(dir.path() / "plain");
  ASSERT_FALSE(leased.has_value());
  EXPECT_EQ(leased.error().io_code(), std::errc::operation_would_block);
}

TEST(FileUtilTest, PrivateDirsAreCreatedWithOwnerOnlyAccess) {
  test::TempDir dir;
  fs::path deep = dir.path() / "a" / "b";
  ASSERT_TRUE(create_private_dirs(deep).has_value());
  ASSERT_TRUE(create_private_dirs(deep).has_value());  // existing is fine
  for (const fs::path& p : {dir.path() / "a", deep}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u) << p;
  }
  std::ofstream(dir.path() / "file") << "x";
  EXPECT_FALSE(create_private_dirs(dir.path() / "file" / "sub").has_value());
}

TEST(FileUtilTest, PathStartsWithComparesWholeComponents) {
  struct Case {
    const char* path;
    const char* prefix;
    bool expected;
  };
  for (const Case& c : {
           Case{"/a/b/x.jpg", "/a/b", true},
           Case{"/a/b/x.jpg", "/a/b/", true},
           Case{"/a/b", "/a/b", true},
           Case{"/a/b/", "/a/b", true},
           Case{"/a/bc/x.jpg", "/a/b", false},
           Case{"/a", "/a/b", false},
           Case{"/media/Data/x", "/media/data", false},
           Case{"/anything", "/", true},
           Case{"relative/x", "/", false},
       }) {
    EXPECT_EQ(path_starts_with(c.path, c.prefix), c.expected) << c.path << " vs " << c.prefix;
  }
}

}  // namespace
TEST(FileUtilTest, CleaningAFolderKeepsTheGivenEntryAndTheNewestOthers) {
  test::TempDir tmp;
  const fs::path dir = tmp.path();
  const auto now = fs::file_time_type::clock::now();
  std::vector<fs::path> made;
  for (int i = 0; i < 14; ++i) {
    made.push_back(dir / (std::to_string(i) + ".jpg"));
    std::ofstream(made.back()) << i;
    // 0 is the newest; the kept entry (13) is the oldest of all and must stay anyway.
    fs::last_write_time(made.back(), now - std::chrono::minutes(i));
  }
  remove_all_but_newest(dir, made[13], 11, ".part");
  for (int i = 0; i < 14; ++i) {
    const bool kept = i < 11 || i == 13;
    EXPECT_EQ(fs::exists(made[static_cast<size_t>(i)]), kept) << i;
  }
  remove_all_but_newest(dir / "missing", dir / "missing" / "a.jpg", 11,
                        ".part");  // nothing to list: no failure
}

TEST(FileUtilTest, CleaningAFolderLeavesWhatOthersAreStillMaking) {
  // Many requests filling the folder at once: files still being written count for nothing and
  // stay until abandoned; entries just made stay however many newer ones there are.
  test::TempDir tmp;
  const fs::path dir = tmp.path();
  const auto now = fs::file_time_type::clock::now();
  const struct {
    const char* name;
    fs::file_time_type::duration age;
    bool stays_at_five;  // of the newest others kept
    bool stays_at_none;
  } kCases[] = {
      {"kept.jpg", std::chrono::hours(5), true, true},
      {"fresh 1.jpg", std::chrono::seconds(0), true, true},
      {"fresh 2.jpg", std::chrono::seconds(1), true, true},
      {"fresh 3.jpg", std::chrono::seconds(2), true, true},
      {"fresh 4.jpg", kSettlingEntry - std::chrono::seconds(5), true, true},
      {"settled 1.jpg", std::chrono::minutes(2), true, false},
      {"settled 2.jpg", std::chrono::minutes(3), false, false},
      {"a.1-1.part", std::chrono::seconds(0), true, true},
      {"b.1-2.part", std::chrono::minutes(50), true, true},
      {"c.1-3.part", kAbandonedTemporary + std::chrono::minutes(1), false, false},
  };
  for (const auto& c : kCases) {
    std::ofstream(dir / c.name) << c.name;
    fs::last_write_time(dir / c.name, now - c.age);
  }
  remove_all_but_newest(dir, dir / "kept.jpg", 5, ".part");
  for (const auto& c : kCases) EXPECT_EQ(fs::exists(dir / c.name), c.stays_at_five) << c.name;
  remove_all_but_newest(dir, dir / "kept.jpg", 0, ".part");
  for (const auto& c : kCases) EXPECT_EQ(fs::exists(dir / c.name), c.stays_at_none) << c.name;
}

}  // namespace lumetra
