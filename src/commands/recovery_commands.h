// Noticing a damaged library and the way back: the start-up integrity check and the recovery
// commands of the pages (the status, putting lost library folders back into the settings,
// reopening the library, rebuilding it from scratch while keeping the names given to faces).
//
// Threads: check_library_at_start runs on a thread of its own once the main window has loaded.
// The commands run on the command dispatcher's worker threads, never on the shell's UI thread:
// each takes "index lock" and touches the file system. Reopen and rebuild keep the indexing
// queue blocked only while the connection is being replaced.
#pragma once

#include <vector>

#include "backup/backup_state.h"
#include "base/events.h"
#include "base/result.h"
#include "base/shell.h"
#include "indexing/worker.h"
#include "library/search_index.h"
#include "settings/settings.h"
#include "settings/settings_store.h"
#include "watcher/folder_watcher.h"

namespace lumetra::index {

inline constexpr std::string_view kLibraryChangedEvent = "library-changed";

// Removes what an interrupted backup or restore left beside the index folder (unless one runs
// now; every error is ignored), then, when the library is usable, runs PRAGMA quick_check on a
// read-only connection of its own. A check that answers anything but "ok", or fails with a
// corrupt or not-a-database error, marks the library damaged and emits "library-changed" (null)
// on `events`; any other failure leaves the library as it was. Never fails.
void check_library_at_start(SearchIndex& index, backup::BackupState& backup, EventSink& events);

// The pages' recovery notice: {"index": null | "damaged" | "unavailable", "settings": null |
// "restored" | "reset", "restorableFolders": [root paths]}.
// Errors: AppError::Database when the library's folders cannot be read.
Result<settings::Json> recovery_status(const settings::SettingsStore& settings, SearchIndex& index);

// Appends every restorable folder to the settings (added now, library-wide choices, People on),
// answers the settings notice and grants the folders to the pages. Indexing is not started.
// Returns the new settings. Errors: AppError::Database (reading the library), the settings
// writer's errors (nothing changed then). Throws LockPoisoned as grant_folder_scopes does.
Result<settings::Settings> restore_folders(settings::SettingsStore& store, SearchIndex& index,
                                           ShellServices& shell, watcher::FolderWatcher& folders);

// Closes the library and opens the same files again; on success grants the folders again and
// lets waiting folders be indexed. Errors: AppError::BackupBusy while a backup or restore runs,
// AppError::IndexBusy while indexing runs or another replacement is under way, the load's error
// (the library then stays damaged or unavailable).
Result<void> reopen_index(const IndexingContext& app, watcher::FolderWatcher& folders,
                          const backup::BackupState& backup);

// Cancels indexing, sets the current library files aside as lumetra.db.damaged (deleting the
// previous such copy) and starts an empty library; then keeps the names of the old library's
// named faces for grouping to give back (silently skipped when the old copy cannot be read),
// grants the folders again and queues every library folder. Errors: AppError::BackupBusy,
// AppError::IndexBusy (also while the cancelled worker is still finishing), the load's error,
// AppError::Io when the old files could not be set aside (the new library is loaded even then).
Result<void> rebuild_index(const IndexingContext& app, watcher::FolderWatcher& folders,
                           const backup::BackupState& backup);

}  // namespace lumetra::index
