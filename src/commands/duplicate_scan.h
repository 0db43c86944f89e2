// DuplicateScanState: the user's request to stop the running similar-shot scan, which
// find_duplicates reads while it compares and cancel_duplicates raises.
//
// Thread contract: every member may be called from any thread; the flag is an atomic that orders
// nothing else. A scan clears it as it starts, so a request made before any scan ran, or while a
// scan waits for the one before it, is forgotten.
#pragma once

#include <atomic>

namespace lumetra::commands {

class DuplicateScanState {
 public:
  void begin_scan() { cancel_.store(false, std::memory_order_release); }
  void request_cancel() { cancel_.store(true, std::memory_order_release); }
  // The flag the scan reads; alive as long as this state.
  const std::atomic<bool>& cancel_flag() const { return cancel_; }

 private:
  std::atomic<bool> cancel_{false};
};

}  // namespace lumetra::commands
