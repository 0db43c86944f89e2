// add_folder and remove_folder: the bodies that change the set of library folders. Adding only
// records the folder and opens it to the pages and the watcher; the page asks for indexing
// afterwards. Removing takes the folder out of the settings and the queue, then hands its rows to
// the nearest enclosing library folder or deletes them with their thumbnails and compacts the
// database.
//
// Thread contract: callable from any thread; each step takes the lock of the state it touches
// ("settings lock", "job lock", "index lock", "vector lock") on its own, never two at once. A
// poisoned lock throws LockPoisoned with its text.
#pragma once

#include <string>

#include "base/result.h"
#include "commands/args.h"
#include "indexing/worker.h"
#include "settings/settings.h"
#include "watcher/folder_watcher.h"

namespace lumetra::commands {

// A fresh version-4 UUID from the operating system's entropy source, lower-case and hyphenated.
// Errors: AppError::Io when no random bytes can be had.
Result<std::string> new_folder_id();

// add_folder {path, people?}: appends a folder for the existing directory at `path` (links
// followed, stored canonical) with People on unless `people` is false, then grants the library
// folders and syncs the watcher. Answers the new LibraryFolder. Errors: AppError::InvalidLocation
// ("Choose an existing folder.") when `path` is not a directory; AppError::DuplicateFolder when a
// library folder has that path component by component; the writer's error when the save fails.
// Nothing changes on any error.
IpcReply add_folder(settings::SettingsStore& settings, ShellServices& shell,
                    watcher::FolderWatcher& folders, const Json& args);

// remove_folder {id}: takes the folder off the queue and out of the settings; its rows go to the
// deepest library folder enclosing its path (which is queued), or are deleted with their
// thumbnails and face crops, followed by VACUUM and a reload of both vector stores. Then grants
// the remaining folders and syncs the watcher. Answers the saved settings. Errors:
// AppError::IndexBusy while that folder is being indexed (nothing changes); the writer's error
// (the queue entry is already gone); AppError::Database (the folder stays out of the settings,
// its rows, grant and watcher stay).
IpcReply remove_folder(const index::IndexingContext& app, watcher::FolderWatcher& folders,
                       const Json& args);

}  // namespace lumetra::commands
