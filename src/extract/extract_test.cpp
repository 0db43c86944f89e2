#include "extract/extract.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/file_util.h"
#include "extract/extract_fixture.h"
#include "extract/thumbnail.h"
#include "imaging/decode.h"
#include "imaging/jpeg_writer.h"
#include "pdf/engine.h"
#include "tests/support/file_lease.h"
#include "tests/support/oriented_pictures.h"
#include "tests/support/pdf_writer.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index {
namespace {

using namespace test_support;

fs::path convert(const fs::path& out, std::vector<std::string> args) {
  args.insert(args.begin(), "convert");
  args.push_back(out.string());
  EXPECT_EQ(test::run_tool(args), 0) << "ImageMagick could not make " << out;
  return out;
}

// `jpeg` with an Exif block naming the camera's make inserted right after its start marker.
std::string with_camera_make(const std::string& jpeg) {
  // Little-endian TIFF header, IFD0 at 8 with one entry: Make (271), ASCII, 4 bytes "Cam".
  const std::string tiff = std::string("II*\0\x08\0\0\0", 8) + std::string("\x01\0", 2) +
                           std::string("\x0f\x01\x02\0\x04\0\0\0Cam\0", 12) + std::string(4, '\0');
  const std::string payload = std::string("Exif\0\0", 6) + tiff;
  const size_t length = payload.size() + 2;
  std::string app1 = "\xFF\xE1";
  app1 += static_cast<char>(length >> 8);
  app1 += static_cast<char>(length & 0xFF);
  return jpeg.substr(0, 2) + app1 + payload + jpeg.substr(2);
}

TEST_F(ExtractTest, PictureIsThumbnailedAndPreparedAtItsStoredSize) {
  const fs::path photo =
      convert(dir_.path() / "photo.jpg", {"-size", "1200x900", "gradient:red-blue"});
  ExtractedFile file = extract(photo, FileKind::kImage);
  EXPECT_EQ(file.path, photo);
  EXPECT_EQ(file.hash, "f:00");
  EXPECT_EQ(file.size, 1234u);
  EXPECT_EQ(file.modified, 1'700'000'000'000);
  EXPECT_EQ(file.kind, FileKind::kImage);
  const auto* image = file.content.get_if<Content::Image>();
  ASSERT_NE(image, nullptr);
  // The decoder may reduce the scale; the size recorded is the stored one.
  EXPECT_EQ(image->width, 1200u);
  EXPECT_EQ(image->height, 900u);
  EXPECT_EQ(image->thumb, thumb_of(photo).string());
  EXPECT_TRUE(fs::exists(thumb_of(photo)));
  const auto target = embed::image_prep::target_size(1200, 900, 140);
  EXPECT_EQ(image->prepared.image_tokens, target.width / 16 * (target.height / 16) / 9);
  EXPECT_EQ(image->prepared.patch_slots(), 9u * 140);
  // Red at the top of the gradient: the first patch's first pixel.
  const embed::image_prep::Patches patches = embed::image_prep::to_patches(image->prepared);
  EXPECT_GT(patches.pixel_values[0], 0.9f);
  EXPECT_LT(patches.pixel_values[2], 0.1f);
  EXPECT_FALSE(image->text_read.has_value());
  EXPECT_FALSE(image->text.has_value());

  // A thumbnail that cannot be written leaves the picture indexed without one.
  fs::remove_all(thumbs_);
  ExtractedFile unthumbed = extract(photo, FileKind::kImage);
  ASSERT_NE(unthumbed.content.get_if<Content::Image>(), nullptr);
  EXPECT_FALSE(unthumbed.content.get_if<Content::Image>()->thumb.has_value());
}

// A phone's portrait photo: landscape pixels and an orientation of 6. Its thumbnail and sizes
// are those of the picture as it is seen.
TEST_F(ExtractTest, APhotoSavedTurnedIsThumbnailedAndSizedUpright) {
  const std::vector<uint8_t> jpeg =
      imaging::encode_jpeg(test::quadrants_picture(800, 600), 100).value();
  const fs::path photo = dir_.path() / "portrait.jpg";
  std::ofstream(photo, std::ios::binary)
      << test::with_jpeg_orientation(std::string(jpeg.begin(), jpeg.end()), 6);
  ExtractedFile file = extract(photo, FileKind::kImage);
  const auto* image = file.content.get_if<Content::Image>();
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width, 600u);
  EXPECT_EQ(image->height, 800u);
  Result<imaging::Decoded> thumb = imaging::decode_file(thumb_of(photo));
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->image.size(), (imaging::Size{270, 360}));
  // The stored top-left corner, red, is seen at the top right.
  const imaging::Image& t = thumb->image;
  const uint8_t* top_right = &t.pixels[(t.width - 10) * 3 + 10 * t.row_bytes()];
  EXPECT_GT(top_right[0], 200);
  EXPECT_LT(top_right[1], 60);
  EXPECT_LT(top_right[2], 60);
}

TEST_F(ExtractTest, TextIsReadInPicturesButNotInCameraPhotos) {
  const fs::path shot =
      convert(dir_.path() / "shot.png",
              {"-size", "900x200", "xc:white", "-font", "DejaVu-Sans", "-pointsize", "48", "-fill",
               "black", "-annotate", "+30+120", "Invoice 2024"});
  const fs::path blank = convert(dir_.path() / "blank.png", {"-size", "300x200", "xc:white"});
  const fs::path plain = convert(dir_.path() / "plain.jpg", {"-size", "300x200", "xc:gray"});
  const fs::path camera = write(dir_.path() / "camera.jpg", with_camera_make(*read_file(plain)));

  const Content::Image* image = nullptr;
  ExtractedFile with_text = extract(shot, FileKind::kImage, true);
  ASSERT_NE(image = with_text.content.get_if<Content::Image>(), nullptr);
  EXPECT_EQ(image->text_read, true);
  ASSERT_TRUE(image->text.has_value());
  EXPECT_NE(image->text->find("Invoice"), std::string::npos) << *image->text;

  ExtractedFile nothing = extract(blank, FileKind::kImage, true);
  ASSERT_NE(image = nothing.content.get_if<Content::Image>(), nullptr);
  EXPECT_EQ(image->text_read, true);
  EXPECT_FALSE(image->text.has_value());

  ExtractedFile photo = extract(camera, FileKind::kImage, true);
  ASSERT_NE(image = photo.content.get_if<Content::Image>(), nullptr);
  EXPECT_EQ(image->text_read, false);
  EXPECT_FALSE(image->text.has_value());
  EXPECT_EQ(image->width, 300u);
}

// The largest and the mean difference between two pictures of the same size and format.
std::pair<int, double> difference(const imaging::Image& a, const imaging::Image& b) {
  EXPECT_EQ(a.size(), b.size());
  EXPECT_EQ(a.format, b.format);
  if (a.pixels.size() != b.pixels.size() || a.pixels.empty()) return {255, 255.0};
  int worst = 0;
  double sum = 0;
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    const int d = std::abs(int{a.pixels[i]} - int{b.pixels[i]});
    worst = std::max(worst, d);
    sum += d;
  }
  return {worst, sum / static_cast<double>(a.pixels.size())};
}

TEST_F(ExtractTest, TextReadingPicturesAreThumbnailedAndPreparedAsFromTheFullPicture) {
  // Larger than text reading takes: the JPEG is decoded at 7/8, and the thumbnail and the
  // encoder input of both are made from the reduction for text reading. Both differ from those
  // of the full picture only where a sharp edge meets the different resampling (and, in the
  // thumbnail, its JPEG encoding); a shifted, swapped or blurred picture is far off.
  const fs::path png = dir_.path() / "large.png";
  const fs::path jpeg = dir_.path() / "large.jpg";
  ASSERT_EQ(test::run_tool({"convert", "-size", "3000x2300", "gradient:orange-navy", "-fill",
                            "white", "-draw", "circle 1500,1150 1500,1700", "-fill", "black",
                            "-draw", "rectangle 300,300 900,420", "-quality", "92", "-write",
                            png.string(), jpeg.string()}),
            0);
  const fs::path reference_dir = dir_.path() / "reference";
  fs::create_directories(reference_dir);
  for (const fs::path& large : {jpeg, png}) {
    SCOPED_TRACE(large.filename().string());
    ExtractedFile file = extract(large, FileKind::kImage, true);
    const auto* image = file.content.get_if<Content::Image>();
    ASSERT_NE(image, nullptr);
    ASSERT_TRUE(image->thumb.has_value());

    auto full = imaging::decode_file(large);
    ASSERT_TRUE(full);
    const fs::path reference = reference_dir / large.filename();
    ASSERT_TRUE(write_thumbnail(full->image, reference));
    auto thumb = imaging::decode_file(*image->thumb);
    auto reference_thumb = imaging::decode_file(reference);
    ASSERT_TRUE(thumb && reference_thumb);
    const auto [thumb_worst, thumb_mean] = difference(thumb->image, reference_thumb->image);
    EXPECT_LE(thumb_worst, 32);
    EXPECT_LT(thumb_mean, 0.5);
    const auto prepared = embed::image_prep::prepare_image(full->image, 140);
    const auto [tensor_worst, tensor_mean] = difference(image->prepared.picture, prepared.picture);
    EXPECT_LE(tensor_worst, 32);
    EXPECT_LT(tensor_mean, 0.5);
  }
}

TEST_F(ExtractTest, PicturesThatCannotBeReadSayWhy) {
  const fs::path good = convert(dir_.path() / "good.jpg", {"-size", "64x48", "xc:orange"});
  const std::string jpeg = *read_file(good);
  write(dir_.path() / "truncated.jpg", jpeg.substr(0, jpeg.size() / 2));
  convert(dir_.path() / "photo.heic", {"-size", "64x48", "xc:orange"});
  write(dir_.path() / "empty.png", "");
  fs::create_directory(dir_.path() / "folder.jpg");
  ASSERT_EQ(::mkfifo((dir_.path() / "fifo.jpg").c_str(), 0600), 0);
  fs::copy_file(good, dir_.path() / "in-use.jpg");
  fs::copy_file(good, dir_.path() / std::string("caf\xE9.jpg"));

  test::FileLease lease(dir_.path() / "in-use.jpg");
  ASSERT_TRUE(lease.held());

  struct Case {
    std::string name;
    FailReason reason;
  };
  for (const Case& c : {
           Case{"truncated.jpg", FailReason::kUnreadable},
           Case{"photo.heic", FailReason::kUnreadable}, Case{"empty.png", FailReason::kUnreadable},
           Case{"folder.jpg", FailReason::kUnreadable},
           Case{"fifo.jpg", FailReason::kUnreadable},     // refused without waiting for a writer
           Case{"removed.jpg", FailReason::kUnreadable},  // gone between listing and opening
           Case{"in-use.jpg", FailReason::kLocked},
           Case{"caf\xE9.jpg", FailReason::kUnreadableName},  // Latin-1, not UTF-8
       }) {
    ExtractedFile file = extract(dir_.path() / c.name, FileKind::kImage, true);
    EXPECT_EQ(reason(file), c.reason) << c.name;
    EXPECT_EQ(file.path, dir_.path() / c.name);
  }
}

TEST(LockedErrorTest, PermissionAndInUseCodesAreLocked) {
  for (int code : {EACCES, EPERM, EAGAIN, EWOULDBLOCK}) {
    EXPECT_TRUE(is_locked_error(std::error_code(code, std::generic_category()))) << code;
  }
  for (int code : {EIO, EISDIR, ENOENT, EINVAL, 32, 33}) {
    EXPECT_FALSE(is_locked_error(std::error_code(code, std::generic_category()))) << code;
  }
}

TEST(LeastDecodeSizeTest, LargestNeedOnEachSide) {
  // The thumbnail needs 360 × 240, the encoder 672 × 432.
  EXPECT_EQ(least_decode_size({4800, 3200}, 140, false), (imaging::Size{672, 432}));
  // Reading text needs the picture fitted into 2560.
  EXPECT_EQ(least_decode_size({4800, 3200}, 140, true), (imaging::Size{2560, 1707}));
  // A wide strip: the encoder's input is longer than the picture itself across, and 48 down.
  EXPECT_EQ(least_decode_size({3600, 10}, 140, false), (imaging::Size{6720, 48}));
}

// Runs before any test that loads the engine when the whole program runs in one process.
TEST_F(ExtractTest, DocumentsNeedTheEngine) {
  if (pdf::engine_loaded()) GTEST_SKIP() << "the engine was loaded by an earlier test";
  const fs::path doc = write(dir_.path() / "a.pdf", test::make_pdf({test::TestPage({"x"})}));
  EXPECT_EQ(reason(extract(doc, FileKind::kDocument)), FailReason::kNeedsPdfSupport);
}

TEST_F(ExtractTest, DocumentGivesChunksPagePicturesAndThumbnail) {
  pdf::load_engine({LUMETRA_RESOURCE_DIR});
  ASSERT_TRUE(pdf::engine_loaded());
  const std::string line = "Lumetra reads the text of every page of this document.";
  const fs::path doc =
      write(dir_.path() / "report.pdf", test::make_pdf({test::TestPage({line}), test::TestPage()}));
  ExtractedFile file = extract(doc, FileKind::kDocument);
  const auto* document = file.content.get_if<Content::Document>();
  ASSERT_NE(document, nullptr);
  ASSERT_EQ(document->chunks.size(), 1u);
  EXPECT_EQ(document->chunks[0], (TextChunk{line, 1}));
  ASSERT_EQ(document->pages.size(), 1u);
  EXPECT_EQ(document->pages[0].page, 2u);
  // A US Letter page rendered at 612 × 792 and prepared for the encoder.
  const auto target = embed::image_prep::target_size(612, 792, 140);
  EXPECT_EQ(document->pages[0].prepared.image_tokens, target.width / 16 * (target.height / 16) / 9);
  // A white page: every value of the page's own patches is 1.
  EXPECT_FLOAT_EQ(embed::image_prep::to_patches(document->pages[0].prepared).pixel_values[0], 1.0f);
  EXPECT_EQ(document->thumb, thumb_of(doc).string());
  EXPECT_TRUE(fs::exists(thumb_of(doc)));

  const fs::path plain = write(dir_.path() / "plain.pdf", test::make_pdf({test::TestPage({line})}));
  ASSERT_EQ(test::run_tool({"qpdf", "--encrypt", "secret", "owner", "256", "--", plain.string(),
                            (dir_.path() / "locked.pdf").string()}),
            0);
  EXPECT_EQ(reason(extract(dir_.path() / "locked.pdf", FileKind::kDocument)),
            FailReason::kProtected);
  write(dir_.path() / "damaged.pdf", "%PDF-1.4\nthis is no document");
  EXPECT_EQ(reason(extract(dir_.path() / "damaged.pdf", FileKind::kDocument)),
            FailReason::kUnreadable);
  EXPECT_EQ(reason(extract(dir_.path() / "missing.pdf", FileKind::kDocument)),
            FailReason::kUnreadable);
}

}  // namespace
}  // namespace lumetra::index
