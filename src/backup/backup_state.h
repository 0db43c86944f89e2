// BackupState: what backup and restore share with the rest of the program. For now only the two
// flags other operations read: busy while a backup or restore runs (the start-up check takes it
// too while it removes their leftovers), and the request to cancel a running backup.
//
// Thread contract: every member may be called from any thread; the flags are independent atomics
// and order nothing else.
#pragma once

#include <atomic>

namespace lumetra::backup {

class BackupState {
 public:
  // Sets the busy flag. Returns true when it was clear (the caller now owns it), false when a
  // backup or restore already holds it.
  bool try_take_busy();
  void release_busy();
  bool busy() const;

  void request_cancel();
  void clear_cancel();
  bool cancel_requested() const;

 private:
  std::atomic<bool> busy_{false};
  std::atomic<bool> cancel_{false};
};

}  // namespace lumetra::backup
