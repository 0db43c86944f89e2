// File helpers shared by every subsystem: an owned descriptor, whole-file reads, crash-safe
// replacement of a file, and private folders. All functions are safe to call from any thread.
#pragma once

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lumetra {

// The I/O error for an errno value, by default the one the last failed call left.
AppError errno_error(int code = errno);

// Owns a file descriptor; closes it on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  ~UniqueFd() { reset(); }
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// A regular file open for reading, with its size when it was opened.
struct RegularFile {
  UniqueFd fd;
  uint64_t size = 0;
};

// Opens `path` for reading without ever waiting: a FIFO, device or socket put in a file's place
// is refused instead of blocking the open, and a file under another process's lease fails with
// EWOULDBLOCK instead of waiting for the lease to be broken. Errors: AppError::Io with the
// system's error code; EISDIR for a folder and EINVAL for any other entry that is not a regular
// file.
Result<RegularFile> open_regular_file(const std::filesystem::path& path);

// Reads exactly `size` bytes at `offset` of `fd` (repeating reads a signal interrupted); the file
// ending before them is an error. The descriptor's own position is not used or moved.
// Errors: AppError::Io with the system's error code, or `end_of_file` as its text.
Result<void> read_exactly_at(int fd, void* buf, size_t size, uint64_t offset,
                             std::string_view end_of_file = "the file ended early");

// Reads the whole file, opened as open_regular_file does (so a FIFO in its place cannot hang the
// read). Errors: AppError::Io carrying the system's error code, so callers can tell a missing
// file (std::errc::no_such_file_or_directory) from other failures.
Result<std::string> read_file(const std::filesystem::path& path);

// Replaces `target` with `bytes` so that a crash leaves the old or the new file, never a mix:
// writes `temp` (always created afresh, mode 0600), flushes it to disk, renames it over `target`
// and flushes the folder. `temp` must be in the same folder as `target`. On failure `target` is
// unchanged. Whatever stands at `temp` is removed first and never opened, so a FIFO there cannot
// block the call, nor a link redirect or truncate another file. Once the rename succeeded the
// write counts as done, even when the folder cannot be flushed. Errors: AppError::Io (EISDIR
// when a folder stands at `temp`).
Result<void> write_file_atomically(const std::filesystem::path& target,
                                   const std::filesystem::path& temp, std::string_view bytes);

// Writes all `size` bytes at `data` to `fd`, going on after a short write and repeating a write a
// signal interrupted. A write that takes no byte is an error (EIO): a descriptor that accepts
// nothing would otherwise be asked again forever. On failure an unknown part of the bytes may
// have been written. Errors: AppError::Io with the system's error code.
Result<void> write_all(int fd, const void* data, size_t size);
inline Result<void> write_all(int fd, std::string_view bytes) {
  return write_all(fd, bytes.data(), bytes.size());
}

// Puts the bytes and the metadata of the open file `fd` on disk (fsync), so that they survive a
// crash. Errors: AppError::Io with the system's error code (EINVAL for a descriptor that cannot be
// flushed, such as a pipe's).
Result<void> flush_file(int fd);

// Flushes the entries of `dir` (a rename into it, a new file) to disk, so that they survive a
// crash. Best effort: a folder that cannot be opened or flushed is ignored, since what it names is
// already in place and a caller cannot undo it.
void flush_folder(const std::filesystem::path& dir);

// write_file_atomically without its flushes, for files that can be made again (face crops):
// readers find the old or the new file, never a part of one, but a crash may lose the new one.
// The same errors.
Result<void> replace_file(const std::filesystem::path& target, const std::filesystem::path& temp,
                          std::string_view bytes);

// True when every component of `prefix` leads `path` (a path starts with itself): /a/b/x starts
// with /a/b and /a/b/, /a/bc/x does not. Compares the lexical texts as given, byte for byte; empty
// components (a trailing "/") are ignored. Touches no file.
bool path_starts_with(const std::filesystem::path& path, const std::filesystem::path& prefix);

// Whether two names lead to the same place, as far as the file system can tell now: both are
// resolved through their links; a name that cannot be resolved is compared as written, in its
// normal form.
bool same_place(const std::filesystem::path& a, const std::filesystem::path& b);

// A text no other call in any running process gets ("<pid>-<count>"): what makes a temporary
// file's name its own when requests for the same target run at once.
std::string unique_name_part();

// How long remove_all_but_newest leaves a finished entry alone, however many newer ones there
// are: a request that has just made it may not have opened it yet.
inline constexpr std::chrono::seconds kSettlingEntry{30};
// How long it leaves a file in the making alone since its last write: one untouched for longer
// was left by a request that died on the way.
inline constexpr std::chrono::hours kAbandonedTemporary{1};

// Deletes every entry of `dir` but `keep` and the `kept` most recently modified others, ignoring
// every failure (a folder that cannot be listed is left alone). Keeps a cache folder small while
// many requests fill it at once: files in the making (names ending in `temporary_suffix`) are
// neither counted nor deleted until kAbandonedTemporary has passed since their last change, and
// no entry modified within kSettlingEntry is deleted.
void remove_all_but_newest(const std::filesystem::path& dir, const std::filesystem::path& keep,
                           size_t kept, std::string_view temporary_suffix);

// Creates `dir` and its missing parents with mode 0700 (existing folders keep their mode).
// Errors: AppError::Io, also when a component exists and is not a folder.
Result<void> create_private_dirs(const std::filesystem::path& dir);

}  // namespace lumetra
