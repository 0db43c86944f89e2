#include "base/dir_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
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

std::error_code errno_code(int code = errno) { return {code, std::generic_category()}; }

struct FileId {
  dev_t dev;
  ino_t ino;
};

// Copies the bytes of `in` to `out` inside the kernel where the file systems allow it, else
// through a buffer.
std::error_code copy_bytes(int in, int out) {
  for (;;) {
    const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, size_t{1} << 30, 0);
    if (n > 0) continue;
    if (n == 0) return {};
    if (errno == EINTR) continue;
    if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) {
      return errno_code();
    }
    break;  // not possible here; both offsets stand past what was copied, so go on from there
  }
  char buf[128 * 1024];
  for (;;) {
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) return {};
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno_code();
    }
    if (Result<void> written = write_all(out, buf, static_cast<size_t>(n)); !written) {
      return written.error().io_code();
    }
  }
}

// Copies the regular file `name` of folder `from` over the same name in folder `to`, with the
// source's permission bits. One fstat of the open source serves both the type check and the mode.
std::error_code copy_regular(int from, int to, const char* name) {
  UniqueFd in(::openat(from, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (!in) return errno_code();
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) return errno_code();
  if (!S_ISREG(st.st_mode)) return std::make_error_code(std::errc::not_supported);
  const mode_t mode = st.st_mode & 07777;
  UniqueFd out(::openat(to, name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out) return errno_code();
  // An existing file keeps its old mode through O_CREAT; the source's is what a copy promises.
  if (::fchmod(out.get(), mode) != 0) return errno_code();
  if (std::error_code ec = copy_bytes(in.get(), out.get())) return ec;
  if (::close(out.release()) != 0) return errno_code();
  return {};
}

std::error_code copy_link(int from, int to, const char* name) {
  std::string target(256, '\0');
  for (;;) {
    const ssize_t n = ::readlinkat(from, name, target.data(), target.size());
    if (n < 0) return errno_code();
    if (static_cast<size_t>(n) < target.size()) {
      target.resize(static_cast<size_t>(n));
      break;
    }
    target.resize(target.size() * 2);
  }
  if (::symlinkat(target.c_str(), to, name) != 0) return errno_code();
  return {};
}

// Copies the entries of the open folder `from` into the open folder `to`, by descriptors
// relative to their parents. `skip` is the copy's top destination: when it lies inside the source
// tree, the walk meets it and must not copy the copy into itself.
std::error_code copy_folder(UniqueFd from, int to, FileId skip) {
  CHandle<DIR, &::closedir> dir(::fdopendir(from.get()));
  if (!dir) return errno_code();
  const int from_fd = from.release();  // owned by `dir` from here on
  errno = 0;
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = entry->d_type;
    struct stat st {};
    if (type == DT_UNKNOWN || type == DT_DIR) {
      if (::fstatat(from_fd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return errno_code();
      type = S_ISDIR(st.st_mode)   ? DT_DIR
             : S_ISLNK(st.st_mode) ? DT_LNK
             : S_ISREG(st.st_mode) ? DT_REG
                                   : DT_UNKNOWN;
    }
    std::error_code ec;
    switch (type) {
      case DT_DIR: {
        if (st.st_dev == skip.dev && st.st_ino == skip.ino) break;
        if (::mkdirat(to, entry->d_name, 0700) != 0 && errno != EEXIST) return errno_code();
        UniqueFd sub_from(
            ::openat(from_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub_from) return errno_code();
        UniqueFd sub_to(
            ::openat(to, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!sub_to) return errno_code();
        ec = copy_folder(std::move(sub_from), sub_to.get(), skip);
        break;
      }
      case DT_LNK:
        ec = copy_link(from_fd, to, entry->d_name);
        break;
      case DT_REG:
        ec = copy_regular(from_fd, to, entry->d_name);
        break;
      default:
        // A FIFO would block the copy and a device would copy its contents: refuse both.
        ec = std::make_error_code(std::errc::not_supported);
        break;
    }
    if (ec) return ec;
    errno = 0;
  }
  if (errno != 0) return errno_code();
  return {};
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
  UniqueFd to(::open(destination.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!to) return fail(errno_error());
  struct stat st {};
  if (::fstat(to.get(), &st) != 0) return fail(errno_error());
  UniqueFd from(::open(source.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!from) return fail(errno_error());
  const std::error_code ec = copy_folder(std::move(from), to.get(), FileId{st.st_dev, st.st_ino});
  if (ec) return fail(AppError::io(ec));
  return {};
}

uint64_t dir_size(const fs::path& folder) {
  return tree_size(UniqueFd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)));
}

}  // namespace lumetra
