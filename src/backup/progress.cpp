#include "backup/progress.h"

#include <nlohmann/json.hpp>

namespace lumetra::backup {

namespace {
constexpr std::chrono::milliseconds kMinGap{100};
}  // namespace

void BackupProgressReporter::report(uint64_t done, uint64_t total) {
  NamedMutex::Guard lock(mu_);
  const auto now = now_();
  // A clock reading earlier than the last event counts as too soon, like one within the gap.
  if (done < total && last_ && now < *last_ + kMinGap) return;
  last_ = now;
  nlohmann::ordered_json payload = nlohmann::ordered_json::object();
  payload["stage"] = stage_ == Stage::kBackup ? "backup" : "restore";
  payload["done"] = done;
  payload["total"] = total;
  (void)events_.emit(kBackupProgressEvent, payload.dump());
}

}  // namespace lumetra::backup
