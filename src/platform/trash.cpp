#include "platform/trash.h"

#include <gio/gio.h>

#include <system_error>

#include "base/c_handle.h"

namespace lumetra::platform {

bool gio_trash(const std::filesystem::path& path) {
  CHandle<GFile, g_object_unref> file(g_file_new_for_path(path.c_str()));
  GError* raw = nullptr;
  const bool moved = g_file_trash(file.get(), nullptr, &raw) != FALSE;
  // Why the Trash refused is dropped: the caller only learns which items stayed.
  CHandle<GError, g_error_free> error(raw);
  return moved;
}

bool move_to_trash(const std::filesystem::path& path, const TrashFn& trash) {
  if (!trash(path)) return false;
  std::error_code ec;
  (void)std::filesystem::symlink_status(path, ec);
  return static_cast<bool>(ec);
}

}  // namespace lumetra::platform
