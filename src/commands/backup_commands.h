// backup_library, inspect_backup, restore_library and cancel_backup: moving the whole library
// into one archive and back while the program runs.
//
// Backup and restore take the library for themselves first: the busy flag of BackupState keeps
// them apart from each other and from the start-up clean-up, and the hold on the indexing queue
// (JobQueue::block_jobs) keeps the indexing worker from starting; folders queued meanwhile wait
// and are started when the library is given back, on every way out.
//
// Thread contract: backup, inspect and restore run on the blocking pool; cancel_backup runs on
// the dispatcher's thread and only stores the flag.
#pragma once

#include <filesystem>

#include "backup/backup.h"
#include "commands/app.h"
#include "commands/args.h"
#include "library/search_index.h"

namespace lumetra::commands {

// What the tests put in place of the monotonic clock and the folder rename; the free space comes
// from the App's volumes.
struct BackupHooks {
  backup::MonotonicNow now = &std::chrono::steady_clock::now;
  index::SearchIndex::RenameFolder rename = &index::SearchIndex::rename_folder;
};

// Takes the library: AppError::BackupBusy while a backup, restore or the start-up clean-up holds
// the busy flag; AppError::IndexingInProgress (busy flag given back) while the worker runs, also
// paused, or another operation holds the queue.
Result<void> take_library(backup::BackupState& state, index::SearchIndex& index);

// Writes the archive at `destination` from a settings snapshot whose folders carry the global
// model variant and detail where they have none. Errors: take_library's, write_archive's.
Result<void> run_backup(const App& app, const std::filesystem::path& destination,
                        const BackupHooks& hooks = {});

// Restores the archive, merges its folders into the settings (matched by id or by path; the
// archive's values win and follow the global choices where they equal them; the others stay in
// front), grants them, emits "library-changed" and queues every folder. Returns the saved
// settings. Errors: take_library's, restore_archive's (nothing queued then), the settings
// writer's (the library is restored all the same).
Result<settings::Settings> run_restore(const App& app, const std::filesystem::path& archive,
                                       const BackupHooks& hooks = {});

// The IPC bodies: {"path": text}.
IpcReply backup_library(const App& app, const Json& args);
IpcReply inspect_backup(const Json& args);
IpcReply restore_library(const App& app, const Json& args);
// Answers null; a cancel while nothing runs is forgotten by the next backup or restore.
IpcReply cancel_backup(backup::BackupState& state);

}  // namespace lumetra::commands
