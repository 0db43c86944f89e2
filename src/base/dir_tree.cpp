#include "base/dir_tree.h"

#include <system_error>
#include <vector>

#include "base/file_util.h"

namespace lumetra::commands {
namespace {

namespace fs = std::filesystem;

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
  uint64_t total = 0;
  std::vector<fs::path> pending{folder};
  while (!pending.empty()) {
    const fs::path dir = std::move(pending.back());
    pending.pop_back();
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
      std::error_code entry_ec;
      const fs::file_status status = it->symlink_status(entry_ec);
      if (entry_ec) continue;
      if (fs::is_directory(status)) {
        pending.push_back(it->path());
      } else if (fs::is_regular_file(status)) {
        const uintmax_t size = it->file_size(entry_ec);
        if (!entry_ec) total += size;
      }
    }
  }
  return total;
}

}  // namespace lumetra::commands
