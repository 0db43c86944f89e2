/*
 * One atomic exchange picks the winner among racing takers; the acquire loads pair with the
 * release stores.
 */
#include "backup/backup_state.h"

namespace lumetra::backup {

bool BackupState::try_take_busy() {
  if (busy_.exchange(true, std::memory_order_acq_rel)) return false;
  // Runs only after winning, so a losing taker leaves the holder's cancel in place.
  cancel_.store(false, std::memory_order_release);
  return true;
}
void BackupState::release_busy() { busy_.store(false, std::memory_order_release); }
bool BackupState::busy() const { return busy_.load(std::memory_order_acquire); }

void BackupState::request_cancel() { cancel_.store(true, std::memory_order_release); }
bool BackupState::cancel_requested() const { return cancel_.load(std::memory_order_acquire); }

}  // namespace lumetra::backup
