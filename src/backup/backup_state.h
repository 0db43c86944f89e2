// BackupState: what backup, restore and the start-up clean-up of their leftovers share so that
// they never overlap: the busy flag one of them holds at a time, and the user's request to cancel
// the running backup or restore.
//
// Thread contract: every member may be called from any thread; the flags are independent atomics
// and order nothing else; nobody waits on them.
#pragma once

#include <atomic>

namespace lumetra::backup {

class BackupState {
 public:
  // Sets the busy flag. Returns true when it was clear: the caller now owns it, and a cancel
  // requested before is forgotten. Returns false, changing nothing, when another operation holds
  // it.
  bool try_take_busy();
  void release_busy();
  bool busy() const;

  void request_cancel();
  bool cancel_requested() const;

 private:
  std::atomic<bool> busy_{false};
  std::atomic<bool> cancel_{false};
};

}  // namespace lumetra::backup
