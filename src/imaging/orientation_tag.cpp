// Finding a picture's Exif orientation in its container without decoding it: a JPEG's APP1
// segments before the picture data, a PNG's eXIf chunk before IDAT, a WebP's EXIF chunk, a
// TIFF's first directory. Every length read from the file is checked against what is left of it,
// and the walks stop after a bounded number of segments or chunks.
#include <array>
#include <cstring>
#include <string_view>
#include <vector>

#include <zlib.h>

#include "imaging/decoders.h"
#include "imaging/exif.h"
#include "imaging/orientation.h"

namespace lumetra::imaging::detail {
namespace {

// Far more segments or chunks than any real picture has before its pixels.
constexpr int kMostParts = 1024;
// An Exif block's IFD0 sits at its start; the rest (maker notes, a preview) is not needed.
constexpr size_t kMostExifBytes = 256 * 1024;

uint32_t be16(const uint8_t* p) { return uint32_t{p[0]} << 8 | p[1]; }
uint32_t be32(const uint8_t* p) { return be16(p) << 16 | be16(p + 2); }
uint32_t le32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// Reads exactly `n` bytes at the reader's position; false at the end of the input.
Result<bool> read_exact(ByteReader& reader, uint8_t* dst, size_t n) {
  return LM_TRY(reader.read(dst, n)) == n;
}

Result<std::vector<uint8_t>> read_block(ByteReader& reader, size_t n) {
  std::vector<uint8_t> block(n);
  if (!LM_TRY(read_exact(reader, block.data(), n))) block.clear();
  return block;
}

// The first APP1 segment holding Exif with an Orientation entry, among the segments before the
// first scan: the web view draws the picture by that one, and passes over Exif blocks without
// the entry whatever the byte after "Exif\0".
Result<Orientation> jpeg_orientation(ByteReader& reader) {
  constexpr std::string_view kExifName("Exif\0", 5);
  LM_TRY(reader.seek(2));  // past SOI
  for (int part = 0; part < kMostParts; ++part) {
    std::array<uint8_t, 4> head{};
    if (!LM_TRY(read_exact(reader, head.data(), 2)) || head[0] != 0xFF) break;
    uint8_t marker = head[1];
    while (marker == 0xFF) {  // fill bytes before the marker
      if (!LM_TRY(read_exact(reader, &marker, 1))) return Orientation::kUpright;
    }
    if (marker == 0xDA || marker == 0xD9) break;  // SOS, EOI: no more metadata
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no length
    if (!LM_TRY(read_exact(reader, head.data() + 2, 2))) break;
    const uint32_t length = be16(head.data() + 2);
    if (length < 2) break;
    const uint64_t next = reader.position() + (length - 2);
    if (marker == 0xE1 && length - 2 > kExifHeader.size()) {
      std::vector<uint8_t> payload = LM_TRY(read_block(reader, length - 2));
      if (payload.empty()) break;
      if (std::memcmp(payload.data(), kExifName.data(), kExifName.size()) == 0) {
        const std::optional<Orientation> found =
            exif_orientation_entry(std::span(payload).subspan(kExifHeader.size()));
        if (found) return *found;
      }
    }
    LM_TRY(reader.seek(next));
  }
  return Orientation::kUpright;
}

// The eXIf chunk before the first IDAT, when its CRC holds (libpng drops a damaged one).
Result<Orientation> png_orientation(ByteReader& reader) {
  LM_TRY(reader.seek(8));  // past the signature
  for (int part = 0; part < kMostParts; ++part) {
    std::array<uint8_t, 8> head{};
    if (!LM_TRY(read_exact(reader, head.data(), head.size()))) break;
    const uint32_t length = be32(head.data());
    const std::string_view type(reinterpret_cast<const char*>(head.data() + 4), 4);
    if (type == "IDAT" || type == "IEND" || length > 0x7FFFFFFF) break;
    const uint64_t next = reader.position() + length + 4;  // the data and its CRC
    if (type == "eXIf") {
      if (length > kMostExifBytes) break;
      std::vector<uint8_t> data = LM_TRY(read_block(reader, length + 4));
      if (data.empty()) break;
      uLong crc = crc32(0, head.data() + 4, 4);
      crc = crc32(crc, data.data(), static_cast<uInt>(length));
      if (crc != be32(data.data() + length)) break;
      return exif_orientation(std::span(data).first(length));
    }
    LM_TRY(reader.seek(next));
  }
  return Orientation::kUpright;
}

// The EXIF chunk of an extended WebP file (one whose first chunk is VP8X). Some writers start
// the chunk with the "Exif\0\0" of a JPEG segment; it is skipped.
Result<Orientation> webp_orientation(ByteReader& reader) {
  LM_TRY(reader.seek(12));  // past "RIFF", the size and "WEBP"
  for (int part = 0; part < kMostParts; ++part) {
    std::array<uint8_t, 8> head{};
    if (!LM_TRY(read_exact(reader, head.data(), head.size()))) break;
    const std::string_view type(reinterpret_cast<const char*>(head.data()), 4);
    const uint32_t length = le32(head.data() + 4);
    if (part == 0 && type != "VP8X") break;
    const uint64_t next = reader.position() + length + (length & 1);
    if (type == "EXIF") {
      std::vector<uint8_t> data =
          LM_TRY(read_block(reader, std::min<size_t>(length, kMostExifBytes)));
      std::span<const uint8_t> tiff(data);
      if (tiff.size() >= kExifHeader.size() &&
          std::memcmp(tiff.data(), kExifHeader.data(), kExifHeader.size()) == 0) {
        tiff = tiff.subspan(kExifHeader.size());
      }
      return exif_orientation(tiff);
    }
    LM_TRY(reader.seek(next));
  }
  return Orientation::kUpright;
}

}  // namespace

Result<Orientation> stored_orientation(ByteReader& reader) {
  std::array<uint8_t, 12> head{};
  LM_TRY(reader.seek(0));
  const size_t n = LM_TRY(reader.read(head.data(), head.size()));
  const std::optional<ImageFormat> format = sniff_format(std::span(head.data(), n));
  Result<Orientation> found = Orientation::kUpright;
  if (format == ImageFormat::kJpeg) found = jpeg_orientation(reader);
  if (format == ImageFormat::kPng) found = png_orientation(reader);
  if (format == ImageFormat::kWebp) found = webp_orientation(reader);
  if (format == ImageFormat::kTiff) {
    LM_TRY(reader.seek(0));
    found = tiff_orientation(reader);
  }
  LM_TRY(reader.seek(0));
  return found;
}

}  // namespace lumetra::imaging::detail
