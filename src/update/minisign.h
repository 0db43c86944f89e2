// Minisign signatures, checked with libsodium (this layer is its one user). A public key is the
// base64 of a minisign key file: a comment line, then a line holding "Ed", the 8-byte key id and
// the 32-byte Ed25519 key. A signature file is a comment line; a line holding the algorithm
// ("ED": the signature covers the file's BLAKE2b-512 digest; "Ed": it covers the file itself),
// the key id and the 64-byte signature; a "trusted comment: " line; and a line holding the
// 64-byte global signature over the signature and the trusted comment's text.
//
// Thread contract: pure functions; safe on any thread (libsodium is initialised once, on first
// use).
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace lumetra::update {

using KeyId = std::array<uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<uint8_t, 32> key{};
};

enum class SignatureAlgorithm : uint8_t {
  kHashed,  // "ED"
  kPlain,   // "Ed"
};

struct Signature {
  SignatureAlgorithm algorithm = SignatureAlgorithm::kHashed;
  KeyId key_id{};
  std::array<uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<uint8_t, 64> global_signature{};
};

// The key of `encoded`, the base64 of a key file. Errors: AppError::Shell for anything that is
// not exactly such a file.
Result<PublicKey> parse_public_key(std::string_view encoded);

// The signature of `text`, a signature file's own text (lines end in "\n" or "\r\n"). Errors:
// AppError::Shell for a missing or extra line, bad base64, a wrong length or an unknown
// algorithm.
Result<Signature> parse_signature(std::string_view text);

// Standard base64 decoding of the whole of `encoded`, or none when any of it is not base64.
std::optional<std::string> decode_base64(std::string_view encoded);

// Checks `signature` of `bytes` with `key`: the key ids match, the signature verifies over the
// data (or its digest) and the global signature over the signature and the trusted comment.
// Errors: AppError::Shell naming the first check that failed.
Result<void> verify(const PublicKey& key, const Signature& signature,
                    std::span<const uint8_t> bytes);

// As verify, over the file at `path`, read in pieces for an "ED" signature. Errors: also
// AppError::Io when the file cannot be read.
Result<void> verify_file(const PublicKey& key, const Signature& signature,
                         const std::filesystem::path& path);

}  // namespace lumetra::update
