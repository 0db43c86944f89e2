#include "imaging/picture_view.h"

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace lumetra::imaging {
namespace {

namespace fs = std::filesystem;

// The bytes behind an open view.
std::string bytes_of(const PictureView& view) {
  std::string out(view.file.size, '\0');
  EXPECT_TRUE(read_exactly_at(view.file.fd.get(), out.data(), out.size(), 0));
  return out;
}

std::span<const uint8_t> as_bytes(const std::string& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

class PictureViewTest : public ::testing::Test {
 protected:
  // A picture of `size` ("640x360") in ImageMagick's `format`: a left red and a right blue half.
  fs::path make(const std::string& name, const std::string& format, const std::string& size) {
    const fs::path path = dir_.path() / name;
    EXPECT_EQ(
        test::run_tool({"convert", "-size", size, "xc:red", "-size", size, "xc:blue", "-crop",
                        "50%x100%", "-delete", "1,2", "+append", format + ":" + path.string()}),
        0);
    return path;
  }
  fs::path views() const { return dir_.path() / "index" / "views"; }
  size_t views_made() const {
    size_t n = 0;
    for (const auto& entry : fs::directory_iterator(views())) n += entry.is_regular_file();
    return n;
  }

  test::TempDir dir_;
};

TEST_F(PictureViewTest, ATiffIsViewedAsAFullSizeJpegMadeOnce) {
  const fs::path tiff = make("scan.tif", "TIFF", "640x360");
  auto first = open_picture_view(tiff, views());
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_TRUE(first->converted);
  const std::string jpeg = bytes_of(*first);
  auto decoded = decode_bytes(as_bytes(jpeg));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(sniff_format(as_bytes(jpeg)), ImageFormat::kJpeg);
  EXPECT_EQ(decoded->stored, (Size{640, 360}));
  // The halves keep their colours: red at the left, blue at the right.
  const Image& image = decoded->image;
  const auto pixel = [&](uint32_t x, uint32_t y) {
    const size_t at = (size_t{y} * image.width + x) * 3;
    return std::array<int, 3>{image.pixels[at], image.pixels[at + 1], image.pixels[at + 2]};
  };
  EXPECT_GT(pixel(100, 180)[0], 240);
  EXPECT_LT(pixel(100, 180)[2], 15);
  EXPECT_GT(pixel(540, 180)[2], 240);
  EXPECT_LT(pixel(540, 180)[0], 15);

  // The second request finds the view; nothing is made again.
  const fs::path view = views() / fs::directory_iterator(views())->path().filename();
  const auto made_at = fs::last_write_time(view);
  auto again = open_picture_view(tiff, views());
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->converted);
  EXPECT_EQ(bytes_of(*again), jpeg);
  EXPECT_EQ(fs::last_write_time(view), made_at);
  EXPECT_EQ(views_made(), 1u);
}

TEST_F(PictureViewTest, AnEditedTiffGetsANewView) {
  const fs::path tiff = make("scan.tif", "TIFF", "64x32");
  ASSERT_TRUE(open_picture_view(tiff, views()));
  make("scan.tif", "TIFF", "96x48");
  auto edited = open_picture_view(tiff, views());
  ASSERT_TRUE(edited);
  const std::string jpeg = bytes_of(*edited);
  auto decoded = decode_bytes(as_bytes(jpeg));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->stored, (Size{96, 48}));
  EXPECT_EQ(views_made(), 2u);
}

TEST_F(PictureViewTest, WhatTheWebViewDrawsIsServedAsItIs) {
  // Decided by the bytes, not the name: a JPEG named .tif is its own view.
  for (const auto& [name, format] : {std::pair{"a.jpg", "JPEG"},
                                     {"b.png", "PNG"},
                                     {"c.gif", "GIF"},
                                     {"d.bmp", "BMP3"},
                                     {"e.webp", "WEBP"},
                                     {"f.tif", "JPEG"}}) {
    const fs::path path = make(name, format, "40x20");
    auto view = open_picture_view(path, views());
    ASSERT_TRUE(view) << name;
    EXPECT_FALSE(view->converted) << name;
    ASSERT_TRUE(read_file(path));
    EXPECT_EQ(bytes_of(*view), *read_file(path)) << name;
  }
  EXPECT_FALSE(fs::exists(views()));
}

TEST_F(PictureViewTest, APictureThatCannotBeReadLeavesNoView) {
  const fs::path tiff = make("whole.tif", "TIFF", "64x32");
  const std::string bytes = *read_file(tiff);
  const struct {
    const char* name;
    std::string bytes;
    AppError::Kind kind;
  } kCases[] = {
      {"cut.tif", bytes.substr(0, 40), AppError::Kind::kUnreadableImage},
      {"text.tif", "not a picture at all", AppError::Kind::kUnreadableImage},
      {"empty.tif", "", AppError::Kind::kUnreadableImage},
  };
  for (const auto& c : kCases) {
    const fs::path path = dir_.path() / c.name;
    ASSERT_TRUE(write_file_atomically(path, dir_.path() / "tmp", c.bytes));
    auto view = open_picture_view(path, views());
    ASSERT_FALSE(view) << c.name;
    EXPECT_EQ(view.error().kind(), c.kind) << c.name;
  }
  auto missing = open_picture_view(dir_.path() / "gone.tif", views());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), AppError::Kind::kIo);
  if (fs::exists(views())) {
    EXPECT_EQ(views_made(), 0u);
  }
}

TEST_F(PictureViewTest, TheFolderKeepsTheNewestDozenViews) {
  const fs::path tiff = make("scan.tif", "TIFF", "16x8");
  const auto now = fs::file_time_type::clock::now();
  for (size_t i = 0; i < kKeptOlderViews + 3; ++i) {
    // Each stamp names another view.
    fs::last_write_time(tiff, now - std::chrono::hours(i + 1));
    ASSERT_TRUE(open_picture_view(tiff, views()));
  }
  EXPECT_EQ(views_made(), kKeptOlderViews + 1);
}

}  // namespace
}  // namespace lumetra::imaging
