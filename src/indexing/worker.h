// The indexing queue's one worker: index::enqueue_folders queues library folders by id and starts
// the worker when none runs; index::run_worker takes the folders in order, runs each folder's job
// on a pool sized by the `cpuLimit` setting, reports a failed folder through "index-progress", and
// when the queue is empty unloads the face models, may show the end-of-run notification and ends.
//
// Thread contract: enqueue_folders may be called from any thread. At most one worker runs the
// queue; the decisions to start one and to end are each made under SearchIndex's "job lock", so
// an id is never left queued without a worker unless the queue is blocked (or no thread could be
// started, see enqueue_folders).
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "base/shell.h"
#include "faces/face_runtime.h"
#include "faces/track.h"
#include "indexing/index_job.h"
#include "indexing/progress.h"
#include "library/search_index.h"
#include "runtime/model_runtime.h"
#include "settings/settings_store.h"

namespace lumetra::faces {
class FaceServices;
}  // namespace lumetra::faces

namespace lumetra::index {

// Starts `body` on a thread of its own. Errors: AppError::Io when no thread can be started.
using ThreadStarter = std::function<Result<void>(std::function<void()> body)>;

// The default ThreadStarter: a detached thread without a name and with the default stack size.
Result<void> start_detached_thread(std::function<void()> body);

// One regrouping of the library's faces into people.
using RunGrouping = std::function<Result<faces::GroupingStats>(SearchIndex&)>;

// The default RunGrouping (regroup.cpp): faces::group::run_grouping at the library's clock.
Result<faces::GroupingStats> run_grouping_now(SearchIndex& index);

// Writes the error of a grouping run that failed to standard error, the program's log.
void log_grouping_failure(const AppError& error);

// What the worker, regrouping and the watcher's debounce reach of the application: the narrower
// view of its wiring (commands::App::indexing). Cheap to copy; every copy shares the same
// objects.
struct IndexingContext {
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<SearchIndex> index;
  std::shared_ptr<runtime::ModelRuntime> runtime;
  std::shared_ptr<faces::FaceRuntime> faces;  // may be empty
  // The face analysis; may be empty, and then no regrouping runs in the background either.
  std::shared_ptr<faces::FaceServices> face_services;
  std::shared_ptr<ShellServices> shell;  // events, notifications, the main window's focus
  FolderJob index_folder;                // the folder pipeline
  RunGrouping run_grouping = &run_grouping_now;
  MonotonicClock clock = &std::chrono::steady_clock::now;
  ThreadStarter start_thread = &start_detached_thread;
};

// Queues the folders with these ids that are neither queued nor being indexed, in order, and
// starts the worker when there is work, none runs and the queue is not blocked. Does nothing
// while the library is damaged or unavailable. Never fails: when no thread can be started the
// ids stay queued, the queue is left without a worker, and the next call tries again.
void enqueue_folders(IndexingContext context, std::vector<std::string> folder_ids);

// The worker thread's body; returns when the queue is drained or blocked.
void run_worker(const IndexingContext& context);

inline constexpr std::string_view kEndOfRunTitle = "Your library is up to date";
// The shortest run that ends with a notification.
inline constexpr std::chrono::seconds kEndOfRunMinimum{60};

// The end-of-run notification's body: "12 files added to search." and, when some failed,
// " 3 files couldn't be added. See Library health." ("1 file" for a count of one).
std::string end_of_run_body(uint64_t added, uint64_t failed);

}  // namespace lumetra::index
