// Holds a write lease on a file for one test: while it is held, any other open of the file must
// wait for the lease to be broken, which is how Linux shows a file another program is using.
// Root may take a lease on any file, so this works where permission tests cannot.
#pragma once

#include <fcntl.h>
#include <signal.h>

#include <filesystem>

#include "base/file_util.h"

namespace lumetra::test {

class FileLease {
 public:
  explicit FileLease(const std::filesystem::path& path)
      : fd_(::open(path.c_str(), O_WRONLY | O_CLOEXEC)) {
    // Breaking the lease signals its holder, this process; the default action would end it.
    ::signal(SIGIO, SIG_IGN);
    held_ = fd_ && ::fcntl(fd_.get(), F_SETLEASE, F_WRLCK) == 0;
  }

  bool held() const { return held_; }

 private:
  UniqueFd fd_;  // closing it gives up the lease
  bool held_ = false;
};

}  // namespace lumetra::test
