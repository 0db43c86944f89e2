/*
 * Hashes byte buffers, descriptors and files through OpenSSL's digest interface. A file is opened,
 * read in fixed-size blocks into one running context, finished and turned into hexadecimal text.
 * Failures to start, open or read travel up as errors, so a digest comes out only after the end of
 * the input was reached.
 */
#include "base/sha256.h"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>

#include "base/file_util.h"

namespace lumetra {
void detail::free_evp_md_ctx(evp_md_ctx_st* ctx) { EVP_MD_CTX_free(ctx); }

Result<Sha256> Sha256::start() {
  Sha256 sha(EVP_MD_CTX_new());
  // A null context is tested first, so initialisation never receives one.
  if (!sha.ctx_ || EVP_DigestInit_ex(sha.ctx_.get(), EVP_sha256(), nullptr) != 1)
    return fail(AppError::io("SHA-256 is not available"));
  return sha;
}

// EVP_DigestUpdate cannot fail for SHA-256 once initialised.
void Sha256::update(const void* data, size_t size) { EVP_DigestUpdate(ctx_.get(), data, size); }

Sha256Digest Sha256::finish() {
  Sha256Digest digest{};
  unsigned int len = 0;
  EVP_DigestFinal_ex(ctx_.get(), digest.data(), &len);
  return digest;
}

Result<Sha256Digest> sha256_of_stream(int fd) {
  Sha256 sha = LM_TRY(Sha256::start());
  auto buf = std::make_unique_for_overwrite<unsigned char[]>(kSha256ReadBytes);
  for (;;) {
    ssize_t n = ::read(fd, buf.get(), kSha256ReadBytes);
    if (n < 0) {
      // A signal interrupted the read before any data arrived, so nothing is lost by trying again.
      if (errno == EINTR) continue;
      return fail(errno_error());
    }
    if (n == 0) break;
    sha.update(buf.get(), static_cast<size_t>(n));
  }
  return sha.finish();
}

Result<std::string> file_sha256(const std::filesystem::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(errno_error());
  Sha256Digest digest = LM_TRY(sha256_of_stream(fd.get()));
  return hex_lower(digest);
}

std::string hex_lower(std::span<const uint8_t> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(bytes.size() * 2, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    // The byte 0xaf gives 'a' from its high four bits, then 'f' from its low four.
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

}  // namespace lumetra
