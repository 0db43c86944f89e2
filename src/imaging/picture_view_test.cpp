#include "imaging/picture_view.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/siphash.h"
#include "imaging/jpeg_writer.h"
#include "tests/support/oriented_pictures.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace lumetra::imaging {
namespace {

namespace fs = std::filesystem;

// The bytes behind an open file.
std::string bytes_of(const RegularFile& file) {
  std::string out(file.size, '\0');
  EXPECT_TRUE(read_exactly_at(file.fd.get(), out.data(), out.size(), 0));
  return out;
}

// The view of the picture at `picture`, opened there as the asset scheme opens it.
Result<std::optional<RegularFile>> view_of(const fs::path& picture, const fs::path& views) {
  const RegularFile file = LM_TRY(open_regular_file(picture));
  return open_picture_view(picture, file, views);
}

std::span<const uint8_t> as_bytes(const std::string& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

// Whether the colour at (x, y) of `image` is near `colour` (a JPEG's colours are only near).
bool shows(const Image& image, uint32_t x, uint32_t y, const uint8_t* colour) {
  const uint8_t* p = &image.pixels[(size_t{y} * image.width + x) * image.channels()];
  for (size_t c = 0; c < 3; ++c) {
    if (std::abs(int{p[c]} - int{colour[c]}) > 40) return false;
  }
  return true;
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
  // The four-quadrant picture (red, green over blue, white) stored at 64 × 32 in `format` ("JPEG",
  // "PNG", "WebP" or "TIFF") with an Exif orientation of `orientation`.
  fs::path make_oriented(const std::string& name, const std::string& format, uint16_t orientation) {
    const Image stored = test::quadrants_picture(64, 32);
    const fs::path path = dir_.path() / name;
    std::string bytes;
    if (format == "TIFF") {
      bytes = test::oriented_tiff(stored, orientation);
    } else if (format == "JPEG") {
      const std::vector<uint8_t> jpeg = encode_jpeg(stored, 100).value();
      bytes = test::with_jpeg_orientation({reinterpret_cast<const char*>(jpeg.data()), jpeg.size()},
                                          orientation);
    } else {
      const std::string png = test::rgb_png(stored.width, stored.height, stored.pixels);
      if (format == "PNG") {
        bytes = test::with_png_orientation(png, orientation);
      } else {
        const fs::path plain = dir_.path() / "plain.png";
        const fs::path webp = dir_.path() / "plain.webp";
        EXPECT_TRUE(write_file_atomically(plain, dir_.path() / "tmp", png));
        EXPECT_EQ(test::run_tool({"convert", plain.string(), "-define", "webp:lossless=true",
                                  "WEBP:" + webp.string()}),
                  0);
        bytes = test::with_webp_orientation(*read_file(webp), 64, 32, orientation);
      }
    }
    EXPECT_TRUE(write_file_atomically(path, dir_.path() / "tmp", bytes));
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
  auto first = view_of(tiff, views());
  ASSERT_TRUE(first) << first.error().message();
  ASSERT_TRUE(*first);
  const std::string jpeg = bytes_of(**first);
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
  auto again = view_of(tiff, views());
  ASSERT_TRUE(again && *again);
  EXPECT_EQ(bytes_of(**again), jpeg);
  EXPECT_EQ(fs::last_write_time(view), made_at);
  EXPECT_EQ(views_made(), 1u);
}

TEST_F(PictureViewTest, AnEditedTiffGetsANewView) {
  // The edit keeps the file's size: only its modification time tells the two apart.
  const fs::path tiff = dir_.path() / "scan.tif";
  const Image picture = test::quadrants_picture(64, 32);
  ASSERT_TRUE(write_file_atomically(tiff, dir_.path() / "tmp", test::oriented_tiff(picture, 1)));
  const auto made_at = fs::last_write_time(tiff);
  const uintmax_t size = fs::file_size(tiff);
  ASSERT_TRUE(view_of(tiff, views()));
  // Turned half a turn: the same bytes but for the tag's value.
  ASSERT_TRUE(write_file_atomically(tiff, dir_.path() / "tmp", test::oriented_tiff(picture, 3)));
  fs::last_write_time(tiff, made_at + std::chrono::seconds(1));
  ASSERT_EQ(fs::file_size(tiff), size);

  auto edited = view_of(tiff, views());
  ASSERT_TRUE(edited && *edited);
  auto decoded = decode_bytes(as_bytes(bytes_of(**edited)));
  ASSERT_TRUE(decoded);
  EXPECT_TRUE(shows(decoded->image, 16, 8, test::kWhite));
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
    auto view = view_of(path, views());
    ASSERT_TRUE(view) << name;
    EXPECT_FALSE(*view) << name;
  }
  EXPECT_FALSE(fs::exists(views()));
}

TEST_F(PictureViewTest, ATurnedPictureTheWebViewShowsSidewaysIsViewedUpright) {
  // The web view turns a JPEG by its tag itself and ignores a PNG's or a WebP's, so those get an
  // upright view unless they stand upright already; a TIFF always gets one. The quadrants of a
  // view: the colours seen at its top left and top right.
  const struct {
    const char* format;
    uint16_t orientation;
    bool converted;
    Size size{};
    const uint8_t* top_left = nullptr;
    const uint8_t* top_right = nullptr;
  } kCases[] = {
      {"JPEG", 1, false},
      {"JPEG", 6, false},
      {"JPEG", 3, false},
      {"PNG", 1, false},
      {"PNG", 3, true, {64, 32}, test::kWhite, test::kBlue},
      {"PNG", 6, true, {32, 64}, test::kBlue, test::kRed},
      {"PNG", 5, true, {32, 64}, test::kRed, test::kBlue},
      {"WebP", 1, false},
      {"WebP", 8, true, {32, 64}, test::kGreen, test::kWhite},
      {"WebP", 2, true, {64, 32}, test::kGreen, test::kRed},
      {"TIFF", 1, true, {64, 32}, test::kRed, test::kGreen},
      {"TIFF", 6, true, {32, 64}, test::kBlue, test::kRed},
  };
  for (const auto& c : kCases) {
    const std::string what = std::string(c.format) + " " + std::to_string(c.orientation);
    const fs::path path = make_oriented(what, c.format, c.orientation);
    auto view = view_of(path, views());
    ASSERT_TRUE(view) << what << ": " << view.error().message();
    ASSERT_EQ(view->has_value(), c.converted) << what;
    if (!c.converted) continue;
    auto decoded = decode_bytes(as_bytes(bytes_of(**view)));
    ASSERT_TRUE(decoded) << what;
    // A view carries no tag: its pixels stand upright as they are.
    EXPECT_EQ(decoded->orientation, Orientation::kUpright) << what;
    const Image& image = decoded->image;
    ASSERT_EQ(image.size(), c.size) << what;
    EXPECT_TRUE(shows(image, image.width / 4, image.height / 4, c.top_left)) << what;
    EXPECT_TRUE(shows(image, image.width * 3 / 4, image.height / 4, c.top_right)) << what;
  }
}

TEST_F(PictureViewTest, AViewMadeFromUnturnedPixelsIsNeverReused) {
  // Views were once named by the path, size and time alone, and made from the stored pixels.
  const fs::path tiff = dir_.path() / "turned.tif";
  ASSERT_TRUE(write_file_atomically(tiff, dir_.path() / "tmp",
                                    test::oriented_tiff(test::quadrants_picture(64, 32), 6)));
  struct stat st {};
  ASSERT_EQ(::stat(tiff.c_str(), &st), 0);
  SipHasher hasher(1, 3, 0, 0);
  hasher.write_u64(tiff.native().size());
  hasher.write(tiff.native());
  hasher.write_u64(static_cast<uint64_t>(st.st_size));
  hasher.write_u64(static_cast<uint64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec);
  const fs::path old = views() / (hex_u64(hasher.finish()) + ".jpg");
  fs::create_directories(views());
  ASSERT_TRUE(write_jpeg(test::quadrants_picture(64, 32), old, kViewJpegQuality));

  auto view = view_of(tiff, views());
  ASSERT_TRUE(view && *view);
  auto decoded = decode_bytes(as_bytes(bytes_of(**view)));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->image.size(), (Size{32, 64}));
}

TEST_F(PictureViewTest, TheViewIsOfTheFileOpenedWhateverItsPathLeadsToSince) {
  // The picture is opened where it was found; then its path is swapped for a link to another
  // picture, elsewhere, before the view is made.
  const struct {
    const char* what;
    fs::path opened;
    fs::path swapped_in;
    std::optional<Size> view;  // nothing: the opened file is drawn as it is
  } kCases[] = {
      {"a TIFF", make("scan.tif", "TIFF", "64x32"), make("other.tif", "TIFF", "96x48"),
       Size{64, 32}},
      {"an upright PNG", make_oriented("upright.png", "PNG", 1),
       make_oriented("turned.png", "PNG", 6), std::nullopt},
      {"a turned PNG", make_oriented("sideways.png", "PNG", 6),
       make_oriented("standing.png", "PNG", 1), Size{32, 64}},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    const RegularFile file = open_regular_file(c.opened).value();
    struct stat st {};
    ASSERT_EQ(::fstat(file.fd.get(), &st), 0);
    const fs::path link = dir_.path() / "link";
    fs::create_symlink(c.swapped_in, link);
    fs::rename(link, c.opened);

    auto view = open_picture_view(c.opened, file, views());
    ASSERT_TRUE(view) << view.error().message();
    EXPECT_EQ(view->has_value(), c.view.has_value());
    if (!c.view || !*view) continue;
    const std::string bytes = bytes_of(**view);
    auto decoded = decode_bytes(as_bytes(bytes));
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->image.size(), *c.view);
    const int64_t modified_ns =
        static_cast<int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
    const fs::path named =
        views() / view_name(c.opened, static_cast<uint64_t>(st.st_size), modified_ns);
    EXPECT_TRUE(read_file(named).value_or("") == bytes) << "no view named by the opened file";
  }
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
    auto view = view_of(path, views());
    ASSERT_FALSE(view) << c.name;
    EXPECT_EQ(view.error().kind(), c.kind) << c.name;
  }
  if (fs::exists(views())) {
    EXPECT_EQ(views_made(), 0u);
  }
}

TEST_F(PictureViewTest, ManyViewsMadeAtOnceAreEachMadeAndServed) {
  // Each request its own picture, so each makes a view, and far more than the folder keeps: every
  // request's clean-up runs while others still write or open theirs.
  constexpr size_t kAtOnce = 48;
  const std::string tiff = test::oriented_tiff(test::quadrants_picture(16, 8), 1);
  std::vector<fs::path> pictures;
  for (size_t i = 0; i < kAtOnce; ++i) {
    pictures.push_back(dir_.path() / ("scan " + std::to_string(i) + ".tif"));
    ASSERT_TRUE(write_file_atomically(pictures.back(), dir_.path() / "tmp", tiff));
  }
  std::vector<Result<std::optional<RegularFile>>> made;
  made.resize(kAtOnce);
  std::latch start(kAtOnce);
  std::vector<std::thread> requests;
  for (size_t i = 0; i < kAtOnce; ++i) {
    requests.emplace_back([&, i] {
      start.arrive_and_wait();
      made[i] = view_of(pictures[i], views());
    });
  }
  for (std::thread& request : requests) request.join();
  for (size_t i = 0; i < kAtOnce; ++i) {
    ASSERT_TRUE(made[i]) << i << ": " << made[i].error().message();
    ASSERT_TRUE(*made[i]) << i;
    auto decoded = decode_bytes(as_bytes(bytes_of(**made[i])));
    ASSERT_TRUE(decoded) << i;
    EXPECT_EQ(decoded->image.size(), (Size{16, 8})) << i;
  }
}

TEST_F(PictureViewTest, TheFolderKeepsTheNewestDozenViews) {
  const fs::path tiff = make("scan.tif", "TIFF", "16x8");
  const auto now = fs::file_time_type::clock::now();
  for (size_t i = 0; i < kKeptOlderViews + 3; ++i) {
    // Each stamp names another view; each view has long settled when the next is made.
    fs::last_write_time(tiff, now - std::chrono::hours(i + 1));
    ASSERT_TRUE(view_of(tiff, views()));
    for (const auto& entry : fs::directory_iterator(views())) {
      fs::last_write_time(entry.path(), now - std::chrono::hours(100 - i));
    }
  }
  EXPECT_EQ(views_made(), kKeptOlderViews + 1);
}

}  // namespace
}  // namespace lumetra::imaging
