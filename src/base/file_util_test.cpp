#include "base/file_util.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "tests/support/file_lease.h"
#include "tests/support/poll.h"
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

// Sets the action for `signal` until destroyed. A handler goes in without SA_RESTART, so a
// blocked call the signal interrupts returns to its caller instead of being restarted.
class ScopedSignalAction {
 public:
  ScopedSignalAction(int signal, void (*handler)(int)) : signal_(signal) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    ::sigaction(signal, &action, &old_);
  }
  ~ScopedSignalAction() { ::sigaction(signal_, &old_, nullptr); }
  ScopedSignalAction(const ScopedSignalAction&) = delete;
  ScopedSignalAction& operator=(const ScopedSignalAction&) = delete;

 private:
  int signal_;
  struct sigaction old_ {};
};

std::atomic<int> signals_handled{0};
void count_signal(int) { signals_handled.fetch_add(1); }

// The byte count of the write(2) on `fd` that thread `tid` of this process sleeps in; none while
// it runs or sleeps in another call (the kernel then shows "running" or another call's number).
std::optional<uint64_t> blocked_write_size(pid_t tid, int fd) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long call = -1;
  uint64_t on = 0;
  uint64_t buffer = 0;
  uint64_t size = 0;
  if (!(in >> call >> std::hex >> on >> buffer >> size) || call != SYS_write ||
      on != static_cast<uint64_t>(fd)) {
    return std::nullopt;
  }
  return size;
}

int bytes_in_pipe(int read_end) {
  int n = -1;
  ::ioctl(read_end, FIONREAD, &n);
  return n;
}

// A write into a pipe goes on after a signal ended a write early. A blocked pipe write a signal
// interrupts returns the bytes it took, or fails with EINTR when it took none; the sizes the
// writer is seen asking for in turn show what write_all made of each.
TEST(FileUtilTest, WriteAllGoesOnAfterShortAndInterruptedWrites) {
  ScopedSignalAction action(SIGUSR1, &count_signal);
  // Sizes in halves of the pipe's capacity; between two sizes a signal interrupts the writer.
  struct Case {
    const char* name;
    size_t in_pipe;  // written before the writer starts
    size_t payload;
    std::vector<size_t> blocked_asking;
  };
  const Case cases[] = {
      {"fits in the pipe", 0, 1, {}},
      {"waits for room", 0, 6, {6}},
      {"short write", 0, 6, {6, 4}},
      {"interrupted before a byte", 2, 4, {4, 4}},
      {"short, then interrupted before a byte", 0, 6, {6, 4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::pipe2(fds, O_CLOEXEC), 0);
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);
    ::fcntl(write_end.get(), F_SETPIPE_SZ, 4 * ::sysconf(_SC_PAGESIZE));
    const int capacity = ::fcntl(write_end.get(), F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    const size_t half = static_cast<size_t>(capacity) / 2;
    std::string expected(c.in_pipe * half, 'p');
    ASSERT_TRUE(write_all(write_end.get(), expected).has_value());
    std::string payload(c.payload * half, '\0');
    for (size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<char>('a' + i * 7 % 26);
    expected += payload;

    signals_handled = 0;
    std::atomic<pid_t> tid{0};
    std::atomic<bool> done{false};
    std::optional<Result<void>> written;
    std::thread writer([&, fd = std::move(write_end)]() mutable {
      tid = ::gettid();
      written = write_all(fd.get(), payload);
      fd.reset();  // the reader sees the end
      done = true;
    });
    // Every wait below ends early if the writer stopped; whatever failed, the pipe is then drained
    // so that the writer can finish and be joined.
    const int fd = fds[1];
    for (size_t i = 0; i < c.blocked_asking.size(); ++i) {
      std::optional<uint64_t> asking;
      test::poll_until([&] {
        if (done) return true;
        asking = tid != 0 ? blocked_write_size(tid, fd) : std::nullopt;
        return asking && bytes_in_pipe(read_end.get()) == capacity;
      });
      if (done || !asking) {
        ADD_FAILURE() << "the writer was not seen in blocked write " << i;
        break;
      }
      EXPECT_EQ(asking, c.blocked_asking[i] * half) << "blocked write " << i;
      if (i + 1 == c.blocked_asking.size()) break;
      if (::pthread_kill(writer.native_handle(), SIGUSR1) != 0 ||
          !test::poll_until([&] { return signals_handled == static_cast<int>(i) + 1; })) {
        ADD_FAILURE() << "signal " << i << " was not handled";
        break;
      }
    }
    std::string got;
    char buf[4096];
    for (ssize_t n; (n = ::read(read_end.get(), buf, sizeof buf)) != 0;) {
      if (n > 0) {
        got.append(buf, static_cast<size_t>(n));
      } else if (errno != EINTR) {
        ADD_FAILURE() << "the pipe could not be read";
        break;
      }
    }
    writer.join();
    ASSERT_TRUE(written.has_value());
    EXPECT_TRUE(written->has_value()) << written->error().message();
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected);
  }
}

TEST(FileUtilTest, FailedWritesAndFlushesCarryTheSystemsCode) {
  ScopedSignalAction ignore_sigpipe(SIGPIPE, SIG_IGN);
  struct Case {
    const char* name;
    std::errc code;
    Result<void> (*run)();
  };
  const Case cases[] = {
      {"write to a full device", std::errc::no_space_on_device,
       [] { return write_all(UniqueFd(::open("/dev/full", O_WRONLY | O_CLOEXEC)).get(), "x"); }},
      {"write to a pipe nobody reads", std::errc::broken_pipe,
       [] {
         int fds[2];
         if (::pipe2(fds, O_CLOEXEC) != 0) return Result<void>(fail(errno_error()));
         ::close(fds[0]);
         return write_all(UniqueFd(fds[1]).get(), "x");
       }},
      {"flush a pipe", std::errc::invalid_argument,
       [] {
         int fds[2];
         if (::pipe2(fds, O_CLOEXEC) != 0) return Result<void>(fail(errno_error()));
         UniqueFd read_end(fds[0]);
         return flush_file(UniqueFd(fds[1]).get());
       }},
  };
  for (const Case& c : cases) {
    Result<void> r = c.run();
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error().io_code(), c.code) << c.name;
  }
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
