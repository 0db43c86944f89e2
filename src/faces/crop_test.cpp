/*
 * Checks face crops from the cut to the stored bytes. Synthetic pictures whose colours encode
 * coordinates show where a crop was taken, and a written file is read back both through the
 * decoder and as raw JPEG segments, which reveal chroma sampling and quality. Tests that write do
 * so in a temporary folder of their own. The last two cover the parallel write and the in-memory
 * path for tracks.
 */
#include "faces/crop.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>

#include <tbb/task_arena.h>

#include "imaging/decode.h"
#include "tests/support/temp_dir.h"

namespace lumetra::faces {
namespace {

namespace fs = std::filesystem;

// Every pixel tells where it is: red and green the low bytes of x and y, blue their next bits.
imaging::Image positions(uint32_t width, uint32_t height) {
  imaging::Image picture{width, height, imaging::PixelFormat::kRgb,
                         std::vector<uint8_t>(size_t{width} * height * 3)};
  uint8_t* p = picture.pixels.data();
  for (uint32_t y = 0; y < height; ++y) {
    for (uint32_t x = 0; x < width; ++x, p += 3) {
      p[0] = static_cast<uint8_t>(x);
      p[1] = static_cast<uint8_t>(y);
      // Bits 8 to 11 of x fill the high half and those of y the low half, so positions are unique
      // up to 4096. Pixel (1990, 1490) is red 198, green 210, blue 7 × 16 + 5 = 117.
      p[2] = static_cast<uint8_t>(((x >> 8) & 15) << 4 | ((y >> 8) & 15));
    }
  }
  return picture;
}

const uint8_t* pixel(const imaging::Image& image, uint32_t x, uint32_t y) {
  return image.pixels.data() + (size_t{y} * image.width + x) * 3;
}

TEST(CropFaceThumbnail, CutsTheWidenedSquareInsideThePicture) {
  struct Case {
    const char* name;
    uint32_t width, height;
    FaceBox box;
    uint32_t side;
    int left, top;  // where an unreduced crop starts; -1 when the crop is reduced
  };
  // The small face is 40 pixels, so its side is 60 and it starts at 2020 - 30 = 1990. The whole
  // picture asks for 750 and is held to the height of 300. With no box the side is 1, and 250 -
  // 0.5 = 249.5 truncates to 249.
  const Case cases[] = {
      {"small face", 4000, 3000, {0.5f, 0.5f, 40 / 4000.0f, 40 / 3000.0f}, 60, 1990, 1490},
      {"large face", 4000, 3000, {0.25f, 0.25f, 300 / 4000.0f, 400 / 3000.0f}, 160, -1, -1},
      {"at the left edge", 1000, 800, {0.0f, 0.5f, 0.1f, 0.125f}, 150, 0, 375},
      {"the whole picture", 500, 300, {0.0f, 0.0f, 1.0f, 1.0f}, 160, -1, -1},
      {"no box", 500, 300, {0.5f, 0.5f, 0.0f, 0.0f}, 1, 249, 149},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const imaging::Image picture = positions(c.width, c.height);
    const imaging::Image crop = crop_face_thumbnail(picture, c.box);
    ASSERT_EQ(crop.width, c.side);
    ASSERT_EQ(crop.height, c.side);
    ASSERT_EQ(crop.format, imaging::PixelFormat::kRgb);
    // A reduced crop blends neighbouring pixels, so it has no exact source pixel to compare with.
    if (c.left < 0) continue;
    for (uint32_t y = 0; y < c.side; y += 7) {
      for (uint32_t x = 0; x < c.side; x += 7) {
        const uint8_t* got = pixel(crop, x, y);
        const uint8_t* want = pixel(picture, c.left + x, c.top + y);
        ASSERT_TRUE(std::equal(got, got + 3, want)) << "at " << x << ", " << y;
      }
    }
  }
  // The whole picture's region is 300 × 300, from column 100.
  const imaging::Image picture = positions(500, 300);
  // The start is 250 - 150 = 100. Reducing 300 to 160 mixes the first columns, hence the tolerance
  // of 2.
  const imaging::Image whole = crop_face_thumbnail(picture, {0, 0, 1, 1});
  EXPECT_NEAR(pixel(whole, 0, 0)[0], 100, 2);
  EXPECT_TRUE(crop_face_thumbnail(imaging::Image{}, {0, 0, 1, 1}).empty());
}

std::string read_file(const fs::path& path) {
  // Binary mode keeps line-ending translation from changing the JPEG bytes.
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The payload of the first marker segment `marker` of a JPEG.
std::string segment(const std::string& jpeg, uint8_t marker) {
  // Skips the two-byte start-of-image marker. Each segment is then 0xFF, the marker and a
  // big-endian length that counts its own two bytes, hence length - 2 for the payload and 2 +
  // length for the step.
  size_t at = 2;
  while (at + 4 <= jpeg.size() && static_cast<uint8_t>(jpeg[at]) == 0xFF) {
    const size_t length =
        static_cast<uint8_t>(jpeg[at + 2]) << 8 | static_cast<uint8_t>(jpeg[at + 3]);
    if (static_cast<uint8_t>(jpeg[at + 1]) == marker) return jpeg.substr(at + 4, length - 2);
    at += 2 + length;
  }
  return {};
}

TEST(WriteFaceCrop, WritesAFullChromaQuality80JpegNamedByTheId) {
  lumetra::test::TempDir dir;
  const imaging::Image crop = crop_face_thumbnail(positions(640, 480), {0.4f, 0.4f, 0.2f, 0.2f});
  // The old file is far longer than the new JPEG, so writing over its start without replacing it
  // would leave the size at 200000.
  std::ofstream(dir.path() / "42.jpg") << std::string(200000, 'x');
  write_face_crop(dir.path(), 42, crop);
  // A missing folder must be passed over quietly: no exception, and no folder created.
  write_face_crop(dir.path() / "missing", 43, crop);
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));

  const std::string jpeg = read_file(dir.path() / "42.jpg");
  ASSERT_LT(jpeg.size(), 200000u) << "the old file is replaced";
  auto back = imaging::decode_file(dir.path() / "42.jpg");
  ASSERT_TRUE(back);
  EXPECT_EQ(back->image.size(), crop.size());
  // 0xC0 is the baseline frame header. Byte 5 of its payload is the component count, followed by
  // three bytes per component; the middle one holds the sampling factors, and 0x11 on all three
  // means chroma at full resolution.
  const std::string frame = segment(jpeg, 0xC0);
  ASSERT_GE(frame.size(), 15u);
  ASSERT_EQ(frame[5], 3) << "three components";
  for (int c = 0; c < 3; ++c) EXPECT_EQ(uint8_t(frame[6 + 3 * c + 1]), 0x11) << "component " << c;
  // Quality 80: the luminance table's first entries in zig-zag order, 16, 11, 12, become 6, 4, 5.
  const std::string tables = segment(jpeg, 0xDB);
  // Byte 0 holds the table's precision and number, so entries start at 1. Quality 80 scales by 40
  // percent: (16 × 40 + 50) / 100 = 6 in whole numbers.
  ASSERT_GE(tables.size(), 4u);
  EXPECT_EQ(uint8_t(tables[1]), 6);
  EXPECT_EQ(uint8_t(tables[2]), 4);
  EXPECT_EQ(uint8_t(tables[3]), 5);
  EXPECT_EQ(encode_face_crop(crop), std::vector<uint8_t>(jpeg.begin(), jpeg.end()));
}

TEST(WriteFaceCrops, WritesEveryFaceOnTheCallersArena) {
  lumetra::test::TempDir dir;
  // The three crops have sides 60, 160 (reduced from 360) and 120, so files written under the
  // wrong id would fail the size check.
  const imaging::Image picture = positions(800, 600);
  const std::vector<std::pair<int64_t, FaceBox>> faces = {{1, {0.1f, 0.1f, 0.05f, 0.05f}},
                                                          {2, {0.5f, 0.5f, 0.3f, 0.3f}},
                                                          {3, {0.9f, 0.9f, 0.1f, 0.1f}}};
  // execute runs the call inside this two-slot arena, and the parallel loop within it then uses
  // that arena.
  tbb::task_arena arena(2);
  arena.execute([&] { write_face_crops(dir.path(), picture, faces); });
  for (const auto& [id, box] : faces) {
    auto back = imaging::decode_file(dir.path() / (std::to_string(id) + ".jpg"));
    ASSERT_TRUE(back) << id;
    EXPECT_EQ(back->image.size(), crop_face_thumbnail(picture, box).size()) << id;
  }
}

TEST(EncodePendingCrops, ReplacesPicturesByTheirJpeg) {
  const imaging::Image picture = crop_face_thumbnail(positions(200, 200), {0.3f, 0.3f, 0.2f, 0.2f});
  std::vector<FaceTrack> tracks(2);
  tracks[0].faces.emplace_back().crop = picture;
  tracks[0].faces.emplace_back().crop_jpeg = "kept";
  // This reference points into the vector's storage, so no face may be added to tracks[1] while it
  // is in use.
  TrackFace& unencodable = tracks[1].faces.emplace_back();
  unencodable.crop = imaging::Image{};
  // Old bytes beside a picture that cannot be encoded: they must go, not survive as the face's
  // crop.
  unencodable.crop_jpeg = "stale";
  const std::vector<FaceTrack> encoded = encode_pending_crops(std::move(tracks));
  ASSERT_EQ(encoded.size(), 2u);
  const TrackFace& first = encoded[0].faces[0];
  EXPECT_FALSE(first.crop);
  ASSERT_TRUE(first.crop_jpeg);
  // Encoding the same picture again gives the bytes to expect, so the test relies on the encoder
  // being deterministic.
  const std::vector<uint8_t> expected = *encode_face_crop(picture);
  EXPECT_EQ(*first.crop_jpeg, std::string(expected.begin(), expected.end()));
  EXPECT_EQ(encoded[0].faces[1].crop_jpeg, "kept");
  EXPECT_FALSE(encoded[1].faces[0].crop);
  EXPECT_FALSE(encoded[1].faces[0].crop_jpeg) << "a picture that cannot be encoded leaves no crop";
}

}  // namespace
}  // namespace lumetra::faces
