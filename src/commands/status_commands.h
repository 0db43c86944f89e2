// The bodies through which the pages follow and steer indexing: index_status, index_folders,
// dequeue_folder and cancel_indexing; the library-health list (index_issues, retry_issues); and
// the two small answers of the settings page, list_drives and is_store_install. Of the library
// only the job queue, the cancel flag and the `modified` time of failed files are changed here.
//
// Thread contract: callable from any thread. index_status takes "job lock" (twice), "settings
// lock", "hold lock" and "index lock" one after the other, never two at once, so its readings are
// close together but not one picture; the per-folder counts come from one state of the database.
// A poisoned lock throws LockPoisoned with its text.
#pragma once

#include <vector>

#include "commands/args.h"
#include "indexing/worker.h"
#include "library/search_index.h"
#include "settings/settings_store.h"
#include "settings/volumes.h"

namespace lumetra::commands {

// index_status: {active, queued, offline, paused, folders}; `folders` has one member per folder
// id with rows in the library. Errors: AppError::Database (after the damage rule; no partial
// answer).
IpcReply index_status(const settings::SettingsStore& settings, index::SearchIndex& index);

// index_folders {ids?}: queues the library folders named in `ids` (absent or null: all), in
// settings order, each once; unknown ids are passed over. Answers null.
IpcReply index_folders(const index::IndexingContext& app, const Json& args);

// dequeue_folder {id}: takes the folder off the queue; the folder being indexed is left alone.
// Answers null.
IpcReply dequeue_folder(index::SearchIndex& index, const Json& args);

// cancel_indexing {all?}: stops the folder being indexed and, with `all` true, empties the queue.
// Answers null.
IpcReply cancel_indexing(index::SearchIndex& index, const Json& args);

// index_issues {query?, limit?}: {total, issues}: the failed files and skipped entries whose name
// or path contains the trimmed query (ASCII letters in any case), newest first, equal times by
// path, at most `limit` of them (500 when absent; a negative limit lists all); `total` counts
// every match. Errors: AppError::Database (after the damage rule).
IpcReply index_issues(index::SearchIndex& index, const Json& args);

// retry_issues {paths?}: marks the failed files (all, or at `paths`) to be indexed again and
// queues, once each, their folders and those of the skipped entries that are not "unsupported".
// Answers null. Errors: AppError::Database (after the damage rule); updates made before it stay
// and nothing is queued.
IpcReply retry_issues(const index::IndexingContext& app, const Json& args);

// list_drives: `drives` (the App's mounted volumes) as DriveInfo objects, those in memory left
// out, the one holding `home` naming it (volumes::drives_to_json).
IpcReply list_drives(const std::vector<volumes::DriveInfo>& drives,
                     const std::optional<std::filesystem::path>& home = std::nullopt);

// is_store_install: always false.
IpcReply is_store_install();

}  // namespace lumetra::commands
