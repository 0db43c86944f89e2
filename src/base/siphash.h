// SipHash-c-d, the keyed 64-bit hash of Aumasson and Bernstein, with the number of compression
// rounds (c) and finalisation rounds (d) chosen by the caller: 2-4 is the published reference,
// 1-3 a faster variant for names that need no resistance to chosen inputs.
//
// Thread contract: a SipHasher is a plain value used by one thread at a time; siphash() is pure.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lumetra {

// Feeds bytes incrementally; any split of the same bytes over write calls gives the same hash.
class SipHasher {
 public:
  // The key is (k0, k1): the 16 key bytes read as two little-endian 64-bit words.
  SipHasher(int c_rounds, int d_rounds, uint64_t k0, uint64_t k1);

  void write(std::span<const uint8_t> bytes);
  void write(std::string_view bytes);
  // Eight bytes, little-endian.
  void write_u64(uint64_t value);
  void write_u8(uint8_t value);

  // The hash of every byte written so far; the hasher may go on taking bytes afterwards.
  uint64_t finish() const;

 private:
  struct State {
    uint64_t v0, v1, v2, v3;
  };
  static void rounds(State& s, int count);
  void compress(uint64_t word);

  int c_rounds_;
  int d_rounds_;
  State state_;
  uint64_t tail_ = 0;   // the bytes of an incomplete word, little-endian
  int tail_bytes_ = 0;  // 0..7
  uint64_t length_ = 0;
};

// The SipHash-c-d of `bytes` under the key (k0, k1).
uint64_t siphash(int c_rounds, int d_rounds, uint64_t k0, uint64_t k1,
                 std::span<const uint8_t> bytes);

// `value` as 16 lower-case hex digits, the most significant first: how a hash names a file.
std::string hex_u64(uint64_t value);

}  // namespace lumetra
