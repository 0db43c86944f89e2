/*
 * Parses minisign public keys and signatures from text and checks them against bytes in memory or
 * a file on disk. The parsers check line counts, prefixes and decoded lengths before copying
 * fields at fixed offsets, so a PublicKey or Signature they return has every field filled. Both
 * verify functions then take the same path: key id first, then the signature over the data or its
 * digest, then the global signature over the trusted comment. The first failure ends the check and
 * its error is returned. Decoding and verifying both pass through the one-time libsodium
 * initialisation before calling into the library.
 */
#include "update/minisign.h"

#include <sodium.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <system_error>
#include <vector>

#include "base/file_util.h"
#include "base/utf8.h"

namespace lumetra::update {
namespace {

constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
// Algorithm tag, key id, then key: 42 bytes, so the id starts at offset 2 and the key at 10. A
// signature line has the same layout with 64 bytes at the end, 74 in all.
constexpr size_t kKeyBytes = 2 + 8 + 32;
constexpr size_t kSignatureBytes = 2 + 8 + 64;
constexpr size_t kPiece = 1 << 20;

tl::unexpected<AppError> unverified(std::string_view why) {
  return fail(AppError::shell(std::string(why)));
}

// sodium_init returns 1 when the library is already initialised, so only a negative value is a
// failure. The static local runs it once even with several threads, and a failure is remembered
// too.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// Copies N bytes without a bounds check; the caller must already have checked that `bytes` holds
// at least offset + N.
template <size_t N>
void take(std::array<uint8_t, N>& out, std::string_view bytes, size_t offset) {
  std::memcpy(out.data(), bytes.data() + offset, N);
}

const uint8_t* data_of(std::string_view s) { return reinterpret_cast<const uint8_t*>(s.data()); }

// Rebuilds the message the global signature covers: the 64 signature bytes followed directly by
// the comment text, without its prefix or line ending.
Result<void> check_global(const PublicKey& key, const Signature& sig) {
  std::vector<uint8_t> signed_part(sig.signature.begin(), sig.signature.end());
  signed_part.insert(signed_part.end(), sig.trusted_comment.begin(), sig.trusted_comment.end());
  if (crypto_sign_verify_detached(sig.global_signature.data(), signed_part.data(),
                                  signed_part.size(), key.key.data()) != 0) {
    return unverified("The signature's trusted comment doesn't match its signature.");
  }
  return {};
}

Result<void> check_key(const PublicKey& key, const Signature& sig) {
  if (!sodium_ready()) return unverified("The signature checker couldn't start.");
  if (key.key_id != sig.key_id) return unverified("The update was signed with another key.");
  return {};
}

// `data` is what was actually signed: the file's bytes for kPlain, its digest for kHashed.
Result<void> check_data(const PublicKey& key, const Signature& sig, const uint8_t* data,
                        size_t size) {
  if (crypto_sign_verify_detached(sig.signature.data(), data, size, key.key.data()) != 0) {
    return unverified("The update's signature doesn't match it.");
  }
  return check_global(key, sig);
}

}  // namespace

std::optional<std::string> decode_base64(std::string_view encoded) {
  if (!sodium_ready()) return std::nullopt;
  // Room for every full group of four characters plus one spare group: 56 characters give 45
  // bytes, of which a 42-byte key uses 42. The resize below cuts the rest.
  std::string out(encoded.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  const char* end = nullptr;
  // Given an end pointer, libsodium stops at the first character it can't decode and still reports
  // success, so comparing `end` is what rejects trailing junk.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), encoded.data(),
                        encoded.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != encoded.data() + encoded.size()) {
    return std::nullopt;
  }
  out.resize(length);
  return out;
}

Result<PublicKey> parse_public_key(std::string_view encoded) {
  auto file = decode_base64(encoded);
  if (!file) return unverified("The update key isn't base64.");
  auto lines = split_lines(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix)) {
    return unverified("The update key isn't a minisign key file.");
  }
  auto bytes = decode_base64(lines[1]);
  if (!bytes || bytes->size() != kKeyBytes || bytes->substr(0, 2) != "Ed") {
    return unverified("The update key isn't an Ed25519 minisign key.");
  }
  PublicKey key;
  take(key.key_id, *bytes, 2);
  take(key.key, *bytes, 10);
  return key;
}

Result<Signature> parse_signature(std::string_view text) {
  auto lines = split_lines(text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return unverified("The update's signature isn't a minisign signature.");
  }
  auto bytes = decode_base64(lines[1]);
  if (!bytes || bytes->size() != kSignatureBytes) {
    return unverified("The update's signature line is malformed.");
  }
  Signature sig;
  std::string_view algorithm = std::string_view(*bytes).substr(0, 2);
  // The two tags differ only in the case of the second letter, so the comparison must stay
  // case-sensitive.
  if (algorithm == "ED") {
    sig.algorithm = SignatureAlgorithm::kHashed;
  } else if (algorithm == "Ed") {
    sig.algorithm = SignatureAlgorithm::kPlain;
  } else {
    return unverified("The update's signature uses an unknown algorithm.");
  }
  take(sig.key_id, *bytes, 2);
  take(sig.signature, *bytes, 10);
  sig.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != sig.global_signature.size()) {
    return unverified("The update's global signature is malformed.");
  }
  take(sig.global_signature, *global, 0);
  return sig;
}

Result<void> verify(const PublicKey& key, const Signature& sig, std::span<const uint8_t> bytes) {
  LM_TRY(check_key(key, sig));
  if (sig.algorithm == SignatureAlgorithm::kPlain) {
    return check_data(key, sig, bytes.data(), bytes.size());
  }
  // The digest length is an input to BLAKE2b, so a shorter buffer would give a different hash, not
  // a prefix of this one.
  std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash(digest.data(), digest.size(), bytes.data(), bytes.size(), nullptr, 0);
  return check_data(key, sig, digest.data(), digest.size());
}

Result<void> verify_file(const PublicKey& key, const Signature& sig,
                         const std::filesystem::path& path) {
  // A signature by another key is refused before the file is opened or read.
  LM_TRY(check_key(key, sig));
  if (sig.algorithm == SignatureAlgorithm::kPlain) {
    // The plain form signs the whole file at once, so it has to be in memory.
    std::string bytes = LM_TRY(read_file(path));
    return check_data(key, sig, data_of(bytes), bytes.size());
  }
  RegularFile file = LM_TRY(open_regular_file(path));
  crypto_generichash_state state;
  crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
  std::vector<uint8_t> piece(kPiece);
  for (;;) {
    ssize_t n = ::read(file.fd.get(), piece.data(), piece.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(errno_error());
    if (n == 0) break;
    // Only the n bytes just read count; a short read leaves older bytes in the rest of the buffer.
    crypto_generichash_update(&state, piece.data(), static_cast<size_t>(n));
  }
  std::array<uint8_t, crypto_generichash_BYTES_MAX> digest{};
  crypto_generichash_final(&state, digest.data(), digest.size());
  return check_data(key, sig, digest.data(), digest.size());
}

}  // namespace lumetra::update
