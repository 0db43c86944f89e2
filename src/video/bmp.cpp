/*
 * Decodes an uncompressed BMP file into RGB rows that run from top to bottom. The decoder reads
 * the header, then the channel masks or the palette, and then checks that the rows lie within the
 * bytes given; the pixel loop relies on those checks and tests only palette indices itself. The
 * little-endian readers check no bounds, so a size check has to come before each use. Errors leave
 * as texts, and no partly filled picture is returned.
 */
#include "video/bmp.h"

#include <bit>

namespace lumetra::video {
namespace {

using imaging::Image;

constexpr size_t kFileHeaderBytes = 14;
constexpr uint32_t kCompressionNone = 0;
constexpr uint32_t kCompressionBitFields = 3;

// The bytes pass through uint8_t because char may be signed: 0xCC would otherwise widen to
// 0xFFFFFFCC and spoil the upper bits.
uint32_t u16_at(std::string_view b, size_t at) {
  return static_cast<uint32_t>(static_cast<uint8_t>(b[at])) |
         static_cast<uint32_t>(static_cast<uint8_t>(b[at + 1])) << 8;
}

uint32_t u32_at(std::string_view b, size_t at) { return u16_at(b, at) | u16_at(b, at + 2) << 16; }

// One colour channel given by a bit mask, scaled to 8 bits.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;

  static Channel of(uint32_t mask) {
    Channel c;
    c.mask = mask;
    // An absent channel keeps max at 0 and reads as 0. Without this test, countr_zero would answer
    // 32 and the shift by 32 would be undefined.
    if (mask != 0) {
      c.shift = std::countr_zero(mask);
      c.max = mask >> c.shift;
    }
    return c;
  }
  uint8_t read(uint32_t pixel) const {
    if (max == 0) return 0;
    // Stretches 0..max to 0..255, rounding down. For the mask 0x7C00 the shift is 10 and max is
    // 31, so a stored 6 gives 6 * 255 / 31 = 49 and 31 gives 255.
    return static_cast<uint8_t>(((pixel & mask) >> shift) * 255 / max);
  }
};

tl::unexpected<std::string> bad(std::string text) { return tl::unexpected(std::move(text)); }

}  // namespace

std::optional<uint32_t> bmp_declared_size(std::string_view bytes) {
  if (bytes.size() < 6 || bytes[0] != 'B' || bytes[1] != 'M') return std::nullopt;
  return u32_at(bytes, 2);
}

tl::expected<Image, std::string> decode_bmp(std::string_view bytes) {
  // 18 bytes cover the pixel offset at 10 and the header size at 14, which are read next.
  if (bytes.size() < kFileHeaderBytes + 4 || bytes[0] != 'B' || bytes[1] != 'M') {
    return bad("not a BMP picture");
  }
  const uint64_t pixel_offset = u32_at(bytes, 10);
  const uint32_t header_bytes = u32_at(bytes, kFileHeaderBytes);
  if (header_bytes != 12 && header_bytes < 40) return bad("unknown BMP header size");
  // Summed in 64 bits, so a header size near 2^32 cannot wrap to a small number. From here on, the
  // fixed fields of either header kind lie inside `bytes`.
  if (kFileHeaderBytes + uint64_t{header_bytes} > bytes.size()) return bad("truncated BMP header");
  const size_t h = kFileHeaderBytes;

  // 64 bits leave room to negate the lowest 32-bit height, -2147483648, further down.
  int64_t width = 0;
  int64_t height = 0;
  uint32_t bits = 0;
  uint32_t compression = kCompressionNone;
  uint32_t colours_used = 0;
  if (header_bytes == 12) {
    // The 12-byte header has unsigned 16-bit sizes and no compression or colour count, so those
    // keep their defaults and its rows are always bottom-up.
    width = u16_at(bytes, h + 4);
    height = u16_at(bytes, h + 6);
    bits = u16_at(bytes, h + 10);
  } else {
    width = static_cast<int32_t>(u32_at(bytes, h + 4));
    height = static_cast<int32_t>(u32_at(bytes, h + 8));
    bits = u16_at(bytes, h + 14);
    compression = u32_at(bytes, h + 16);
    colours_used = u32_at(bytes, h + 32);
  }
  const bool top_down = height < 0;
  if (top_down) height = -height;
  if (width <= 0 || height <= 0) return bad("BMP picture without pixels");
  if (compression != kCompressionNone && compression != kCompressionBitFields) {
    return bad("compressed BMP pictures are not supported");
  }

  // Channel masks: given after a 40-byte header or inside a larger one for bit fields, fixed
  // otherwise (5-5-5 for 16 bits, 8-8-8 for 32).
  Channel red, green, blue;
  if (bits == 16 || bits == 32) {
    if (compression == kCompressionBitFields) {
      const uint64_t masks_at = h + 40;
      // The header check does not cover the masks when they follow a 40-byte header, so they need
      // their own.
      if (masks_at + 12 > bytes.size()) return bad("truncated BMP bit masks");
      red = Channel::of(u32_at(bytes, masks_at));
      green = Channel::of(u32_at(bytes, masks_at + 4));
      blue = Channel::of(u32_at(bytes, masks_at + 8));
    } else if (bits == 16) {
      red = Channel::of(0x7C00), green = Channel::of(0x03E0), blue = Channel::of(0x001F);
    } else {
      red = Channel::of(0xFF0000), green = Channel::of(0xFF00), blue = Channel::of(0xFF);
    }
  } else if (compression != kCompressionNone) {
    return bad("BMP bit masks need 16 or 32 bits per pixel");
  }

  std::string_view palette;
  if (bits == 1 || bits == 4 || bits == 8) {
    const uint64_t entry_bytes = header_bytes == 12 ? 3 : 4;
    // A colour count of 0 stands for the full palette, such as 256 entries at 8 bits.
    const uint64_t entries = colours_used == 0 ? uint64_t{1} << bits : colours_used;
    if (entries > (uint64_t{1} << bits)) return bad("BMP palette larger than its bit depth");
    const uint64_t palette_at = h + uint64_t{header_bytes};
    if (palette_at + entries * entry_bytes > bytes.size()) return bad("truncated BMP palette");
    palette = bytes.substr(palette_at, entries * entry_bytes);
  } else if (bits != 16 && bits != 24 && bits != 32) {
    return bad("unsupported BMP bit depth " + std::to_string(bits));
  }

  // Rows are padded to whole groups of 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32
  // = 4 groups, so 16 bytes for 15 used.
  const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
  // The offset is tested first so that the subtraction cannot wrap. The product cannot either: the
  // largest stride is 2^33 - 4 and the largest height 2^31, which stays below 2^64.
  if (pixel_offset > bytes.size() ||
      stride * static_cast<uint64_t>(height) > bytes.size() - pixel_offset) {
    return bad("truncated BMP pixel data");
  }

  Image image;
  image.width = static_cast<uint32_t>(width);
  image.height = static_cast<uint32_t>(height);
  image.format = imaging::PixelFormat::kRgb;
  // Comes after the check above, so the input bounds the allocation: at 1 bit per pixel, one byte
  // gives at most 8 pixels, or 24 bytes.
  image.pixels.resize(static_cast<size_t>(width) * static_cast<size_t>(height) * 3);
  const size_t palette_entry = header_bytes == 12 ? 3 : 4;
  const size_t palette_entries = palette.size() / palette_entry;
  for (int64_t y = 0; y < height; ++y) {
    const int64_t source_row = top_down ? y : height - 1 - y;
    const char* row = bytes.data() + pixel_offset + static_cast<uint64_t>(source_row) * stride;
    uint8_t* out = image.pixels.data() + static_cast<size_t>(y) * image.row_bytes();
    for (int64_t x = 0; x < width; ++x, out += 3) {
      switch (bits) {
        case 24:
          // The file stores blue, green, red; the output wants red first.
          out[0] = static_cast<uint8_t>(row[x * 3 + 2]);
          out[1] = static_cast<uint8_t>(row[x * 3 + 1]);
          out[2] = static_cast<uint8_t>(row[x * 3]);
          break;
        case 16:
        case 32: {
          const std::string_view px(row + x * (bits / 8), bits / 8);
          const uint32_t pixel = bits == 16 ? u16_at(px, 0) : u32_at(px, 0);
          out[0] = red.read(pixel);
          out[1] = green.read(pixel);
          out[2] = blue.read(pixel);
          break;
        }
        default: {
          const uint64_t bit = static_cast<uint64_t>(x) * bits;
          const uint8_t byte = static_cast<uint8_t>(row[bit / 8]);
          // The leftmost pixel sits in the highest bits. At 4 bits, x = 2 starts at bit 8, so byte
          // 1 is shifted by 4 for its upper half; x = 3 starts at bit 12 and is shifted by 0.
          const unsigned index = (byte >> (8 - bits - bit % 8)) & ((1u << bits) - 1);
          // A palette may hold fewer entries than the depth can name, so the index has to be
          // tested for each pixel.
          if (index >= palette_entries) return bad("BMP palette index out of range");
          const char* entry = palette.data() + index * palette_entry;
          out[0] = static_cast<uint8_t>(entry[2]);
          out[1] = static_cast<uint8_t>(entry[1]);
          out[2] = static_cast<uint8_t>(entry[0]);
        }
      }
    }
  }
  return image;
}

}  // namespace lumetra::video
