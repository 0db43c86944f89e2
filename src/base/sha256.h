// SHA-256 through OpenSSL, incremental so that large files stream through it, and the digest's
// lower-case hexadecimal text.
//
// Thread contract: one Sha256 serves one thread at a time; any number may run at once.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>

#include "base/c_handle.h"
#include "base/result.h"

struct evp_md_ctx_st;  // OpenSSL's EVP_MD_CTX

namespace lumetra {

namespace detail {
void free_evp_md_ctx(evp_md_ctx_st* ctx);
}  // namespace detail

using Sha256Digest = std::array<uint8_t, 32>;

// One SHA-256 computation: start, any number of updates, one finish.
class Sha256 {
 public:
  // Errors: AppError::Io ("SHA-256 is not available") when OpenSSL cannot provide it.
  static Result<Sha256> start();

  void update(const void* data, size_t size);
  // The digest of everything given so far; the computation is over after it.
  Sha256Digest finish();

 private:
  explicit Sha256(evp_md_ctx_st* ctx) : ctx_(ctx) {}
  CHandle<evp_md_ctx_st, &detail::free_evp_md_ctx> ctx_;
};

// Read size of sha256_of_stream.
inline constexpr size_t kSha256ReadBytes = 1'048'576;

// The SHA-256 of everything `fd` reads from its current offset to the end, in kSha256ReadBytes
// reads. Errors: AppError::Io when SHA-256 is not available or a read fails.
Result<Sha256Digest> sha256_of_stream(int fd);

// The lower-case hexadecimal SHA-256 of the whole file at `path`. Errors: AppError::Io when it
// cannot be opened or read.
Result<std::string> file_sha256(const std::filesystem::path& path);

// Two lower-case hexadecimal digits a byte, most significant nibble first.
std::string hex_lower(std::span<const uint8_t> bytes);

}  // namespace lumetra
