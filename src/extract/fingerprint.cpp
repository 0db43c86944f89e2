#include "extract/fingerprint.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/partitioner.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string_view>
#include <system_error>

#include "base/file_util.h"

namespace lumetra::index::fingerprint {
namespace {

constexpr const char* kEndOfFile = "the file ended before a sample did";

AppError errno_error(int code) {
  return AppError::io(std::error_code(code, std::generic_category()));
}

struct MdCtxDeleter {
  void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

// One SHA-256 computation through OpenSSL's EVP interface.
class Sha256 {
 public:
  static Result<Sha256> start() {
    Sha256 sha(EVP_MD_CTX_new());
    if (!sha.ctx_ || EVP_DigestInit_ex(sha.ctx_.get(), EVP_sha256(), nullptr) != 1)
      return fail(AppError::io("SHA-256 is not available"));
    return sha;
  }

  // EVP_DigestUpdate cannot fail for SHA-256 once initialised.
  void update(const void* data, size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }

  Digest finish() {
    Digest digest{};
    unsigned int len = 0;
    EVP_DigestFinal_ex(ctx_.get(), digest.data(), &len);
    return digest;
  }

 private:
  explicit Sha256(EVP_MD_CTX* ctx) : ctx_(ctx) {}
  std::unique_ptr<EVP_MD_CTX, MdCtxDeleter> ctx_;
};

std::string with_prefix(std::string_view prefix, const Digest& digest) {
  std::string out(prefix);
  out += hex_lower(digest);
  return out;
}

// Reads exactly `size` bytes at `offset`; an end of file before that is an error.
Result<void> read_exactly_at(int fd, unsigned char* buf, size_t size, uint64_t offset) {
  size_t got = 0;
  while (got < size) {
    ssize_t n = ::pread(fd, buf + got, size - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error(errno));
    }
    if (n == 0) return fail(AppError::io(kEndOfFile));
    got += static_cast<size_t>(n);
  }
  return {};
}

}  // namespace

std::string hex_lower(const Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(digest.size() * 2, '\0');
  for (size_t i = 0; i < digest.size(); ++i) {
    out[2 * i] = kDigits[digest[i] >> 4];
    out[2 * i + 1] = kDigits[digest[i] & 0x0F];
  }
  return out;
}

Result<std::string> whole_file_hash(int fd) {
  Sha256 sha = LM_TRY(Sha256::start());
  auto buf = std::make_unique_for_overwrite<unsigned char[]>(kBlockBytes);
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), kBlockBytes);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error(errno));
    }
    if (n == 0) break;
    sha.update(buf.get(), static_cast<size_t>(n));
  }
  return with_prefix("f:", sha.finish());
}

Result<std::string> sampled_hash(int fd, uint64_t size) {
  if (size < kSampleBytes) return fail(AppError::io(kEndOfFile));
  Sha256 sha = LM_TRY(Sha256::start());
  unsigned char size_le[8];
  for (int i = 0; i < 8; ++i) size_le[i] = static_cast<unsigned char>(size >> (8 * i));
  sha.update(size_le, sizeof size_le);

  auto buf = std::make_unique_for_overwrite<unsigned char[]>(kSampleBytes);
  const uint64_t step = (size - kSampleBytes) / (kSampleCount - 1);
  uint64_t offset = 0;
  for (size_t i = 0; i < kSampleCount; ++i, offset += step) {
    LM_TRY(read_exactly_at(fd, buf.get(), kSampleBytes, offset));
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
