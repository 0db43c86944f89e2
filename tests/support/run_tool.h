// Runs command-line tools (ImageMagick, ffmpeg, vipsthumbnail...) for tests and benchmarks: no
// shell, so arguments need no quoting. Their standard output is discarded.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <string>
#include <vector>

extern char** environ;

namespace lumetra::test {

// What becomes of a tool's standard error; its standard output is always discarded.
enum class ToolErrors { kShown, kDiscarded };

// Starts the tool with the environment plus `extra_env` ("NAME=value"), in `cwd` when one is
// given; its process id, or -1 when it could not be started.
inline pid_t start_tool(const std::vector<std::string>& args,
                        const std::vector<std::string>& extra_env = {}, const std::string& cwd = {},
                        ToolErrors errors = ToolErrors::kShown) {
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : extra_env) envp.push_back(const_cast<char*>(e.c_str()));
  for (char** e = environ; *e != nullptr; ++e) envp.push_back(*e);
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  if (errors == ToolErrors::kDiscarded) {
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  }
  if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  return rc == 0 ? pid : -1;
}

// Waits for a tool started by start_tool; its exit status, or -1 when it did not exit normally.
inline int wait_tool(pid_t pid) {
  if (pid < 0) return -1;
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

inline int run_tool(const std::vector<std::string>& args) { return wait_tool(start_tool(args)); }

}  // namespace lumetra::test
