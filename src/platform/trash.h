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

// Asks GIO to move `path` (the item itself, a link not followed) to the Trash. True when GIO
// reports success; any failure (no Trash on the volume, no right to write it) is false.
bool gio_trash(const std::filesystem::path& path);

// The one operation that puts an item in the Trash, reporting success; tests give one of their
// own that refuses chosen paths.
using TrashFn = std::function<bool(const std::filesystem::path&)>;

// Moves `path` to the Trash with `trash` and tells whether it counts as moved: the operation
// reported success and nothing is left at the path (its metadata can no longer be read).
bool move_to_trash(const std::filesystem::path& path, const TrashFn& trash = gio_trash);

}  // namespace lumetra::platform
