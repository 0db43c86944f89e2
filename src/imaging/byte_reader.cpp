/*
 * Reads bytes in sequence from a file through a buffer, or from memory. Both kinds hold a current
 * chunk, and the next unread byte lies at chunk_offset_ + chunk_pos_. A null buffer_ marks a
 * memory reader, whose one chunk is the whole input. next_chunk and read advance the same
 * position, so they can be mixed, and seek moves it.
 */
#include "imaging/byte_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace lumetra::imaging {
Result<ByteReader> ByteReader::open_file(const std::filesystem::path& path) {
  ByteReader reader;
  reader.fd_ = LM_TRY(open_regular_file(path)).fd;
  reader.buffer_ = std::make_unique<std::array<uint8_t, kBufferBytes>>();
  return reader;
}

Result<ByteReader> ByteReader::from_descriptor(int fd) {
  ByteReader reader;
  // The reader gets a descriptor of its own, and pread leaves the file offset it shares with the
  // caller's descriptor untouched.
  reader.fd_ = UniqueFd(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!reader.fd_) return fail(errno_error());
  reader.buffer_ = std::make_unique<std::array<uint8_t, kBufferBytes>>();
  return reader;
}

ByteReader ByteReader::from_memory(std::span<const uint8_t> bytes) {
  ByteReader reader;
  reader.memory_ = bytes;
  reader.chunk_len_ = bytes.size();
  return reader;
}

Result<std::span<const uint8_t>> ByteReader::next_chunk() {
  if (chunk_pos_ == chunk_len_ && buffer_) {
    chunk_offset_ += chunk_len_;
    // Emptied before the read, so that after an error a later call tries the same offset again.
    chunk_len_ = 0;
    chunk_pos_ = 0;
    for (;;) {
      ssize_t n =
          ::pread(fd_.get(), buffer_->data(), buffer_->size(), static_cast<off_t>(chunk_offset_));
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(errno_error());
      }
      chunk_len_ = static_cast<size_t>(n);
      break;
    }
  }
  const uint8_t* base = buffer_ ? buffer_->data() : memory_.data();
  std::span<const uint8_t> out(base + chunk_pos_, chunk_len_ - chunk_pos_);
  chunk_pos_ = chunk_len_;
  return out;
}

Result<size_t> ByteReader::read(uint8_t* dst, size_t n) {
  size_t done = 0;
  while (done < n) {
    if (chunk_pos_ == chunk_len_) {
      // A large read past the buffer goes straight to the file.
      if (buffer_ && n - done >= kBufferBytes) {
        // Steps past the used chunk, so chunk_offset_ alone names the next unread byte; a retry
        // after EINTR adds 0.
        chunk_offset_ += chunk_len_;
        chunk_len_ = 0;
        chunk_pos_ = 0;
        ssize_t got = ::pread(fd_.get(), dst + done, n - done, static_cast<off_t>(chunk_offset_));
        if (got < 0) {
          if (errno == EINTR) continue;
          return fail(errno_error());
        }
        if (got == 0) break;
        chunk_offset_ += static_cast<uint64_t>(got);
        done += static_cast<size_t>(got);
        continue;
      }
      if (!buffer_) break;
      auto chunk = LM_TRY(next_chunk());
      if (chunk.empty()) break;
      chunk_pos_ = 0;  // next_chunk consumed it; hand it out piece by piece instead
    }
    const uint8_t* base = buffer_ ? buffer_->data() : memory_.data();
    size_t take = std::min(n - done, chunk_len_ - chunk_pos_);
    std::memcpy(dst + done, base + chunk_pos_, take);
    chunk_pos_ += take;
    done += take;
  }
  return done;
}

Result<void> ByteReader::seek(uint64_t offset) {
  if (!buffer_) {
    chunk_pos_ = static_cast<size_t>(std::min<uint64_t>(offset, memory_.size()));
    return {};
  }
  // The end of the chunk counts as inside: with 500 bytes at offset 1000, seeking to 1500 sets
  // chunk_pos_ to 500 and the next read refills from there.
  if (offset >= chunk_offset_ && offset <= chunk_offset_ + chunk_len_) {
    chunk_pos_ = static_cast<size_t>(offset - chunk_offset_);
    return {};
  }
  // pread takes a signed off_t, which cannot hold a larger offset.
  if (offset > static_cast<uint64_t>(std::numeric_limits<off_t>::max()))
    return fail(AppError::io(std::make_error_code(std::errc::invalid_argument)));
  chunk_offset_ = offset;
  chunk_len_ = 0;
  chunk_pos_ = 0;
  return {};
}

Result<uint64_t> ByteReader::size() const {
  if (!buffer_) return memory_.size();
  struct stat st {};
  if (::fstat(fd_.get(), &st) != 0) return fail(errno_error());
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace lumetra::imaging
