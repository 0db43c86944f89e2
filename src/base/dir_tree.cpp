#include "base/dir_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <string_view>
#include <system_error>

#include "base/c_handle.h"
#include "base/file_util.h"

namespace lumetra {
namespace {

namespace fs = std::filesystem;

// The regular-file bytes below an open folder. Folders are opened relative to their parent and
// entries examined relative to their folder, so no path is resolved from the top again for each
// file; one descriptor stays open per level of depth.
uint64_t tree_size(UniqueFd folder) {
  if (!folder) return 0;
  CHandle<DIR, &::closedir> dir(::fdopendir(folder.get()));
  if (!dir) return 0;
  const int dir_fd = folder.release();  // owned by `dir` from here on
  uint64_t total = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(st.st_mode)) {
      total += static_cast<uint64_t>(st.st_size);
    } else if (S_ISDIR(st.st_mode)) {
      total += tree_size(UniqueFd(
          ::openat(dir_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC)));
    }
  }
  return total;
}

}  // namespace

Result<void> move_dir(const fs::path& source, const fs::path& destination) {
  std::error_code ec;
  (void)fs::symlink_status(source, ec);
  if (ec) return {};
  if (destination.has_parent_path()) LM_TRY(create_private_dirs(destination.parent_path()));
  fs::rename(source, destination, ec);
  if (!ec) return {};
  LM_TRY(copy_tree(source, destination));
  fs::remove_all(source, ec);
  if (ec) return fail(AppError::io(ec));
  return {};
}

Result<void> copy_tree(const fs::path& source, const fs::path& destination) {
  LM_TRY(create_private_dirs(destination));
  std::error_code ec;
  for (fs::directory_iterator it(source, ec), end; it != end; it.increment(ec)) {
    if (ec) break;
    const fs::path target = destination / it->path().filename();
    const fs::file_status status = it->symlink_status(ec);
    if (ec) break;
    switch (status.type()) {
      case fs::file_type::directory:
        LM_TRY(copy_tree(it->path(), target));
        break;
      case fs::file_type::symlink:
        fs::copy_symlink(it->path(), target, ec);
        break;
      case fs::file_type::regular:
        fs::copy_file(it->path(), target, fs::copy_options::overwrite_existing, ec);
        break;
      default:
        // A FIFO would block the copy and a device would copy its contents: refuse both.
        ec = std::make_error_code(std::errc::not_supported);
        break;
    }
    if (ec) break;
  }
  if (ec) return fail(AppError::io(ec));
  return {};
}

uint64_t dir_size(const fs::path& folder) {
  return tree_size(UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
}

}  // namespace lumetra
