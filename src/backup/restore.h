// Restoring a library from a backup archive while the program runs: unpacking into the staging
// folder index-restore beside the index folder, proving the unpacked database sound and bringing
// it up to this build's schema, then swapping it in (SearchIndex::swap_in_library).
//
// The archive and the database inside it are untrusted: entries reach only their targets
// (entry_target), files are created in a staging folder made anew, and the triggers and views of
// the unpacked database are dropped before any statement of ours touches it, so that none of its
// SQL ever runs; opening it again recreates our own. Once brought up to date, its schema must be
// the one this build creates, so that no constraint of its own outlives the restore.
//
// Thread contract: restore_archive is a blocking body for the blocking pool; its caller holds the
// busy flag of BackupState and the hold on the indexing queue. It reads the index folder under
// "index dir lock" and takes "index lock" only inside the swap.
#pragma once

#include <filesystem>
#include <vector>

#include "backup/backup.h"
#include "backup/backup_state.h"
#include "backup/progress.h"
#include "base/events.h"
#include "base/result.h"
#include "library/search_index.h"
#include "settings/settings.h"

namespace lumetra::backup {

// Opens the unpacked database through a connection of its own with trusted_schema off, requires
// PRAGMA quick_check to answer "ok", then drops every trigger and view it holds.
// Errors: AppError::BackupDamaged for any failure.
Result<void> check_restored_database(const std::filesystem::path& database);

// Opens the staging folder's database as the library is opened (schema and migrations) and points
// its stored thumbnails into the live thumbnails folder, without waiting for the disk: the caller
// flushes the staging folder before it becomes the library. Errors: AppError::BackupDamaged for a
// database error.
Result<void> prepare_restored_database(index::SearchIndex& index,
                                       const std::filesystem::path& staging);

struct RestoreRequest {
  index::SearchIndex& index;
  const BackupState& state;
  EventSink& events;
  std::filesystem::path archive;
  AvailableBytes available = &volumes::available_bytes_for;
  MonotonicNow now = &std::chrono::steady_clock::now;
  index::SearchIndex::RenameFolder rename = &index::SearchIndex::rename_folder;
};

// Unpacks, checks and swaps in the archive's library; returns the manifest's folders, their paths
// in normal form (normalise_folders). The staging folder is gone on every way out. Errors: those
// of ArchiveReader::open and read_manifest (before anything is written); AppError::BackupDamaged
// (before anything is written: a folder that adding could not have made; later: an entry that
// cannot be opened or read back intact, no database, a database that fails its check or its
// upgrade, holds a table, index or constraint this build would not create, or counts other indexed
// files than the manifest); AppError::BackupTooNew (a database of a newer build);
// AppError::InsufficientSpace; AppError::Canceled; AppError::Io; the swap's.
Result<std::vector<settings::LibraryFolder>> restore_archive(const RestoreRequest& request);

}  // namespace lumetra::backup
