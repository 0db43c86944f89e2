// Small BMP files built in memory, for tests of the BMP decoder and of the code that reads
// ffmpeg's BMP frames.
#pragma once

#include <cstdint>
#include <string>

namespace lumetra::test {

inline void put_le16(std::string& b, size_t at, uint32_t v) {
  b[at] = static_cast<char>(v & 0xFF);
  b[at + 1] = static_cast<char>(v >> 8 & 0xFF);
}

inline void put_le32(std::string& b, size_t at, uint32_t v) {
  put_le16(b, at, v & 0xFFFF);
  put_le16(b, at + 2, v >> 16);
}

// A 24-bit BMP file of 2 × 2 pixels, from the top red, green / blue, white, its rows stored
// bottom-up (as ffmpeg writes them) or top-down.
inline std::string two_by_two_bmp(bool top_down = false) {
  const uint8_t top[] = {0, 0, 255, 0, 255, 0, 0, 0};         // BGR red, BGR green, padding
  const uint8_t bottom[] = {255, 0, 0, 255, 255, 255, 0, 0};  // blue, white, padding
  std::string b(54, '\0');
  b[0] = 'B', b[1] = 'M';
  put_le32(b, 10, 54);
  put_le32(b, 14, 40);
  put_le32(b, 18, 2);
  put_le32(b, 22, top_down ? static_cast<uint32_t>(-2) : 2u);
  put_le16(b, 26, 1);
  put_le16(b, 28, 24);
  const uint8_t* first = top_down ? top : bottom;
  const uint8_t* second = top_down ? bottom : top;
  b.append(reinterpret_cast<const char*>(first), 8);
  b.append(reinterpret_cast<const char*>(second), 8);
  put_le32(b, 2, static_cast<uint32_t>(b.size()));
  return b;
}

}  // namespace lumetra::test
