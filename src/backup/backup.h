// Backing up the whole library into one archive, and looking into an archive before a restore.
//
// Thread contract: write_archive and inspect_archive are blocking bodies for the blocking pool.
// write_archive runs alone among backups and restores (its caller holds the busy flag of
// BackupState and the hold on the indexing queue); it reads the library through two short-lived
// read-only connections of its own and never takes "index lock". inspect_archive touches no
// library state and may run beside anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "backup/backup_state.h"
#include "backup/progress.h"
#include "base/events.h"
#include "base/result.h"
#include "library/search_index.h"
#include "settings/settings.h"
#include "settings/volumes.h"

namespace lumetra::backup {

using AvailableBytes = index::SearchIndex::AvailableBytes;

// Every regular file directly inside `folder` with its size, in listing order; links, folders and
// entries whose metadata cannot be read are left out. A folder that cannot be read gives nothing.
std::vector<std::pair<std::filesystem::path, uint64_t>> list_files(
    const std::filesystem::path& folder);

struct BackupRequest {
  index::SearchIndex& index;
  const BackupState& state;
  EventSink& events;
  std::filesystem::path destination;
  std::vector<settings::LibraryFolder> folders;  // each with its model variant and detail set
  AvailableBytes available = &volumes::available_bytes_for;
  MonotonicNow now = &std::chrono::steady_clock::now;
};

// The note beside the index folder naming the partial archive of the backup that runs (the bytes
// of its path, nothing else), so that the one of a backup a kill or crash ended is found again.
inline constexpr const char* kBackupNoteName = "index-backup-partial";

// Writes the archive to destination + ".partial" from a VACUUM INTO copy of the database (the
// file index-backup.db beside the index folder), the thumbnails and the face crops, flushes it to
// disk, then renames it over the destination and flushes the destination's folder, so that a
// backup reported done survives a crash and one a crash ended never has the destination's name;
// both temporary files, and the note kBackupNoteName written before the
// partial archive is made, are gone on every way out. Reports progress on
// "backup-progress". Errors: AppError::InsufficientSpace; AppError::LibraryUnavailable (the
// library is damaged or unavailable); AppError::Database (the copy or its count; a corrupt live
// file also marks the library damaged); AppError::Canceled; AppError::Io.
Result<void> write_archive(const BackupRequest& request);

// Removes the partial archive an interrupted backup left in the user's chosen folder, as the note
// in `library_dir` (the index folder's parent) names it, then the note. Only a regular file whose
// name ends in ".partial" is removed, never through a link. A note that is not one absolute path
// (a NUL or a line break in it, or more bytes than a path can have) names nothing: it is removed
// and nothing else, as is the note's temporary file a kill left. While the folder the note names
// cannot be found (a drive not mounted) the note stays, for a later start. Best effort: every
// failure is ignored. Call it at start-up, holding the busy flag of BackupState so that no backup
// runs meanwhile.
void remove_interrupted_backup(const std::filesystem::path& library_dir);

// What an archive holds, for the page's confirmation.
struct BackupInfo {
  int64_t created_at = 0;
  uint64_t files = 0;
  std::vector<std::string> folders;  // the folder paths, in manifest order
  uint64_t bytes = 0;                // the archive file's size

  // {"createdAt", "files", "folders", "bytes"}.
  settings::Json to_json() const;
};

// Reads the archive's directory and manifest only. Errors: those of ArchiveReader::open and
// read_manifest; AppError::Io when the file's size cannot be read.
Result<BackupInfo> inspect_archive(const std::filesystem::path& path);

}  // namespace lumetra::backup
