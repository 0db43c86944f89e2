#include "indexing/debounce.h"

#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "library/db_recovery.h"

namespace lumetra::watcher {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Whether queuing the folder with this id makes sense now; each check reads the state of the
// moment, so a folder removed or a setting switched off since the change is dropped.
bool worth_indexing(const index::IndexingContext& app, const std::string& id,
                    const model::ModelFileTable& model_files) {
  const settings::Settings snapshot = app.settings->snapshot();
  const settings::LibraryFolder* folder = nullptr;
  for (const settings::LibraryFolder& f : snapshot.folders) {
    if (f.id == id) folder = &f;
  }
  if (folder == nullptr || !snapshot.watch_folders) return false;
  std::error_code ec;
  if (!fs::is_directory(folder->path, ec)) return false;
  const settings::ModelVariant variant = folder->model_variant.value_or(snapshot.model_variant);
  if (!model::download::variant_status(app.settings->data_root(), variant, model_files).installed) {
    return false;
  }
  Result<bool> indexed = app.index->on_library(
      [&](index::db::Database& db) { return index::db::folder_has_files(db, id); });
  return indexed && *indexed;
}

void run(WatchReceiver& receiver, const index::IndexingContext& app, const FolderWatcher& folders,
         const DebounceOptions& options) {
  index::JobQueue& jobs = app.index->jobs();
  // The last change of a folder, and the jobs taken by then: one of the folder's jobs taken later
  // scans what had changed, so the change asks for nothing more.
  struct Change {
    Clock::time_point at;
    uint64_t jobs_before;
  };
  std::map<std::string, Change> pending;  // by folder id
  for (;;) {
    WatchReceiver::Received got = receiver.receive_until(Clock::now() + options.wake);
    if (got.status == WatchReceiver::Status::kClosed) return;
    if (got.status == WatchReceiver::Status::kItem) {
      // Read after the change happened, so a job counted as later surely began after it.
      const uint64_t taken = jobs.jobs_taken();
      if (const auto* changed = std::get_if<FolderChanged>(&*got.item)) {
        pending[changed->id] = {app.clock(), taken};
      } else {
        const Clock::time_point now = app.clock();
        for (std::string& id : folders.watched_folder_ids()) {
          pending[std::move(id)] = {now, taken};
        }
      }
    }

    const std::optional<std::string> indexing = jobs.job_snapshot().current;
    if (pending.empty()) continue;

    const Clock::time_point now = app.clock();
    std::vector<std::string> ready;
    for (auto it = pending.begin(); it != pending.end();) {
      const Change& change = it->second;
      // A time ahead of the clock is not ready; the folder being indexed waits for its turn.
      const bool quiet = change.at <= now && now - change.at >= options.quiet;
      if (jobs.taken_since(it->first, change.jobs_before)) {
        it = pending.erase(it);
      } else if (quiet && it->first != indexing) {
        ready.push_back(it->first);
        it = pending.erase(it);
      } else {
        ++it;
      }
    }
    std::vector<std::string> queue;
    for (std::string& id : ready) {
      if (worth_indexing(app, id, *options.model_files)) queue.push_back(std::move(id));
    }
    if (!queue.empty()) index::enqueue_folders(app, std::move(queue));
  }
}

}  // namespace

void debounce_loop(WatchReceiver receiver, const index::IndexingContext& app,
                   const FolderWatcher& folders, DebounceOptions options) {
  try {
    run(receiver, app, folders, options);
  } catch (const LockPoisoned&) {
    // A poisoned lock ends the thread; the core writes no log, and watched changes simply stop
    // being queued.
  }
}

}  // namespace lumetra::watcher
