// Moving files to the desktop's Trash: the freedesktop Trash through GIO's g_file_trash, which
// moves an item into the Trash of its volume (for the home volume $XDG_DATA_HOME/Trash) beside
// its .trashinfo record. An item the Trash refuses stays where it is: nothing here ever deletes
// instead.
//
// Thread contract: any thread; the moves are blocking file-system calls on the calling thread.
#pragma once

#include <filesystem>
#include <functional>

namespace lumetra::platform {

// How a move to the Trash ended. Every value but kMoved leaves the item where it was.
enum class TrashOutcome {
  kMoved,
  kNameTooLong,     // the Trash's record of the item would need a longer name than allowed
  kNoTrashOnDrive,  // the item is on another file system that has no Trash to move it to
  kNoPermission,    // the item's folder, or the Trash, may not be written
  kRefused,         // any other refusal
};

// The outcome of a GIO error code (GIOErrorEnum) that g_file_trash reported.
TrashOutcome trash_outcome_of_gio(int gio_error_code);

// Asks GIO to move `path` (the item itself, a link not followed) to the Trash.
TrashOutcome gio_trash(const std::filesystem::path& path);

// The one operation that puts an item in the Trash; tests give one of their own that refuses
// chosen paths.
using TrashFn = std::function<TrashOutcome(const std::filesystem::path&)>;

// Moves `path` to the Trash with `trash`. kMoved only when the operation reported success and
// nothing is left at the path (its metadata can no longer be read); an item reported moved but
// still in place is kRefused.
TrashOutcome move_to_trash(const std::filesystem::path& path, const TrashFn& trash = gio_trash);

}  // namespace lumetra::platform
