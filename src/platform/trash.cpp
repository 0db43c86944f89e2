/*
 * Moves an item to the Trash through GIO and turns GIO's errors into a TrashOutcome. move_to_trash
 * runs the operation it is given, by default gio_trash, and believes a reported success only after
 * looking at the path again.
 */
#include "platform/trash.h"

#include <gio/gio.h>

#include <system_error>

#include "base/c_handle.h"

namespace lumetra::platform {

TrashOutcome trash_outcome_of_gio(int gio_error_code) {
  switch (gio_error_code) {
    case G_IO_ERROR_FILENAME_TOO_LONG:
      return TrashOutcome::kNameTooLong;
    // GIO reports a volume without a usable Trash (and a rename across file systems) as not
    // supported.
    case G_IO_ERROR_NOT_SUPPORTED:
      return TrashOutcome::kNoTrashOnDrive;
    case G_IO_ERROR_PERMISSION_DENIED:
    case G_IO_ERROR_READ_ONLY:
      return TrashOutcome::kNoPermission;
    default:
      return TrashOutcome::kRefused;
  }
}

TrashOutcome gio_trash(const std::filesystem::path& path) {
  CHandle<GFile, g_object_unref> file(g_file_new_for_path(path.c_str()));
  GError* raw = nullptr;
  const bool moved = g_file_trash(file.get(), nullptr, &raw) != FALSE;
  CHandle<GError, g_error_free> error(raw);
  if (moved) return TrashOutcome::kMoved;
  // A code has meaning only within its domain: the same number from another domain would be mapped
  // to the wrong outcome, so such errors count as a plain refusal.
  if (error && error.get()->domain == G_IO_ERROR) return trash_outcome_of_gio(error.get()->code);
  return TrashOutcome::kRefused;
}

TrashOutcome move_to_trash(const std::filesystem::path& path, const TrashFn& trash) {
  const TrashOutcome outcome = trash(path);
  if (outcome != TrashOutcome::kMoved) return outcome;
  // Looks at the item itself and not at a link's target, so a broken link that is still in place
  // is found and reported as refused.
  std::error_code ec;
  (void)std::filesystem::symlink_status(path, ec);
  return ec ? TrashOutcome::kMoved : TrashOutcome::kRefused;
}

}  // namespace lumetra::platform
