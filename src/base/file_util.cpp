#include "base/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <utility>
#include <vector>

namespace lumetra {

AppError errno_error(int code) {
  return AppError::io(std::error_code(code, std::generic_category()));
}

Result<void> write_all(int fd, const void* data, size_t size) {
  const auto* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = ::write(fd, bytes, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error());
    }
    if (n == 0) return fail(errno_error(EIO));
    bytes += n;
    size -= static_cast<size_t>(n);
  }
  return {};
}

Result<void> flush_file(int fd) {
  if (::fsync(fd) != 0) return fail(errno_error());
  return {};
}

namespace {

// Creates `path` as a new, empty regular file of mode 0600, for writing. Whatever stands at
// `path` is ours to discard and is never opened: a FIFO there would block the open, a symlink
// would redirect the write and a hard link would truncate the file it shares. O_EXCL refuses
// any existing entry without following it (so the open cannot wait either), and a stale one is
// unlinked and the creation tried again. Errors: the system's, e.g. EISDIR when a folder stands
// at `path`.
Result<UniqueFd> create_fresh(const std::filesystem::path& path) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
  for (int attempt = 0;; ++attempt) {
    UniqueFd fd(::open(path.c_str(), kFlags, 0600));
    if (fd) return fd;
    if (errno != EEXIST || attempt == 1) return fail(errno_error());
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return fail(errno_error());
  }
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = fd;
}

Result<void> read_exactly_at(int fd, void* buf, size_t size, uint64_t offset,
                             std::string_view end_of_file) {
  auto* bytes = static_cast<unsigned char*>(buf);
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, bytes + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error());
    }
    if (n == 0) return fail(AppError::io(std::string(end_of_file)));
    got += static_cast<size_t>(n);
  }
  return {};
}

Result<RegularFile> open_regular_file(const std::filesystem::path& path) {
  // O_NONBLOCK only matters for the open itself; it is dropped once the descriptor is known to be
  // a regular file, so that reads behave as usual.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) return fail(errno_error());
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(errno_error());
  if (!S_ISREG(st.st_mode)) return fail(errno_error(S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  const int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags < 0 || ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK) != 0) return fail(errno_error());
  return RegularFile{std::move(fd), static_cast<uint64_t>(st.st_size)};
}

Result<std::string> read_file(const std::filesystem::path& path) {
  // The size is only a hint: files under /proc report 0.
  auto [fd, size] = LM_TRY(open_regular_file(path));
  std::string out;
  out.reserve(static_cast<size_t>(size));
  char buf[64 * 1024];
  for (;;) {
    ssize_t n = ::read(fd.get(), buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error());
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

namespace {

// Writes `temp` afresh, flushed to disk when `flush`, and renames it over `target`.
Result<void> write_and_rename(const std::filesystem::path& target,
                              const std::filesystem::path& temp, std::string_view bytes,
                              bool flush) {
  UniqueFd fd = LM_TRY(create_fresh(temp));
  LM_TRY(write_all(fd.get(), bytes));
  if (flush) LM_TRY(flush_file(fd.get()));
  if (::close(fd.release()) != 0) return fail(errno_error());
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail(errno_error());
  return {};
}

}  // namespace

Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::string_view bytes) {
  return write_and_rename(target, temp, bytes, /*flush=*/false);
}

Result<void> write_file_atomically(const std::filesystem::path& target,
                                   const std::filesystem::path& temp, std::string_view bytes) {
  LM_TRY(write_and_rename(target, temp, bytes, /*flush=*/true));
  // The rename is durable only once the folder's entry is on disk. Once it is done, though, the
  // new bytes are what `target` holds: a failed flush of the folder must not report the write as
  // failed, or the caller would act as if the old file were still there.
  flush_folder(target.parent_path());
  return {};
}

void flush_folder(const std::filesystem::path& dir) {
  const std::filesystem::path folder = dir.empty() ? std::filesystem::path(".") : dir;
  UniqueFd dir_fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (dir_fd) (void)::fsync(dir_fd.get());
}

bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix) {
  auto it = path.begin();
  for (const auto& part : prefix) {
    if (part.empty()) continue;
    while (it != path.end() && it->empty()) ++it;
    if (it == path.end() || *it != part) return false;
    ++it;
  }
  return true;
}

bool same_place(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::error_code ec_a;
  std::error_code ec_b;
  const std::filesystem::path real_a = std::filesystem::weakly_canonical(a, ec_a);
  const std::filesystem::path real_b = std::filesystem::weakly_canonical(b, ec_b);
  return (ec_a ? a.lexically_normal() : real_a) == (ec_b ? b.lexically_normal() : real_b);
}

Result<void> create_private_dirs(const std::filesystem::path& dir) {
  std::filesystem::path partial;
  for (const auto& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), 0700) == 0) continue;
    if (errno != EEXIST) return fail(errno_error());
    struct stat st {};
    if (::stat(partial.c_str(), &st) != 0) return fail(errno_error());
    if (!S_ISDIR(st.st_mode))
      return fail(AppError::io(std::make_error_code(std::errc::not_a_directory)));
  }
  return {};
}

std::string unique_name_part() {
  static std::atomic<uint64_t> counter{0};
  return std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1) + 1);
}

void remove_all_but_newest(const std::filesystem::path& dir, const std::filesystem::path& keep,
                           size_t kept, std::string_view temporary_suffix) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return;
  const fs::file_time_type now = fs::file_time_type::clock::now();
  std::vector<std::pair<fs::file_time_type, fs::path>> entries;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    if (it->path() == keep) continue;
    const fs::file_time_type modified = it->last_write_time(ec);
    if (ec) continue;
    if (it->path().native().ends_with(temporary_suffix)) {
      if (now - modified > kAbandonedTemporary) fs::remove(it->path(), ec);
      continue;
    }
    entries.emplace_back(modified, it->path());
  }
  if (entries.size() <= kept) return;
  std::ranges::sort(entries, [](const auto& a, const auto& b) { return a.first > b.first; });
  for (size_t i = kept; i < entries.size(); ++i) {
    if (now - entries[i].first > kSettlingEntry) fs::remove(entries[i].second, ec);
  }
}

}  // namespace lumetra
