// find_duplicates and recycle_files: the groups of copies and near-identical photos the
// duplicates page shows, and moving the copies the user chose to the Trash and out of the
// library.
//
// Thread contract: call from a blocking worker thread (the dispatcher's pool). Each takes the
// library's locks one at a time, for its reads and deletions only; no lock is held while files
// are read or moved.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>

#include "base/events.h"
#include "base/result.h"
#include "commands/args.h"
#include "commands/duplicate_scan.h"
#include "library/search_index.h"
#include "platform/trash.h"

namespace lumetra::commands {

// The similar scan's progress: {"done", "total"}, the pairs compared so far and the pairs this
// scan compares. The first report and the one reaching the total are always sent; in between at
// most one every 100 ms.
inline constexpr std::string_view kDuplicatesProgressEvent = "duplicates-progress";

// The similar scan's progress callback: sends kDuplicatesProgressEvent on `events` by the rule
// above, reading the time from `now` (a reading earlier than the last event's counts as too
// soon). A failed emit is ignored. Calls must not overlap (the scan makes them one at a time).
std::function<void(uint64_t done, uint64_t total)> duplicates_progress(
    EventSink& events,
    std::function<std::chrono::steady_clock::time_point()> now = &std::chrono::steady_clock::now);

// find_duplicates {mode: "exact" | "similar"}: the groups as a JSON array of DuplicateGroup, the
// copy to keep first in each. A similar scan clears `scan`'s cancel as it starts, reports on
// `events` as kDuplicatesProgressEvent, and stops once cancel_duplicates raised it. Errors:
// AppError::ScanCanceled (a similar scan stopped by the user; the pairs it finished are kept);
// AppError::Database (after the damage rule).
IpcReply find_duplicates(index::SearchIndex& index, DuplicateScanState& scan, EventSink& events,
                         const Json& args);

// cancel_duplicates: asks the running similar scan to stop; null. Without one, nothing changes.
IpcReply cancel_duplicates(DuplicateScanState& scan);

// recycle_files {ids}: the number of files moved to the Trash (recycle below).
IpcReply recycle_files(index::SearchIndex& index, const Json& args);

// Moves the files of these ids to the Trash with `trash` and removes them from the library. Ids
// without a row, and repeats of an id, are passed over. Every file is checked first; then each is
// moved in turn, and those moved are removed from the library. Only a regular file of the size
// its row holds goes (a link to one goes as itself); a folder or anything else at the path, or a
// file whose size changed, is kept. Returns how many moved.
// Errors: AppError::FileMoved when a file is missing before anything moves (nothing is moved or
// changed); AppError::RecycleFailed when some files were kept (the others are moved and out of
// the library), its message naming the first kept file's path and why it stayed, and how many
// more stayed; AppError::Database (after the damage rule; the rows removed before the failure
// stay removed).
Result<uint64_t> recycle(index::SearchIndex& index, std::span<const int64_t> ids,
                         const platform::TrashFn& trash = platform::gio_trash);

}  // namespace lumetra::commands
