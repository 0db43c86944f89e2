// BackupProgressReporter: the "backup-progress" events of one backup or restore. The first report
// and every report that reaches the total are always sent; in between at most one every 100 ms,
// however small the copied pieces are.
//
// Thread contract: report() may be called from any thread; the time of the last event lives
// under "progress lock" (a poisoned lock throws LockPoisoned "progress lock poisoned"), which is
// held around nothing but the emit (what the event sink locks is taken inside it).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>

#include "base/events.h"
#include "base/named_mutex.h"

namespace lumetra::backup {

inline constexpr std::string_view kBackupProgressEvent = "backup-progress";

enum class Stage : uint8_t { kBackup, kRestore };

using MonotonicNow = std::function<std::chrono::steady_clock::time_point()>;

class BackupProgressReporter {
 public:
  BackupProgressReporter(EventSink& events, Stage stage,
                         MonotonicNow now = &std::chrono::steady_clock::now)
      : events_(events), stage_(stage), now_(std::move(now)) {}

  // Emits {"stage", "done", "total"} unless an event went out less than 100 ms ago and `done` is
  // below `total`. A failed emit is ignored.
  void report(uint64_t done, uint64_t total) LM_EXCLUDES(mu_);

 private:
  EventSink& events_;
  const Stage stage_;
  const MonotonicNow now_;
  NamedMutex mu_{"progress lock"};
  std::optional<std::chrono::steady_clock::time_point> last_ LM_GUARDED_BY(mu_);
};

}  // namespace lumetra::backup
