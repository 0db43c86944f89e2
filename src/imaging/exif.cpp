/*
 * Finds one tag in the first directory of a TIFF block held in memory. The first two bytes choose
 * the byte order, and a small reader assembles the later numbers in it. The lookup follows the
 * header's offset to the directory and walks the entries to the first match. The reader checks no
 * bounds itself, so a length check must come before its calls.
 */
#include "imaging/exif.h"

namespace lumetra::imaging {
namespace {

constexpr size_t kHeaderBytes = 8;
constexpr size_t kEntryBytes = 12;

class TiffBytes {
 public:
  TiffBytes(std::span<const uint8_t> bytes, bool big_endian)
      : bytes_(bytes), big_endian_(big_endian) {}

  // The caller has checked that the bytes exist.
  uint16_t u16(size_t at) const { return static_cast<uint16_t>(read(at, 2)); }
  uint32_t u32(size_t at) const { return read(at, 4); }

 private:
  uint32_t read(size_t at, size_t n) const {
    uint32_t v = 0;
    // Bytes 01 02 give 0x0102 in big-endian order and 0x0201 otherwise, where the last byte is
    // taken first.
    for (size_t i = 0; i < n; ++i) v = (v << 8) | bytes_[at + (big_endian_ ? i : n - 1 - i)];
    return v;
  }

  std::span<const uint8_t> bytes_;
  bool big_endian_;
};

}  // namespace

std::optional<ExifEntry> ifd0_entry(std::span<const uint8_t> tiff, uint16_t tag) {
  if (tiff.size() < kHeaderBytes) return std::nullopt;
  bool big_endian = false;
  if (tiff[0] == 'M' && tiff[1] == 'M') {
    big_endian = true;
  } else if (tiff[0] != 'I' || tiff[1] != 'I') {
    return std::nullopt;
  }
  const TiffBytes bytes(tiff, big_endian);
  if (bytes.u16(2) != 42) return std::nullopt;
  // Held in 64 bits so that an offset near 0xFFFFFFFF cannot wrap round and pass the bounds
  // checks.
  const uint64_t directory = bytes.u32(4);
  if (directory + 2 > tiff.size()) return std::nullopt;
  const uint32_t count = bytes.u16(directory);
  for (uint64_t k = 0; k < count; ++k) {
    const uint64_t at = directory + 2 + kEntryBytes * k;
    if (at + kEntryBytes > tiff.size()) break;  // this entry and every later one lie outside
    if (bytes.u16(at) != tag) continue;
    return ExifEntry{tag, bytes.u16(at + 2), bytes.u32(at + 4), bytes.u16(at + 8)};
  }
  return std::nullopt;
}

}  // namespace lumetra::imaging
