/*
 * Pins the hash to fixed values for both round counts and checks that the way input is divided
 * does not matter. Inputs are counting bytes 0, 1, 2 and so on, so a misplaced or reordered byte
 * changes the words being hashed.
 */
#include "base/siphash.h"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace lumetra {
namespace {

// The reference key: bytes 00..0f.
constexpr uint64_t kRefK0 = 0x0706050403020100ULL;
constexpr uint64_t kRefK1 = 0x0f0e0d0c0b0a0908ULL;

std::vector<uint8_t> counting_bytes(size_t n) {
  std::vector<uint8_t> bytes(n);
  std::iota(bytes.begin(), bytes.end(), uint8_t{0});
  return bytes;
}

TEST(SipHashTest, MatchesTheReferenceVectorsOf24) {
  // Fifteen bytes cover one full word plus the longest possible tail of seven; the empty input
  // covers finishing with no words at all.
  EXPECT_EQ(siphash(2, 4, kRefK0, kRefK1, counting_bytes(15)), 0xa129ca6149be45e5ULL);
  EXPECT_EQ(siphash(2, 4, kRefK0, kRefK1, {}), 0x726fdb47dd0e0e31ULL);
}

TEST(SipHashTest, Variant13WithZeroKeysIsStableAndDiffersFrom24) {
  // Computed by a separate implementation of the algorithm (checked against the 2-4 vectors).
  EXPECT_EQ(siphash(1, 3, 0, 0, {}), 0xd1fba762150c532cULL);
  SipHasher word(1, 3, 0, 0);
  word.write("lumetra");
  EXPECT_EQ(word.finish(), 0x676ae4585c9c42cfULL);
  EXPECT_EQ(siphash(1, 3, kRefK0, kRefK1, counting_bytes(15)), 0xd320d86d2a519956ULL);
  EXPECT_NE(siphash(1, 3, kRefK0, kRefK1, counting_bytes(15)),
            siphash(2, 4, kRefK0, kRefK1, counting_bytes(15)));
}

TEST(SipHashTest, AnySplitOfTheBytesGivesTheSameHash) {
  // 37 bytes are four words and a tail of five. The splits fall at both ends, on word boundaries
  // and just beside them.
  const std::vector<uint8_t> bytes = counting_bytes(37);
  const uint64_t whole = siphash(1, 3, 0, 0, bytes);
  for (size_t split : {0, 1, 7, 8, 9, 16, 36, 37}) {
    SipHasher hasher(1, 3, 0, 0);
    hasher.write(std::span(bytes).first(split));
    hasher.write(std::span(bytes).subspan(split));
    EXPECT_EQ(hasher.finish(), whole) << split;
  }
  SipHasher words(1, 3, 0, 0);
  // Written little-endian, this value is the bytes 0 to 7, so the extra 8 completes
  // counting_bytes(9).
  words.write_u64(0x0706050403020100ULL);
  words.write_u8(8);
  EXPECT_EQ(words.finish(), siphash(1, 3, 0, 0, counting_bytes(9)));
}

}  // namespace
}  // namespace lumetra
