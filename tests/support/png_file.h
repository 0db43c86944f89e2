// PNG files of one colour built in memory, for tests that need real, decodable pictures of any
// declared size: the rows are compressed one at a time, so a picture of hundreds of megabytes
// costs only its compressed size (a few hundred kilobytes).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace lumetra::test {

inline std::string png_be32(uint32_t v) {
  return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16 & 0xFF),
                     static_cast<char>(v >> 8 & 0xFF), static_cast<char>(v & 0xFF)};
}

// One chunk: its length, type, data and CRC.
inline std::string png_chunk(std::string_view type, std::string_view data) {
  std::string body = std::string(type) + std::string(data);
  const auto crc =
      crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size()));
  return png_be32(static_cast<uint32_t>(data.size())) + body + png_be32(static_cast<uint32_t>(crc));
}

// An 8-bit RGB PNG of these pixels (rows top to bottom, no padding), compressed in one go: for
// small pictures whose every pixel matters.
inline std::string rgb_png(uint32_t width, uint32_t height, std::span<const uint8_t> rgb) {
  std::string raw;
  for (uint32_t y = 0; y < height; ++y) {
    raw.push_back('\0');  // filter byte 0
    raw.append(reinterpret_cast<const char*>(rgb.data()) + size_t{y} * width * 3,
               size_t{width} * 3);
  }
  std::string packed(compressBound(static_cast<uLong>(raw.size())), '\0');
  uLongf packed_size = static_cast<uLongf>(packed.size());
  compress(reinterpret_cast<Bytef*>(packed.data()), &packed_size,
           reinterpret_cast<const Bytef*>(raw.data()), static_cast<uLong>(raw.size()));
  packed.resize(packed_size);
  std::string header = png_be32(width) + png_be32(height);
  header += {8, 2, 0, 0, 0};
  return "\x89PNG\r\n\x1A\n" + png_chunk("IHDR", header) + png_chunk("IDAT", packed) +
         png_chunk("IEND", "");
}

// A PNG of `width` × `height` pixels, each `pixel` (1 to 4 8-bit samples: grey, grey and alpha,
// RGB, RGBA), with `comment` in a tEXt chunk so that pictures of one colour can still differ.
inline std::string solid_png(uint32_t width, uint32_t height, std::span<const uint8_t> pixel,
                             std::string_view comment = {}) {
  std::string png = "\x89PNG\r\n\x1A\n";
  auto chunk = [&](std::string_view type, std::string_view data) { png += png_chunk(type, data); };
  constexpr uint8_t kColourType[] = {0, 4, 2, 6};  // by the number of samples
  std::string header = png_be32(width) + png_be32(height);
  header += {8, static_cast<char>(kColourType[pixel.size() - 1]), 0, 0, 0};
  chunk("IHDR", header);
  if (!comment.empty()) chunk("tEXt", "Comment" + std::string(1, '\0') + std::string(comment));

  std::string row(1, '\0');  // filter byte 0, then the pixels
  for (uint32_t x = 0; x < width; ++x) row.append(pixel.begin(), pixel.end());
  std::string packed;
  z_stream z{};
  deflateInit(&z, Z_BEST_SPEED);
  char out[1 << 16];
  for (uint32_t y = 0; y < height; ++y) {
    z.next_in = reinterpret_cast<Bytef*>(row.data());
    z.avail_in = static_cast<uInt>(row.size());
    const int flush = y + 1 == height ? Z_FINISH : Z_NO_FLUSH;
    do {
      z.next_out = reinterpret_cast<Bytef*>(out);
      z.avail_out = sizeof out;
      deflate(&z, flush);
      packed.append(out, sizeof out - z.avail_out);
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  chunk("IDAT", packed);
  chunk("IEND", "");
  return png;
}

}  // namespace lumetra::test
