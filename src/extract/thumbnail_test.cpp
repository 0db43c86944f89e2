/*
 * Writes thumbnails into a temporary folder and decodes them again, so size and colour are judged
 * from the finished JPEG. The tests cover scaling and pixel formats, replacement of an earlier
 * file and the failures that return nothing. The last one compares thumbnails made from a full and
 * a reduced decode of the same photo.
 */
#include "extract/thumbnail.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

#include "imaging/decode.h"
#include "imaging/jpeg_writer.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;
using imaging::Image;
using imaging::PixelFormat;
using imaging::Size;

// A picture of one colour. `colour` holds one byte per channel, and its length must match
// `format`, which is not checked here.
Image solid(uint32_t width, uint32_t height, PixelFormat format, std::vector<uint8_t> colour) {
  Image image{width, height, format, {}};
  image.pixels.reserve(size_t{width} * height * colour.size());
  for (size_t i = 0; i < size_t{width} * height; ++i)
    image.pixels.insert(image.pixels.end(), colour.begin(), colour.end());
  return image;
}

TEST(WriteThumbnailTest, FitsInto360WithTheColourKept) {
  test::TempDir dir;
  // The expected sizes follow from the longer side: 400 x 300 is scaled by 0.9 to 360 x 270, and
  // 100 x 50 by 3.6 to 360 x 180. For 10000 x 1 the factor 0.036 would leave no height, so it is
  // held at 1.
  struct Case {
    Image picture;
    Size expected;
    std::vector<int> rgb;
  } cases[] = {
      {solid(400, 300, PixelFormat::kRgb, {200, 30, 90}), {360, 270}, {200, 30, 90}},
      {solid(100, 400, PixelFormat::kGray, {77}), {90, 360}, {77, 77, 77}},
      {solid(100, 50, PixelFormat::kRgb, {10, 200, 40}), {360, 180}, {10, 200, 40}},
      {solid(10000, 1, PixelFormat::kRgb, {90, 90, 250}), {360, 1}, {90, 90, 250}},
      // Transparent pixels keep their stored colour: alpha is dropped, not composited.
      {solid(64, 64, PixelFormat::kRgba, {0, 255, 0, 0}), {360, 360}, {0, 255, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.picture.width << "x" << c.picture.height);
    // Two cases are 100 wide and share a name; the later one replaces the earlier thumbnail, which
    // has been checked by then.
    const fs::path target = dir.path() / ("thumb-" + std::to_string(c.picture.width) + ".jpg");
    auto written = write_thumbnail(c.picture, target);
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, target.string());
    auto back = imaging::decode_file(*written);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->image.size(), c.expected);
    ASSERT_EQ(back->image.format, PixelFormat::kRgb);
    // Byte offset of the middle pixel, three bytes each: for 360 x 270 it is (135 * 360 + 180) * 3
    // = 146,340.
    const size_t middle =
        (size_t{c.expected.height} / 2 * c.expected.width + c.expected.width / 2) * 3;
    // JPEG is lossy, so each channel may be off by up to 4.
    for (size_t i = 0; i < 3; ++i) EXPECT_NEAR(back->image.pixels[middle + i], c.rgb[i], 4);
  }
}

TEST(WriteThumbnailTest, RewritesOneFilePerTargetAndFailsQuietly) {
  test::TempDir dir;
  const fs::path target = dir.path() / "cat.jpg";
  ASSERT_TRUE(write_thumbnail(solid(50, 50, PixelFormat::kRgb, {0, 0, 0}), target));
  auto second = write_thumbnail(solid(80, 40, PixelFormat::kRgb, {255, 255, 255}), target);
  ASSERT_TRUE(second);
  // One entry after two writes: the second replaced the first, and no temporary file was left
  // behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
  auto back = imaging::decode_file(*second);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->image.size(), (Size{360, 180}));

  // The earlier file is replaced, not rewritten in place: another link to it keeps its picture.
  const fs::path other_link = dir.path() / "other";
  // The link keeps the 360 x 180 file reachable after the rename gives the name `target` to a new
  // one.
  fs::create_hard_link(target, other_link);
  ASSERT_TRUE(write_thumbnail(solid(10, 40, PixelFormat::kRgb, {0, 0, 0}), target));
  EXPECT_EQ(imaging::decode_file(other_link)->image.size(), (Size{360, 180}));
  EXPECT_EQ(imaging::decode_file(target)->image.size(), (Size{90, 360}));

  // The folder does not exist, so the temporary file cannot be created either.
  EXPECT_FALSE(write_thumbnail(solid(8, 8, PixelFormat::kRgb, {1, 2, 3}),
                               dir.path() / "missing" / "cat.jpg"));
  EXPECT_FALSE(write_thumbnail(Image{}, target));
}

// A JPEG decoded at a reduced scale, as far as the thumbnail allows, gives the same thumbnail
// as one decoded at full size.
TEST(WriteThumbnailTest, ReducedScaleDecodeGivesTheSameThumbnail) {
  test::TempDir dir;
  // A smooth, busy picture, written as a JPEG by our own encoder.
  Image source{1440, 1080, PixelFormat::kRgb, {}};
  source.pixels.reserve(1440 * 1080 * 3);
  for (int y = 0; y < 1080; ++y)
    for (int x = 0; x < 1440; ++x) {
      // The waves stay within 28 to 228 and the third channel ends at (1439 + 1079) / 10 = 251, so
      // no value wraps in a byte.
      source.pixels.push_back(static_cast<uint8_t>(128 + 100 * std::sin(x / 37.0)));
      source.pixels.push_back(static_cast<uint8_t>(128 + 100 * std::cos(y / 23.0)));
      source.pixels.push_back(static_cast<uint8_t>((x + y) / 10));
    }
  fs::path photo = dir.path() / "photo";
  ASSERT_TRUE(imaging::write_jpeg(source, photo));
  auto full = imaging::decode_file(photo);
  // Passes the function itself, so the decoder can work out the least size from the photo's own:
  // 1440 x 1080 needs 360 x 270.
  auto reduced = imaging::decode_file(photo, {.least_size = thumbnail_size});
  ASSERT_TRUE(full && reduced);
  EXPECT_EQ(reduced->image.size(), (Size{360, 270}));  // a quarter
  EXPECT_EQ(reduced->stored, full->image.size());

  auto a = write_thumbnail(full->image, dir.path() / "full.jpg");
  auto b = write_thumbnail(reduced->image, dir.path() / "reduced.jpg");
  ASSERT_TRUE(a && b);
  auto ta = imaging::decode_file(*a), tb = imaging::decode_file(*b);
  ASSERT_TRUE(ta && tb);
  // Must hold before the loop, which indexes both pixel buffers by the length of the first.
  ASSERT_EQ(ta->image.size(), tb->image.size());
  double diff = 0;
  for (size_t i = 0; i < ta->image.pixels.size(); ++i)
    diff += std::abs(int{ta->image.pixels[i]} - int{tb->image.pixels[i]});
  // The mean difference per channel byte, over 360 * 270 * 3 = 291,600 bytes; single pixels may
  // differ by more.
  EXPECT_LT(diff / ta->image.pixels.size(), 1.5);
}

}  // namespace
}  // namespace lumetra::index
