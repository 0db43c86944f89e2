// The folder scan: the first stage of a folder job. It brings the library's rows for one library
// folder in line with what is on disk (retiring vanished files, purging old retired rows,
// adopting rows another folder recorded, recording files it cannot index yet, reading the
// orientation of photos indexed before pictures were turned upright (upright_check.h), filling
// missing fingerprints), then indexes every new, changed or turned file by reuse or by extraction
// and storing, in batches, and reads the text of older pictures.
//
// Thread contract: scan_folder runs on one thread of the folder's work-stealing pool and uses
// that pool (the current task arena) for fingerprints, extraction and text reading; results are
// consumed in order on the calling thread. The helpers are plain functions over their inputs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "base/result.h"
#include "extract/extract.h"
#include "extract/file_kind.h"
#include "extract/scan_kind.h"
#include "indexing/index_job.h"
#include "indexing/progress.h"
#include "library/db_files.h"
#include "settings/settings.h"

namespace lumetra::index::scan {

// A file seen by the walk but not indexed, and why.
struct SkipEntry {
  std::filesystem::path path;
  FailReason reason = FailReason::kUnsupported;
};

// A folder the walk listed, with the st_dev of its file system.
struct WalkedDir {
  std::filesystem::path path;
  uint64_t device = 0;
};

// What the walk of a folder found.
struct WalkResult {
  std::vector<ScanEntry> entries;  // files of a known kind, in the walk's order
  std::vector<SkipEntry> skips;    // "unsupported", "unreadableName" and "inaccessible" entries
  std::vector<std::filesystem::path> error_paths;  // entries the walk could not read
  // The folder itself and each subfolder on another file system than its parent.
  std::vector<WalkedDir> file_systems;
  std::vector<WalkedDir> empty_dirs;  // folders without any entry, hidden ones included
};

using ExistingRows = std::unordered_map<std::string, db::ExistingRow>;

// Runs the scan of `folder`: returns "done" or "canceled", or the error that ended it
// (AppError::FolderUnavailable when the folder is missing or not a directory, before or right
// after the walk, or when it is empty while rows lie under it and it is on another file system
// than at the last scan (an unmounted drive's mount folder); AppError::FolderUnreadable when it
// cannot be listed; nothing is retired then). A subfolder found empty on another file system
// than its recorded one keeps the rows under it. Documents and videos are recorded as skipped while
// job.engines lacks their engine. Advances job.added and job.failed.
Result<IndexPhase> scan_folder(IndexJob& job, const settings::LibraryFolder& folder);

// Paths of the other library folders that lie strictly inside `folder`.
std::vector<std::filesystem::path> nested_folders_next(
    std::span<const settings::LibraryFolder> folders, const settings::LibraryFolder& folder);

// The folder's path as text with a final "/".
std::string folder_prefix(const std::filesystem::path& folder);

// Walks `folder` without following links below it, leaving out hidden entries, `skip_dirs`
// (the library folder, nested library folders) and everything below them. A file of a known
// kind whose path is not valid UTF-8 is a skip ("unreadableName"), never an entry.
WalkResult walk_folder(const std::filesystem::path& folder,
                       std::span<const std::filesystem::path> skip_dirs);

// Paths of existing rows recorded under another folder whose file the walk found.
std::vector<std::string> rows_of_other_folders(const ExistingRows& rows,
                                               const std::unordered_set<std::string>& found,
                                               std::string_view folder_id);

// The entries to index (new or changed by size, time, model or detail, failed as "locked" or
// "model", or found turned and awaiting their redo) and the up-to-date ones.
struct Split {
  std::vector<ScanEntry> to_index;
  std::vector<ScanEntry> up_to_date;
};
Split split_changed(std::vector<ScanEntry> entries, const ExistingRows& rows,
                    std::string_view model, std::string_view detail);

// The next batch from to_index starting at `*next`: at most 8 files, closed after its second
// video. Advances `*next`.
std::vector<ScanEntry> next_batch(std::span<const ScanEntry> to_index, size_t* next);

}  // namespace lumetra::index::scan
