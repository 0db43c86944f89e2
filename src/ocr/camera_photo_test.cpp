/*
 * Builds small Exif blocks by hand, in both byte orders, and checks the camera test on them. Each
 * case runs twice, on the bytes in memory and on a file with the same bytes, so that both entry
 * points must agree.
 */
#include "ocr/camera_photo.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace lumetra::ocr {
namespace {

constexpr uint16_t kOrientation = 274;
constexpr uint16_t kMake = 271;
constexpr uint16_t kModel = 272;

// Writes the lowest n bytes of v: 271 (0x010F) in two bytes gives 01 0F big-endian and 0F 01
// little-endian.
std::string bytes_of(uint32_t v, size_t n, bool big_endian) {
  std::string out(n, '\0');
  for (size_t i = 0; i < n; ++i) {
    out[big_endian ? n - 1 - i : i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  }
  return out;
}

// An APP1 Exif block whose first image directory holds an Orientation entry and then `tag`.
std::string exif_block(bool big_endian, uint16_t tag, uint32_t ifd_offset = 8) {
  const auto u16 = [&](uint32_t v) { return bytes_of(v, 2, big_endian); };
  const auto u32 = [&](uint32_t v) { return bytes_of(v, 4, big_endian); };
  // The header takes 2 + 2 + 4 = 8 bytes, so the default offset of 8 points right behind it.
  std::string tiff = std::string(big_endian ? "MM" : "II") + u16(42) + u32(ifd_offset);
  tiff += u16(2);
  // An entry takes 12 bytes: tag, type, count and value. This value is a 16-bit number, so two
  // more bytes fill its field.
  tiff += u16(kOrientation) + u16(3) + u32(1) + u16(1) + u16(0);
  tiff += u16(tag) + u16(2) + u32(6) + u32(0);
  tiff += u32(0);
  // The length is given because the literal holds zero bytes, which would otherwise end the
  // string.
  std::string body = std::string("Exif\0\0", 6) + tiff;
  // JPEG lengths are big-endian whatever the TIFF byte order, and include their own two bytes.
  return std::string("\xFF\xE1") + bytes_of(static_cast<uint32_t>(body.size() + 2), 2, true) + body;
}

const std::string kJpegStart = "\xFF\xD8";

TEST(CameraPhotoTest, FindsCameraMakeOrModelInTheFirst64KiB) {
  const std::string png_start = "\x89PNG\r\n\x1A\n";
  struct Case {
    const char* name;
    std::string bytes;
    bool camera;
  };
  const std::string little_make = kJpegStart + exif_block(false, kMake);
  // Places the block so that the window ends after the Orientation entry's tag and before the
  // Make entry's tag.
  const std::string cut = exif_block(false, kMake);
  // 33 bytes, ending one byte into the Make tag. With the 2 start bytes and 65536 - 2 - 33 of
  // padding, the window closes exactly there.
  const size_t keep = 4 + 6 + 8 + 2 + 12 + 1;  // marker+length, "Exif\0\0", header, count, entry
  const Case cases[] = {
      {"big-endian Make", kJpegStart + exif_block(true, kMake), true},
      {"little-endian Make", little_make, true},
      {"big-endian Model only", kJpegStart + exif_block(true, kModel), true},
      {"little-endian Model only", kJpegStart + exif_block(false, kModel), true},
      {"no camera tags", kJpegStart + exif_block(false, 305 /* Software */), false},
      {"the same block in a PNG", png_start + exif_block(false, kMake), false},
      {"Exif beyond 64 KiB",
       kJpegStart + std::string(kCameraTestWindow, '\0') + little_make.substr(2), false},
      {"Make entry beyond the window",
       kJpegStart + std::string(kCameraTestWindow - 2 - keep, '\0') + cut, false},
      {"directory offset beyond the data", kJpegStart + exif_block(true, kMake, 1 << 20), false},
      {"bad byte order", kJpegStart + std::string("Exif\0\0XX", 8) + std::string(40, '\0'), false},
      {"JPEG without Exif", kJpegStart + std::string("\xFF\xE0\x00\x10JFIF\0", 9), false},
      {"too short", "\xFF", false},
  };
  test::TempDir dir;
  for (const Case& c : cases) {
    EXPECT_EQ(is_camera_photo_start(c.bytes), c.camera) << c.name;
    std::filesystem::path file = dir.path() / "picture";
    std::ofstream(file, std::ios::binary) << c.bytes;
    EXPECT_EQ(is_camera_photo(file), c.camera) << c.name << " (from a file)";
  }
  EXPECT_FALSE(is_camera_photo(dir.path() / "missing.jpg"));
  EXPECT_FALSE(is_camera_photo(dir.path()));  // a folder cannot be read as a file
}

}  // namespace
}  // namespace lumetra::ocr
