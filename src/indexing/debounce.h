// The watcher's debounce thread: turns the stream of changes on the watch channel into at most
// one indexing request per folder, once the folder has been quiet for five seconds and only when
// re-indexing it makes sense (still a library folder, watching on, its folder there, its model
// installed, and already indexed once: a folder never indexed is left to the user's request).
// A change is dropped once a job of its folder is taken after it was noticed: that job's scan
// sees it. A change noticed while its folder is indexed waits for the job to end.
//
// Threads: debounce_loop is the body of one thread of its own and the channel's only receiver.
// It never holds two locks at once ("watch lock", "job lock", "settings lock", "index lock" in
// turn) and calls index::enqueue_folders with none held.
#pragma once

#include <chrono>

#include "indexing/worker.h"
#include "model/model_files.h"
#include "watcher/folder_watcher.h"

namespace lumetra::watcher {

struct DebounceOptions {
  // How long a folder must go without changes before it is queued.
  std::chrono::steady_clock::duration quiet = std::chrono::seconds(5);
  // The longest the thread sleeps without looking at the waiting folders.
  std::chrono::steady_clock::duration wake = std::chrono::seconds(1);
  // The model's files, to tell whether a folder's variant is installed.
  const model::ModelFileTable* model_files = &model::builtin_file_table();
};

// Runs until the channel closes. Changes are timed with `app.clock`. A lock met poisoned ends
// the thread silently; changes are then no longer queued until the next start.
void debounce_loop(WatchReceiver receiver, const index::IndexingContext& app,
                   const FolderWatcher& folders, DebounceOptions options = {});

}  // namespace lumetra::watcher
