// Pictures carrying an Exif orientation, as cameras and phones write them, for the tests of every
// place that turns pictures upright: the tag spliced into a JPEG (an APP1 block right after SOI),
// a PNG (an eXIf chunk after IHDR) or a WebP (an extended file with an EXIF chunk), and small
// uncompressed TIFFs with an Orientation entry. Also the four-quadrant picture whose corners show
// how a picture was turned.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "imaging/image.h"
#include "tests/support/png_file.h"

namespace lumetra::test {

namespace oriented_detail {

inline std::string bytes_of(uint32_t v, size_t n, bool big_endian) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    out[big_endian ? n - 1 - i : i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  return out;
}

inline std::string le32(uint32_t v) { return bytes_of(v, 4, false); }

}  // namespace oriented_detail

// The TIFF structure of an Exif block holding only an Orientation of `value` (26 bytes): the
// header, IFD0 with the one entry (tag 0x0112, SHORT, count 1) and no next directory.
inline std::string orientation_exif(uint16_t value, bool big_endian = false) {
  const auto u16 = [&](uint32_t v) { return oriented_detail::bytes_of(v, 2, big_endian); };
  const auto u32 = [&](uint32_t v) { return oriented_detail::bytes_of(v, 4, big_endian); };
  return std::string(big_endian ? "MM" : "II") + u16(42) + u32(8) + u16(1) + u16(0x0112) + u16(3) +
         u32(1) + u16(value) + u16(0) + u32(0);
}

// `jpeg` with a 34-byte APP1 Exif block (FF E1 00 22, "Exif\0\0", the block above) after SOI.
inline std::string with_jpeg_orientation(std::string_view jpeg, uint16_t value,
                                         bool big_endian = false) {
  const std::string body = std::string("Exif\0\0", 6) + orientation_exif(value, big_endian);
  const std::string app1 =
      std::string("\xFF\xE1", 2) + oriented_detail::bytes_of(body.size() + 2, 2, true) + body;
  return std::string(jpeg.substr(0, 2)) + app1 + std::string(jpeg.substr(2));
}

// `jpeg` with an APP1 Exif block whose IFD0 has no entry after SOI: a camera's block without the
// tag, which a later block may follow with it.
inline std::string with_jpeg_exif_without_orientation(std::string_view jpeg) {
  const std::string body = std::string("Exif\0\0II*\0\x08\0\0\0\0\0\0\0\0\0", 20);
  const std::string app1 =
      std::string("\xFF\xE1", 2) + oriented_detail::bytes_of(body.size() + 2, 2, true) + body;
  return std::string(jpeg.substr(0, 2)) + app1 + std::string(jpeg.substr(2));
}

// `png` with an eXIf chunk holding the block above right after its IHDR chunk.
inline std::string with_png_orientation(std::string_view png, uint16_t value,
                                        bool big_endian = false) {
  constexpr size_t kAfterHeader = 8 + 8 + 13 + 4;  // signature, IHDR's length, type, data, CRC
  return std::string(png.substr(0, kAfterHeader)) +
         png_chunk("eXIf", orientation_exif(value, big_endian)) +
         std::string(png.substr(kAfterHeader));
}

// A simple (one-chunk, VP8 or VP8L) WebP of a `width` × `height` picture turned into the extended
// form: a VP8X chunk with the Exif flag, the picture's chunk and an EXIF chunk with the block
// above, led by a JPEG segment's "Exif\0\0" when `exif_lead` (as some writers store it).
inline std::string with_webp_orientation(std::string_view webp, uint32_t width, uint32_t height,
                                         uint16_t value, bool big_endian = false,
                                         bool exif_lead = false) {
  using oriented_detail::bytes_of;
  using oriented_detail::le32;
  std::string vp8x = "VP8X" + le32(10);
  vp8x += std::string{'\x08', '\0', '\0', '\0'};  // flags: Exif metadata
  vp8x += bytes_of(width - 1, 3, false) + bytes_of(height - 1, 3, false);
  // An even size either way: no padding.
  const std::string exif = (exif_lead ? std::string("Exif\0\0", 6) : std::string()) +
                           orientation_exif(value, big_endian);
  std::string chunks = vp8x + std::string(webp.substr(12)) + "EXIF" + le32(exif.size()) + exif;
  return "RIFF" + le32(4 + chunks.size()) + "WEBP" + chunks;
}

// An uncompressed 8-bit RGB TIFF of `rgb` (one strip) whose IFD0 has an Orientation of `value`.
inline std::string oriented_tiff(const imaging::Image& rgb, uint16_t value,
                                 bool big_endian = false) {
  const auto u16 = [&](uint32_t v) { return oriented_detail::bytes_of(v, 2, big_endian); };
  const auto u32 = [&](uint32_t v) { return oriented_detail::bytes_of(v, 4, big_endian); };
  constexpr uint32_t kEntries = 11;
  const uint32_t ifd = 8;
  const uint32_t bits_at = ifd + 2 + kEntries * 12 + 4;
  const uint32_t strip_at = bits_at + 6;
  const auto pixels = static_cast<uint32_t>(rgb.pixels.size());
  const auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t v) {
    // One SHORT value sits in the first two bytes of the value field; more are at an offset.
    return u16(tag) + u16(type) + u32(count) + (type == 3 && count == 1 ? u16(v) + u16(0) : u32(v));
  };
  std::string out = std::string(big_endian ? "MM" : "II") + u16(42) + u32(ifd) + u16(kEntries);
  out += entry(256, 4, 1, rgb.width);   // ImageWidth
  out += entry(257, 4, 1, rgb.height);  // ImageLength
  out += entry(258, 3, 3, bits_at);     // BitsPerSample, 8 8 8 at bits_at
  out += entry(259, 3, 1, 1);           // Compression: none
  out += entry(262, 3, 1, 2);           // PhotometricInterpretation: RGB
  out += entry(273, 4, 1, strip_at);    // StripOffsets
  out += entry(274, 3, 1, value);       // Orientation
  out += entry(277, 3, 1, 3);           // SamplesPerPixel
  out += entry(278, 4, 1, rgb.height);  // RowsPerStrip
  out += entry(279, 4, 1, pixels);      // StripByteCounts
  out += entry(284, 3, 1, 1);           // PlanarConfiguration: contiguous
  out += u32(0) + u16(8) + u16(8) + u16(8);
  out.append(reinterpret_cast<const char*>(rgb.pixels.data()), rgb.pixels.size());
  return out;
}

// The colours of the four-quadrant picture, as its corners are seen upright.
inline constexpr uint8_t kRed[3] = {255, 0, 0};
inline constexpr uint8_t kGreen[3] = {0, 255, 0};
inline constexpr uint8_t kBlue[3] = {0, 0, 255};
inline constexpr uint8_t kWhite[3] = {255, 255, 255};

// A `width` × `height` RGB picture in four quadrants: red top left, green top right, blue bottom
// left, white bottom right.
inline imaging::Image quadrants_picture(uint32_t width = 8, uint32_t height = 4) {
  imaging::Image image{width, height, imaging::PixelFormat::kRgb, {}};
  image.pixels.reserve(size_t{width} * height * 3);
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x) {
      const uint8_t* c =
          y < height / 2 ? (x < width / 2 ? kRed : kGreen) : (x < width / 2 ? kBlue : kWhite);
      image.pixels.insert(image.pixels.end(), c, c + 3);
    }
  }
  return image;
}

}  // namespace lumetra::test
