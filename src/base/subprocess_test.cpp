/*
 * Runs real child processes, mostly small shell scripts written into a temporary directory, and
 * checks their output, their end status and that nothing they started survives. Most tests go
 * through run_captured, which covers starting, reading, polling and killing in one call; the last
 * two drive a Subprocess directly to check ownership and reaping. Each test shares one fixture,
 * which builds the scripts and afterwards checks that no child is left.
 */
#include "base/subprocess.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <string>
#include <thread>

#include "base/file_util.h"
#include "tests/support/child_processes.h"
#include "tests/support/poll.h"
#include "tests/support/temp_dir.h"

namespace lumetra {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

class SubprocessTest : public ::testing::Test {
 protected:
  // Runs after each test body, so a child left behind fails the very test that started it, even
  // when its other checks passed.
  void TearDown() override { EXPECT_TRUE(test::child_pids().empty()); }

  // A shell script with `body`, made executable.
  fs::path script(const std::string& name, const std::string& body) {
    fs::path path = dir_.path() / name;
    // The "#!/bin/sh" line is required: programs are started without a shell, so the kernel needs
    // it to find the interpreter.
    EXPECT_TRUE(write_file_atomically(path, dir_.path() / (name + ".tmp"), "#!/bin/sh\n" + body));
    fs::permissions(path, fs::perms::owner_all);
    return path;
  }

  test::TempDir dir_;
};

TEST_F(SubprocessTest, CapturesBothOutputsAndTheExitCode) {
  // The two streams get different arguments and prefixes, so swapped pipes or swapped arguments
  // would show. Exit code 3 cannot be mistaken for success.
  fs::path prog = script("prog", "printf 'out:%s' \"$1\"; printf 'err:%s' \"$2\" >&2; exit 3\n");
  // Arguments reach the child unchanged: no shell sees them.
  auto run = run_captured(prog, {"a b;$(x)", "'\""});
  ASSERT_TRUE(run) << run.error().message();
  EXPECT_EQ(run->end, CapturedRun::End::kExited);
  EXPECT_EQ(run->status.code, 3);
  EXPECT_FALSE(run->status.success());
  EXPECT_EQ(run->out.bytes, "out:a b;$(x)");
  EXPECT_EQ(run->err.bytes, "err:'\"");
}

TEST_F(SubprocessTest, ReadsLargeOutputOnBothPipesWithoutStalling) {
  // Both sizes far exceed what a pipe buffers. The script finishes standard output before it
  // begins standard error, so reading the pipes one after the other would block in either order.
  // The time limit turns such a stall into kTimedOut instead of a hang.
  fs::path prog = script("big", "head -c 3000000 /dev/zero; head -c 2000000 /dev/zero >&2\n");
  auto run = run_captured(prog, {}, {.time_limit = 20s});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->end, CapturedRun::End::kExited);
  EXPECT_EQ(run->out.bytes.size(), 3000000u);
  EXPECT_EQ(run->err.bytes.size(), 2000000u);
}

TEST_F(SubprocessTest, StandardInputIsTheNullDevice) {
  // Without arguments cat copies its standard input. The null device gives end of file at once, so
  // it exits with 0 and prints nothing.
  auto run = run_captured("/bin/cat", {}, {.time_limit = 20s});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->end, CapturedRun::End::kExited);
  EXPECT_TRUE(run->status.success());
  EXPECT_EQ(run->out.bytes, "");
}

TEST_F(SubprocessTest, ReportsTheSignalThatEndedTheChild) {
  // $$ is the shell's own process id, so the script dies by the signal and never produces an exit
  // code.
  auto run = run_captured(script("term", "kill -TERM $$\n"), {});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->status.code, std::nullopt);
  EXPECT_EQ(run->status.signal, SIGTERM);
}

TEST_F(SubprocessTest, FailsToStartWhatCannotRun) {
  fs::path not_executable = dir_.path() / "plain";
  ASSERT_TRUE(write_file_atomically(not_executable, dir_.path() / "plain.tmp", "#!/bin/sh\n"));
  // With every execute bit gone the file exists and has a valid first line, yet the kernel refuses
  // to run it.
  fs::permissions(not_executable, fs::perms::owner_read | fs::perms::owner_write);
  for (const fs::path& program : {dir_.path() / "missing", not_executable, dir_.path()}) {
    auto run = run_captured(program, {});
    ASSERT_FALSE(run) << program;
    EXPECT_EQ(run.error().kind(), AppError::Kind::kIo);
  }
}

TEST_F(SubprocessTest, TimeLimitKillsTheChildAndWhatItStarted) {
  // The shell waits for sleep, which holds the pipes: only killing the group ends the readers.
  fs::path prog = script("hang", "sleep 30; echo never\n");
  // The limit is noticed at a poll, so with kPollInterval at 100 ms a limit of 150 ms takes effect
  // at a later poll, still long before the sleep of 30 s ends.
  auto run = run_captured(prog, {}, {.time_limit = 150ms});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->end, CapturedRun::End::kTimedOut);
  EXPECT_EQ(run->status.signal, SIGKILL);
  EXPECT_EQ(run->out.bytes, "");
}

TEST_F(SubprocessTest, CancelKillsTheChild) {
  const fs::path started = dir_.path() / "started";
  std::atomic<bool> cancel{false};
  // Waits for the script's marker file, so the flag goes up while the child runs and not before it
  // starts. The thread is declared after the objects it refers to, so it is joined before they are
  // destroyed.
  std::jthread raiser([&] {
    test::poll_until([&] { return fs::exists(started); });
    cancel = true;
  });
  auto run = run_captured(script("hang", "touch '" + started.string() + "'\nexec sleep 30\n"), {},
                          {.cancel = &cancel});
  ASSERT_TRUE(run);
  EXPECT_EQ(run->end, CapturedRun::End::kCanceled);
  EXPECT_EQ(run->status.signal, SIGKILL);
}

TEST_F(SubprocessTest, LeftoversOfAnEndedChildAreEnded) {
  // The script ends at once, but its background sleep keeps both pipes open.
  auto run = run_captured(script("bg", "sleep 30 & echo $!\n"), {}, {.time_limit = 20s});
  ASSERT_TRUE(run);
  // kExited shows that the run ended with the script and did not wait for the 20 s limit, although
  // the sleep still held the pipes.
  EXPECT_EQ(run->end, CapturedRun::End::kExited);
  // The script printed $!, the process id of its background sleep; stoi stops at the newline.
  pid_t leftover = std::stoi(run->out.bytes);
  // The orphan is reaped by init, which takes a moment.
  for (int i = 0; i < 200 && test::process_alive(leftover); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(test::process_alive(leftover));
}

TEST_F(SubprocessTest, OwnerKillsAndReapsOnDestruction) {
  pid_t pid = -1;
  {
    auto child = Subprocess::start("/bin/sleep", {"30"});
    ASSERT_TRUE(child);
    pid = child->pid();
    // The result has two layers: the outer one tells whether the query worked, the inner one is
    // empty while the child runs.
    auto still = child->try_wait();
    ASSERT_TRUE(still);
    EXPECT_FALSE(still->has_value());
    // Moving hands the child over; only the last owner reaps it.
    Subprocess moved = std::move(*child);
    EXPECT_EQ(moved.pid(), pid);
  }
  // Checked without polling, because the destructor at the end of the block has already reaped the
  // child.
  EXPECT_FALSE(test::process_alive(pid));
}

TEST_F(SubprocessTest, KillThenWaitGivesTheStatusOnce) {
  auto child = Subprocess::start("/bin/sleep", {"30"});
  ASSERT_TRUE(child);
  child->kill();
  auto status = child->wait();
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  EXPECT_TRUE(child->reaped());
  child->kill();  // after reaping, nothing to signal
  // The child can be reaped only once, so this answer has to come from the status that wait()
  // stored.
  auto again = child->try_wait();
  ASSERT_TRUE(again && again->has_value());
  EXPECT_EQ((*again)->signal, SIGKILL);
}

}  // namespace
}  // namespace lumetra
