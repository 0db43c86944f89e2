/*
 * Names a file's content by a SHA-256 digest. Files up to kWholeFileLimit are hashed whole and
 * marked "f:", while larger ones are hashed from their size and evenly spaced samples and marked
 * "s:", so the two kinds never compare equal. A separate helper runs a body over many indices in
 * parallel.
 */
#include "extract/fingerprint.h"

#include <fcntl.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <unistd.h>

#include <memory>
#include <string_view>

#include "base/file_util.h"

namespace lumetra::index::fingerprint {
namespace {

constexpr const char* kEndOfFile = "the file ended before a sample did";

std::string with_prefix(std::string_view prefix, const Sha256Digest& digest) {
  std::string out(prefix);
  out += hex_lower(digest);
  return out;
}

}  // namespace

Result<std::string> whole_file_hash(int fd) {
  return with_prefix("f:", LM_TRY(sha256_of_stream(fd)));
}

Result<std::string> sampled_hash(int fd, uint64_t size) {
  // A smaller size would wrap around in the unsigned subtraction below.
  if (size < kSampleBytes) return fail(AppError::io(kEndOfFile));
  Sha256 sha = LM_TRY(Sha256::start());
  unsigned char size_le[8];
  // Fixed little-endian order makes the digest independent of the machine: size 258 starts with
  // bytes 2 and 1.
  for (int i = 0; i < 8; ++i) size_le[i] = static_cast<unsigned char>(size >> (8 * i));
  sha.update(size_le, sizeof size_le);

  auto buf = std::make_unique_for_overwrite<unsigned char[]>(kSampleBytes);
  // Rounding down keeps the last sample inside the file. With 3 samples of 4 bytes, 21 bytes would
  // give step 8 and offsets 0, 8 and 16.
  const uint64_t step = (size - kSampleBytes) / (kSampleCount - 1);
  uint64_t offset = 0;
  for (size_t i = 0; i < kSampleCount; ++i, offset += step) {
    LM_TRY(read_exactly_at(fd, buf.get(), kSampleBytes, offset, kEndOfFile));
    sha.update(buf.get(), kSampleBytes);
  }
  return with_prefix("s:", sha.finish());
}

Result<std::string> content_hash(const std::filesystem::path& path) {
  auto [fd, size] = LM_TRY(open_regular_file(path));
  if (size > kWholeFileLimit) return sampled_hash(fd.get(), size);
  ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  return whole_file_hash(fd.get());
}

namespace detail {

// The body runs concurrently and in no fixed order, so it must tolerate both.
void for_each_index_par(size_t count, const std::function<void(size_t)>& body) {
  // One task per file: files differ in size by orders of magnitude, so equal-count chunks would
  // leave threads idle. The range is still split in halves, across every thread of the arena.
  tbb::parallel_for(
      tbb::blocked_range<size_t>(0, count, 1),
      [&body](const tbb::blocked_range<size_t>& r) {
        for (size_t i = r.begin(); i != r.end(); ++i) body(i);
      },
      tbb::simple_partitioner());
}

}  // namespace detail

}  // namespace lumetra::index::fingerprint
