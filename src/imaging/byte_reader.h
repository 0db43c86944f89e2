// The bytes of one encoded picture for the decoders: a file read through an 8 KiB buffer, or a
// block of memory. A file is read by offset (pread), so a reader never uses or moves the
// position of the descriptor it reads. One reader serves one decode on one thread.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "base/file_util.h"
#include "base/result.h"

namespace lumetra::imaging {

class ByteReader {
 public:
  static constexpr size_t kBufferBytes = 8 * 1024;

  // Opens `path` for reading. Errors: AppError::Io with the system's error code.
  static Result<ByteReader> open_file(const std::filesystem::path& path);
  // Reads the file open at `fd` from its start, through a duplicate of the descriptor: the
  // caller keeps `fd`, and the file is the one it was opened on whatever its name leads to now.
  // Errors: AppError::Io when the descriptor cannot be duplicated.
  static Result<ByteReader> from_descriptor(int fd);
  // Reads from `bytes`, which must outlive the reader.
  static ByteReader from_memory(std::span<const uint8_t> bytes);

  // The next bytes (for a file at most one buffer, valid until the next call); empty at the end.
  // Errors: AppError::Io.
  Result<std::span<const uint8_t>> next_chunk();
  // Copies up to `n` bytes to `dst`; fewer only at the end. Errors: AppError::Io.
  Result<size_t> read(uint8_t* dst, size_t n);
  // Moves to an absolute offset; past the end, reads return nothing. Errors: AppError::Io.
  Result<void> seek(uint64_t offset);
  uint64_t position() const { return chunk_offset_ + chunk_pos_; }
  // The total size in bytes. Errors: AppError::Io.
  Result<uint64_t> size() const;

 private:
  ByteReader() = default;

  UniqueFd fd_;
  std::span<const uint8_t> memory_;
  std::unique_ptr<std::array<uint8_t, kBufferBytes>> buffer_;  // files only
  // The current chunk: where it starts in the input, its length and the read position in it.
  uint64_t chunk_offset_ = 0;
  size_t chunk_len_ = 0;
  size_t chunk_pos_ = 0;
};

}  // namespace lumetra::imaging
