// BMP (Windows bitmap), read by our own code: uncompressed 1, 4, 8, 16, 24 and 32 bits per
// pixel, with bit-field masks (and an alpha mask) where the header gives them. Compressed
// variants (RLE, embedded JPEG or PNG) are refused as unreadable.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <vector>

#include "imaging/decoders.h"

namespace lumetra::imaging::detail {
namespace {

// The compression values accepted below; any other is refused, so the row loop only ever sees
// plain pixels.
constexpr uint32_t kRgb = 0;
constexpr uint32_t kBitFields = 3;
constexpr uint32_t kAlphaBitFields = 6;

// Both helpers build the number byte by byte, so neither the host's byte order nor the alignment
// of `p` matters.
uint16_t u16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }
uint32_t u32(const uint8_t* p) {
  return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// One colour channel held in a mask of a 16- or 32-bit pixel, scaled to 8 bits.
struct Channel {
  uint32_t mask = 0;
  int shift = 0;
  uint32_t max = 0;

  // A zero mask must return early: countr_zero gives 32 for it, and a shift by 32 is undefined.
  // For 0x7C00 the shift is 10 and max is 31.
  explicit Channel(uint32_t m) : mask(m) {
    if (m == 0) return;
    shift = std::countr_zero(m);
    max = m >> shift;
  }
  uint8_t operator()(uint32_t pixel) const {
    if (max == 0) return 0;
    uint32_t v = (pixel & mask) >> shift;
    // Rounds to the nearest: 16 of 31 gives (16 * 255 + 15) / 31 = 132. The product is 64-bit
    // because a wide mask can leave v too large to multiply by 255 in 32 bits.
    return max == 255 ? static_cast<uint8_t>(v)
                      : static_cast<uint8_t>((uint64_t{v} * 255 + max / 2) / max);
  }
};

// False means the input ended early, which callers turn into unreadable; an I/O error passes
// through as itself.
Result<bool> read_exact(ByteReader& reader, uint8_t* dst, size_t n) {
  size_t got = LM_TRY(reader.read(dst, n));
  return got == n;
}

}  // namespace

Result<Decoded> decode_bmp(ByteReader& reader, const DecodeOptions& options) {
  std::array<uint8_t, 14 + 124 + 16> head{};
  // The 14-byte file header and the 4-byte size that opens the next header, which tells how much
  // more to read.
  if (!LM_TRY(read_exact(reader, head.data(), 18))) return unreadable();
  const uint32_t pixel_offset = u32(&head[10]);
  const uint32_t header_size = u32(&head[14]);
  // The upper bound also keeps the next read inside `head`: at most 18 + 120 of its 154 bytes.
  if (header_size != 12 && (header_size < 40 || header_size > 124)) return unreadable();
  if (!LM_TRY(read_exact(reader, head.data() + 18, header_size - 4))) return unreadable();
  const uint8_t* h = head.data() + 14;

  int64_t width = 0, height = 0;
  unsigned bpp = 0;
  uint32_t compression = kRgb, colors_used = 0;
  size_t palette_entry = 4;
  // The 12-byte header has unsigned 16-bit sides, no compression field and palette entries without
  // a fourth byte.
  if (header_size == 12) {
    width = u16(h + 4);
    height = u16(h + 6);
    bpp = u16(h + 10);
    palette_entry = 3;
  } else {
    width = static_cast<int32_t>(u32(h + 4));
    height = static_cast<int32_t>(u32(h + 8));
    bpp = u16(h + 14);
    compression = u32(h + 16);
    colors_used = u32(h + 32);
  }
  // A negative height marks rows stored top first. The sides are 64-bit, so negating the lowest
  // height, -2^31, does not overflow.
  const bool top_down = height < 0;
  height = top_down ? -height : height;
  if (width <= 0 || height <= 0 || width > UINT32_MAX || height > UINT32_MAX) return unreadable();

  // Masks: in the header from 52 bytes on, right after a 40-byte header otherwise.
  uint32_t masks[4] = {0, 0, 0, 0};
  size_t palette_at = 14 + header_size;
  if (compression == kBitFields || compression == kAlphaBitFields) {
    if (bpp != 16 && bpp != 32) return unreadable();
    size_t count = compression == kAlphaBitFields ? 4 : 3;
    if (header_size == 40) {
      if (!LM_TRY(read_exact(reader, head.data() + 54, count * 4))) return unreadable();
      palette_at += count * 4;
      for (size_t i = 0; i < count; ++i) masks[i] = u32(head.data() + 54 + 4 * i);
    } else {
      // A 52-byte header holds three masks and one of 56 bytes or more also the alpha mask, which
      // is then used with either bit-field compression.
      size_t in_header = std::min<size_t>(4, (header_size - 40) / 4);
      for (size_t i = 0; i < in_header; ++i) masks[i] = u32(h + 40 + 4 * i);
    }
  } else if (compression != kRgb) {
    return unreadable();
  } else if (bpp == 16) {
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  } else if (bpp == 32) {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  }
  // Must precede the palette and row code, which shift and divide by bpp.
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return unreadable();

  std::vector<uint8_t> palette;  // 3 bytes (R, G, B) an entry
  if (bpp <= 8) {
    // Zero colours used means a full palette, 16 entries at 4 bits. The cap of 256 bounds the
    // allocation whatever the header claims.
    size_t entries = colors_used != 0 ? std::min<size_t>(colors_used, 256) : size_t{1} << bpp;
    std::vector<uint8_t> raw(entries * palette_entry);
    LM_TRY(reader.seek(palette_at));
    if (!LM_TRY(read_exact(reader, raw.data(), raw.size()))) return unreadable();
    palette.resize(entries * 3);
    for (size_t i = 0; i < entries; ++i) {
      palette[3 * i] = raw[i * palette_entry + 2];
      palette[3 * i + 1] = raw[i * palette_entry + 1];
      palette[3 * i + 2] = raw[i * palette_entry];
    }
  }

  const Size size{static_cast<uint32_t>(width), static_cast<uint32_t>(height)};
  // Rows are padded to 4 bytes: 2 pixels of 24 bits take 6 bytes and are stored in 8.
  const uint64_t stride = (uint64_t{size.width} * bpp + 31) / 32 * 4;
  const bool alpha = masks[3] != 0;
  // The stride is passed as working memory, so the row buffer below is counted in the budget, and
  // an oversized picture is refused before that buffer is allocated.
  auto image =
      LM_TRY(allocate_image(size, alpha ? PixelFormat::kRgba : PixelFormat::kRgb, options, stride));
  const Channel red(masks[0]), green(masks[1]), blue(masks[2]), opacity(masks[3]);
  const size_t channels = image.channels();

  std::vector<uint8_t> row(stride);
  // Seeking past the end succeeds; the first row then comes up short and the file is refused.
  LM_TRY(reader.seek(pixel_offset));
  for (uint32_t i = 0; i < size.height; ++i) {
    if (!LM_TRY(read_exact(reader, row.data(), row.size()))) return unreadable();
    uint32_t y = top_down ? i : size.height - 1 - i;
    uint8_t* out = image.pixels.data() + y * image.row_bytes();
    for (uint32_t x = 0; x < size.width; ++x, out += channels) {
      if (bpp <= 8) {
        unsigned per_byte = 8 / bpp;
        // The leftmost pixel sits in the highest bits: at 4 bits, x = 0 shifts by 4 and x = 1 by
        // 0.
        unsigned bits = row[x / per_byte] >> (8 - bpp * (x % per_byte + 1));
        size_t index = bits & ((1u << bpp) - 1);
        if (3 * index + 2 < palette.size()) {
          std::memcpy(out, &palette[3 * index], 3);
        } else {
          out[0] = out[1] = out[2] = 0;
        }
      } else if (bpp == 24) {
        out[0] = row[3 * x + 2];
        out[1] = row[3 * x + 1];
        out[2] = row[3 * x];
      } else {
        uint32_t pixel = bpp == 16 ? u16(&row[2 * x]) : u32(&row[4 * x]);
        out[0] = red(pixel);
        out[1] = green(pixel);
        out[2] = blue(pixel);
        if (alpha) out[3] = opacity(pixel);
      }
    }
  }
  return Decoded{std::move(image), size};
}

}  // namespace lumetra::imaging::detail
