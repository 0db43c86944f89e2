// Runs a command-line tool (looked up on PATH, no shell) for a test that makes its own fixtures,
// and waits for it to end.
#pragma once

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>

#include <string>
#include <vector>

extern char** environ;

namespace lumetra::test {

// The tool's exit status; -1 when it could not be started or did not exit normally.
inline int run_tool(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace lumetra::test
