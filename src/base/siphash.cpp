/*
 * Computes SipHash over input that may arrive in pieces. Bytes gather in a tail until eight form a
 * little-endian word, which is mixed into the four-word state; whole words skip the tail when it
 * is empty. Finishing works on a copy of the state, so writing can continue afterwards.
 */
#include "base/siphash.h"

#include <bit>
#include <cstring>

namespace lumetra {

SipHasher::SipHasher(int c_rounds, int d_rounds, uint64_t k0, uint64_t k1)
    : c_rounds_(c_rounds),
      d_rounds_(d_rounds),
      state_{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL} {}

void SipHasher::rounds(State& s, int count) {
  for (int i = 0; i < count; ++i) {
    s.v0 += s.v1;
    s.v1 = std::rotl(s.v1, 13) ^ s.v0;
    s.v0 = std::rotl(s.v0, 32);
    s.v2 += s.v3;
    s.v3 = std::rotl(s.v3, 16) ^ s.v2;
    s.v0 += s.v3;
    s.v3 = std::rotl(s.v3, 21) ^ s.v0;
    s.v2 += s.v1;
    s.v1 = std::rotl(s.v1, 17) ^ s.v2;
    s.v2 = std::rotl(s.v2, 32);
  }
}

// The word enters v3 before the rounds and v0 after them; finish repeats this pattern for the last
// word.
void SipHasher::compress(uint64_t word) {
  state_.v3 ^= word;
  rounds(state_, c_rounds_);
  state_.v0 ^= word;
}

void SipHasher::write(std::span<const uint8_t> bytes) {
  length_ += bytes.size();
  size_t at = 0;
  const auto take_byte = [&] {
    // The first byte lands in the lowest bits: 01 then 02 makes the tail 0x0201.
    tail_ |= static_cast<uint64_t>(bytes[at++]) << (8 * tail_bytes_);
    if (++tail_bytes_ == 8) {
      compress(tail_);
      tail_ = 0;
      tail_bytes_ = 0;
    }
  };
  while (tail_bytes_ != 0 && at < bytes.size()) take_byte();
  // Whole words straight from the input: the same words the byte loop would assemble.
  for (; at + 8 <= bytes.size(); at += 8) {
    uint64_t word = 0;
    std::memcpy(&word, bytes.data() + at, sizeof word);
    // The copied word is in native order, so a big-endian machine must swap it to match the byte
    // loop.
    if constexpr (std::endian::native == std::endian::big) word = __builtin_bswap64(word);
    compress(word);
  }
  while (at < bytes.size()) take_byte();
}

void SipHasher::write(std::string_view bytes) {
  write(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
}

void SipHasher::write_u64(uint64_t value) {
  uint8_t bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
  write(bytes);
}

void SipHasher::write_u8(uint8_t value) { write(std::span(&value, 1)); }

uint64_t SipHasher::finish() const {
  State s = state_;
  // The tail holds at most seven bytes, which leaves the top byte free for the length modulo 256.
  // For the 15 bytes 00 to 0e, the tail holds 08 to 0e and the last word is 0x0f0e0d0c0b0a0908.
  const uint64_t last = (length_ << 56) | tail_;
  s.v3 ^= last;
  rounds(s, c_rounds_);
  s.v0 ^= last;
  s.v2 ^= 0xff;
  rounds(s, d_rounds_);
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

uint64_t siphash(int c_rounds, int d_rounds, uint64_t k0, uint64_t k1,
                 std::span<const uint8_t> bytes) {
  SipHasher hasher(c_rounds, d_rounds, k0, k1);
  hasher.write(bytes);
  return hasher.finish();
}

std::string hex_u64(uint64_t value) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(16, '0');
  // Filled from the right, so small values keep their leading zeros: 0x2a ends in "2a" after
  // fourteen zeros.
  for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<size_t>(i)] = kDigits[value & 0xf];
  return out;
}

}  // namespace lumetra
