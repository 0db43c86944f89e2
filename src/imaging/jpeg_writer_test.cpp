/*
 * Checks the JPEG writer mostly by taking its output apart byte by byte, so that table scaling,
 * chroma sampling and Huffman tables are tested without relying on a decoder. A striped picture is
 * written, the file is split into marker segments, and the quantisation tables found there are
 * compared with the standard ones scaled by the quality formula. The remaining cases compare file
 * and memory output and cover sizes and paths that must be refused.
 */
#include "imaging/jpeg_writer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <map>

#include "imaging/decode.h"
#include "tests/support/temp_dir.h"

namespace lumetra::imaging {
namespace {

namespace fs = std::filesystem;

// The ITU-T T.81 Annex K tables in natural (row by row) order.
constexpr int kLuma[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                           14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                           18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                           49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
constexpr int kChroma[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                             24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                             99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};

// Natural positions in the zig-zag order a DQT segment stores them in.
std::vector<int> zigzag() {
  std::vector<int> order;
  // Each s is one diagonal, where row + column = s. Even diagonals run upwards and odd ones
  // downwards, so the order begins 0, 1, 8, 16, 9, 2.
  for (int s = 0; s < 15; ++s) {
    // These bounds keep row and column within 0 to 7: for s = 9 the rows run from 2 to 7 and the
    // columns from 7 to 2.
    int lo = std::max(0, s - 7), hi = std::min(s, 7);
    if (s % 2 == 0) {
      for (int row = hi; row >= lo; --row) order.push_back(row * 8 + (s - row));
    } else {
      for (int row = lo; row <= hi; ++row) order.push_back(row * 8 + (s - row));
    }
  }
  return order;
}
// The Annex K luminance DC Huffman table: code counts per length 1 to 16.
constexpr uint8_t kLumaDcBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};

// The marker segments of a JPEG file up to the start of scan: marker → payload.
std::multimap<int, std::string> segments(const std::string& jpeg) {
  std::multimap<int, std::string> out;
  // The two-byte start-of-image marker has no length field, so the walk begins after it.
  size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[at]) == 0xFF) {
    int marker = static_cast<uint8_t>(jpeg[at + 1]);
    size_t length = static_cast<uint8_t>(jpeg[at + 2]) << 8 | static_cast<uint8_t>(jpeg[at + 3]);
    // The stored length counts its own two bytes but not the marker. A length of 67 therefore
    // means 65 bytes of payload, and the next marker is 69 bytes on.
    out.emplace(marker, jpeg.substr(at + 4, length - 2));
    // Compressed data follows the scan header without length fields, so the walk cannot go
    // further.
    if (marker == 0xDA) break;
    at += 2 + length;
  }
  return out;
}

// The 8-bit quantisation tables of the DQT segments: table id → 64 entries in zig-zag order.
std::map<int, std::string> quantisation_tables(const std::multimap<int, std::string>& seg) {
  std::map<int, std::string> tables;
  for (auto [it, end] = seg.equal_range(0xDB); it != end; ++it) {
    const std::string& body = it->second;
    // One segment may carry several tables, each an id byte and 64 entries. For 8-bit entries the
    // upper half of that first byte is 0, so the byte equals the id.
    for (size_t at = 0; at + 65 <= body.size(); at += 65)
      tables[uint8_t(body[at])] = body.substr(at + 1, 64);
  }
  return tables;
}

// Vertical stripes 8 pixels wide, red at columns 0 to 7, blue at 8 to 15 and so on. They line up
// with JPEG's 8 × 8 blocks, so in a picture without chroma subsampling each block has a single
// colour and loses little in compression.
Image stripes(uint32_t width, uint32_t height) {
  Image image{width, height, PixelFormat::kRgb, {}};
  for (uint32_t y = 0; y < height; ++y)
    for (uint32_t x = 0; x < width; ++x) {
      bool red = (x / 8) % 2 == 0;
      image.pixels.insert(image.pixels.end(),
                          {uint8_t(red ? 220 : 20), 40, uint8_t(red ? 30 : 200)});
    }
  return image;
}

TEST(WriteJpegTest, BaselineQuality75WithFullChroma) {
  test::TempDir dir;
  fs::path file = dir.path() / "out.jpg";
  ASSERT_TRUE(write_jpeg(stripes(64, 40), file));
  std::ifstream in(file, std::ios::binary);
  std::string jpeg{std::istreambuf_iterator<char>(in), {}};
  ASSERT_EQ(jpeg.substr(0, 2), "\xFF\xD8");
  auto seg = segments(jpeg);

  EXPECT_EQ(seg.count(0xC0), 1u) << "baseline frame";
  EXPECT_EQ(seg.count(0xC2), 0u) << "no progressive frame";
  ASSERT_EQ(seg.count(0xE0), 1u);
  EXPECT_EQ(seg.find(0xE0)->second.substr(0, 5), std::string("JFIF\0", 5));

  // The frame header holds the sample precision, height and width in two bytes each, the component
  // count, then three bytes per component: id, sampling factors, table number.
  const std::string& sof = seg.find(0xC0)->second;
  EXPECT_EQ(sof[0], 8) << "8 bits per sample";
  EXPECT_EQ((uint8_t(sof[1]) << 8 | uint8_t(sof[2])), 40);
  EXPECT_EQ((uint8_t(sof[3]) << 8 | uint8_t(sof[4])), 64);
  ASSERT_EQ(sof[5], 3);
  // 0x11 is a factor of 1 both across and down. With all three components alike, chroma keeps full
  // resolution.
  for (int c = 0; c < 3; ++c) EXPECT_EQ(uint8_t(sof[6 + 3 * c + 1]), 0x11) << "component " << c;

  // Both tables, 8-bit entries, each the standard entry scaled to 50 %.
  std::map<int, std::string> tables = quantisation_tables(seg);
  ASSERT_EQ(tables.size(), 2u);
  const std::vector<int> order = zigzag();
  for (int i = 0; i < 64; ++i) {
    // The file's entry i is in zig-zag order, so order[i] finds its place in the row-by-row table.
    // The first luminance entry is 16, giving (16 × 50 + 50) / 100 = 8.
    EXPECT_EQ(uint8_t(tables[0][i]), std::max(1, (kLuma[order[i]] * 50 + 50) / 100)) << i;
    EXPECT_EQ(uint8_t(tables[1][i]), std::max(1, (kChroma[order[i]] * 50 + 50) / 100)) << i;
  }

  // Standard Huffman tables: the luminance DC table has the Annex K code counts.
  bool found_dc = false;
  for (auto [it, end] = seg.equal_range(0xC4); it != end; ++it) {
    const std::string& body = it->second;
    // The first byte joins the table class and id, and 0x00 is DC table 0. The 16 code counts come
    // right after it.
    if (body[0] == 0x00) {
      found_dc = true;
      EXPECT_EQ(body.substr(1, 16), std::string(reinterpret_cast<const char*>(kLumaDcBits), 16));
    }
  }
  EXPECT_TRUE(found_dc);

  auto back = decode_file(file);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->image.size(), (Size{64, 40}));
  // Byte 12 is the red sample of the fifth pixel in the top row. The tolerance allows for lossy
  // compression.
  EXPECT_NEAR(back->image.pixels[3 * 4], 220, 12);  // inside the first red stripe
}

TEST(WriteJpegTest, OtherQualitiesScaleTheTablesInFilesAndInMemory) {
  test::TempDir dir;
  const Image image = stripes(24, 16);
  for (int quality : {80, 90}) {
    SCOPED_TRACE(quality);
    const fs::path file = dir.path() / "out.jpg";
    ASSERT_TRUE(write_jpeg(image, file, quality));
    std::ifstream in(file, std::ios::binary);
    const std::string written{std::istreambuf_iterator<char>(in), {}};
    auto bytes = encode_jpeg(image, quality);
    ASSERT_TRUE(bytes);
    const std::string jpeg(bytes->begin(), bytes->end());
    // Both outputs go through the same encoder and differ only in where full buffers are sent, so
    // they must match to the byte.
    EXPECT_EQ(jpeg, written);

    auto seg = segments(jpeg);
    std::map<int, std::string> tables = quantisation_tables(seg);
    ASSERT_EQ(tables.size(), 2u);
    // Quality 80 gives 40 percent and 90 gives 20, so the luminance entry 16 becomes 6 and 3.
    const int scale = 200 - 2 * quality;
    const std::vector<int> order = zigzag();
    for (int i = 0; i < 64; ++i) {
      EXPECT_EQ(uint8_t(tables[0][i]), std::max(1, (kLuma[order[i]] * scale + 50) / 100)) << i;
      EXPECT_EQ(uint8_t(tables[1][i]), std::max(1, (kChroma[order[i]] * scale + 50) / 100)) << i;
    }
    const std::string& sof = seg.find(0xC0)->second;
    for (int c = 0; c < 3; ++c) EXPECT_EQ(uint8_t(sof[6 + 3 * c + 1]), 0x11) << "component " << c;
  }
  auto empty = encode_jpeg(Image{0, 4, PixelFormat::kRgb, {}}, 80);
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().kind(), AppError::Kind::kIo);
}

TEST(WriteJpegTest, RefusesSizesAJpegCannotHold) {
  test::TempDir dir;
  // 65536 is one more than the largest side allowed. The pixel buffer has its full 196,608 bytes,
  // so the side alone is the reason for refusal.
  for (Size size : {Size{0, 10}, Size{65536, 1}}) {
    Image image{size.width, size.height, PixelFormat::kRgb,
                std::vector<uint8_t>(size_t{size.width} * size.height * 3)};
    auto written = write_jpeg(image, dir.path() / "x.jpg");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), AppError::Kind::kIo);
    // The size is checked before the file is opened, so a refused picture leaves nothing behind.
    EXPECT_FALSE(fs::exists(dir.path() / "x.jpg"));
  }
}

TEST(WriteJpegTest, ReportsAFileThatCannotBeCreated) {
  test::TempDir dir;
  // A regular file stands where the path needs a directory, so opening fails with a known system
  // error, which must reach the caller unchanged.
  std::ofstream(dir.path() / "plain").put('x');
  auto written = write_jpeg(stripes(8, 8), dir.path() / "plain" / "x.jpg");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().io_code(), std::errc::not_a_directory);
}

}  // namespace
}  // namespace lumetra::imaging
