#include "ocr/text_reader.h"

#include <gtest/gtest.h>
#include <leptonica/allheaders.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <tbb/task_arena.h>
#include <tesseract/baseapi.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "imaging/resample.h"
#include "ocr/read_texts.h"
#include "ocr/recognition_picture.h"
#include "tests/support/ppm.h"
#include "tests/support/run_tool.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"

namespace lumetra::ocr {
namespace {

namespace fs = std::filesystem;

imaging::Image solid(uint32_t width, uint32_t height, imaging::PixelFormat format, uint8_t value) {
  imaging::Image image;
  image.width = width;
  image.height = height;
  image.format = format;
  image.pixels.assign(image.row_bytes() * height, value);
  return image;
}

TEST(RecognitionPictureTest, LargePicturesAreReducedToFit2560) {
  using Size = std::pair<uint32_t, uint32_t>;
  EXPECT_EQ(recognition_size(6000, 4000), Size(2560, 1707));
  EXPECT_EQ(recognition_size(4000, 6000), Size(1707, 2560));
  EXPECT_EQ(recognition_size(2560, 2560), Size(2560, 2560));
  EXPECT_EQ(recognition_size(1440, 900), Size(1440, 900));
  EXPECT_EQ(recognition_size(2561, 10), Size(2560, 10));
  EXPECT_EQ(recognition_size(1000000, 3), Size(2560, 1));  // never below one pixel
}

TEST(RecognitionPictureTest, ConvertsToGreyOrRgbAndFiltersWithoutShiftingContent) {
  // Left half black, right half white, with a transparent alpha channel that must be ignored.
  imaging::Image rgba = solid(5120, 4, imaging::PixelFormat::kRgba, 0);
  for (uint32_t y = 0; y < 4; ++y) {
    for (uint32_t x = 2560; x < 5120; ++x) {
      uint8_t* px = &rgba.pixels[(static_cast<size_t>(y) * 5120 + x) * 4];
      px[0] = px[1] = px[2] = 255;
    }
  }
  imaging::Image out = recognition_picture(rgba);
  ASSERT_EQ(out.width, 2560u);
  ASSERT_EQ(out.height, 2u);
  ASSERT_EQ(out.format, imaging::PixelFormat::kRgb);
  ASSERT_EQ(out.pixels.size(), 2560u * 2 * 3);
  for (uint32_t y = 0; y < 2; ++y) {
    const uint8_t* row = &out.pixels[static_cast<size_t>(y) * 2560 * 3];
    EXPECT_EQ(row[0], 0);
    EXPECT_EQ(row[1278 * 3], 0);
    EXPECT_EQ(row[1281 * 3 + 2], 255);
    EXPECT_EQ(row[2559 * 3 + 1], 255);
  }

  // Grey pictures stay grey, without their alpha.
  for (const imaging::PixelFormat format :
       {imaging::PixelFormat::kGray, imaging::PixelFormat::kGrayAlpha}) {
    imaging::Image gray = recognition_picture(solid(30, 20, format, 77));
    EXPECT_EQ(gray.format, imaging::PixelFormat::kGray);
    EXPECT_EQ(gray.pixels, std::vector<uint8_t>(30 * 20, 77));
    EXPECT_TRUE(is_recognition_picture(gray));
  }
  EXPECT_FALSE(is_recognition_picture(solid(30, 20, imaging::PixelFormat::kGrayAlpha, 77)));
  EXPECT_TRUE(recognition_picture(imaging::Image{}).empty());
}

// The first channel of each pixel of `picture`, as a grey picture.
imaging::Image first_channel(const imaging::Image& picture) {
  imaging::Image gray = solid(picture.width, picture.height, imaging::PixelFormat::kGray, 0);
  for (size_t i = 0; i < gray.pixels.size(); ++i) {
    gray.pixels[i] = picture.pixels[i * picture.channels()];
  }
  return gray;
}

TEST(RecognitionPictureTest, LargePicturesAreReducedBeforeTheyAreConverted) {
  // A grey and an RGBA picture above 2560, each with content in every channel, come out as their
  // RGB forms would, the grey one as one channel of it; the grey one is reduced without an RGB
  // copy of it (in a child, whose peak resident size starts from this small process).
  imaging::Image gray = solid(3000, 2000, imaging::PixelFormat::kGray, 0);
  for (size_t i = 0; i < gray.pixels.size(); ++i)
    gray.pixels[i] = static_cast<uint8_t>(i * 7 % 251);
  imaging::Image rgba = solid(3000, 2000, imaging::PixelFormat::kRgba, 0);
  for (size_t i = 0; i < rgba.pixels.size(); ++i)
    rgba.pixels[i] = static_cast<uint8_t>(i * 13 % 253);
  EXPECT_EQ(recognition_picture(gray).pixels,
            first_channel(recognition_picture(imaging::to_rgb(gray))).pixels);
  EXPECT_EQ(recognition_picture(rgba).pixels, recognition_picture(imaging::to_rgb(rgba)).pixels);

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const imaging::Image scan = solid(6000, 6000, imaging::PixelFormat::kGray, 200);  // 36 MB
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const long before = usage.ru_maxrss;
    const imaging::Image reduced = recognition_picture(scan);
    ::getrusage(RUSAGE_SELF, &usage);
    // The reduction is 2560 × 2560 grey (7 MB); an RGB copy of the scan would be 108 MB.
    ::_exit(reduced.width == 2560 && usage.ru_maxrss - before < 50 * 1024 ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Renders lines of text with ImageMagick, black on white, as a PPM picture.
fs::path render_text(const fs::path& dir, const std::string& name,
                     const std::vector<std::string>& lines) {
  fs::path out = dir / (name + ".ppm");
  std::vector<std::string> args = {"convert",     "-size",      "1200x400", "xc:white", "-font",
                                   "DejaVu-Sans", "-pointsize", "32",       "-fill",    "black"};
  int y = 70;
  for (const std::string& line : lines) {
    args.insert(args.end(), {"-annotate", "+40+" + std::to_string(y), line});
    y += 90;
  }
  args.insert(args.end(), {"-depth", "8", "ppm:" + out.string()});
  EXPECT_EQ(test::run_tool(args), 0) << "ImageMagick could not render " << name;
  return out;
}

Result<imaging::Image> decode_ppm(const fs::path& path) {
  auto image = test::read_ppm(path);
  if (!image) return fail(AppError::Kind::kUnreadableImage);
  return std::move(*image);
}

TEST(TextReaderTest, ReadsRenderedLinesInReadingOrder) {
  ASSERT_TRUE(text_reading_available());
  test::TempDir dir;
  const std::vector<std::string> lines = {
      "Quarterly report for Lumetra", "Revenue grew by 42 percent", "Meeting on Tuesday at noon"};
  auto picture = test::read_ppm(render_text(dir.path(), "slide", lines));
  ASSERT_TRUE(picture.has_value());
  test::StderrCapture capture;
  std::optional<std::string> text = recognize_text(*picture);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, lines[0] + "\n" + lines[1] + "\n" + lines[2]);

  EXPECT_EQ(recognize_text(solid(640, 480, imaging::PixelFormat::kRgb, 255)), std::nullopt);
  // What the engine's image library says about a box outside the picture stays unsaid too.
  EXPECT_EQ(boxClipToRectangle(nullptr, 10, 10), nullptr);
  EXPECT_EQ(capture.text(), "");
}

// A page of paragraphs read by the engine alone, with its default settings and the same
// segmentation and resolution: its page text's lines, without the blank lines between paragraphs.
std::vector<std::string> engine_page_lines(const imaging::Image& rgb) {
  tesseract::TessBaseAPI api;
  EXPECT_EQ(api.Init(language_data_dir().c_str(), "eng", tesseract::OEM_LSTM_ONLY), 0);
  api.SetPageSegMode(tesseract::PSM_AUTO);
  api.SetImage(rgb.pixels.data(), static_cast<int>(rgb.width), static_cast<int>(rgb.height), 3,
               static_cast<int>(rgb.row_bytes()));
  api.SetSourceResolution(70);
  std::unique_ptr<char[]> text(api.GetUTF8Text());
  std::vector<std::string> lines;
  std::istringstream in(text ? text.get() : "");
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  api.End();
  return lines;
}

TEST(TextReaderTest, ReadsAPageOfParagraphsAsTheEngineAloneDoes) {
  struct Block {
    const char* font;
    const char* points;
    const char* at;
    std::string text;
  };
  const std::vector<Block> blocks = {
      {"DejaVu-Serif-Bold", "30", "+60+80", "Delivery review 2024: costs and the year ahead"},
      {"DejaVu-Serif", "22", "+60+170",
       "The team made 1,280 deliveries in the first quarter, more than\n"
       "in any quarter before, and the costs of each fell by a tenth.\n"
       "Most of the saving came from the new schedule for the office."},
      {"DejaVu-Serif", "22", "+60+330",
       "    Revenue grew by 42 percent; the budget for the second half\n"
       "keeps the same plan, with three more people on the project."},
      {"DejaVu-Serif", "16", "+60+680", "Page 3 of 12"}};
  test::TempDir dir;
  const fs::path page = dir.path() / "page.ppm";
  std::vector<std::string> args = {"convert", "-size", "1400x720", "xc:white", "-fill", "#111111"};
  for (const Block& b : blocks) {
    args.insert(args.end(), {"-font", b.font, "-pointsize", b.points, "-annotate", b.at, b.text});
  }
  args.insert(args.end(), {"-depth", "8", "ppm:" + page.string()});
  ASSERT_EQ(test::run_tool(args), 0);
  auto picture = test::read_ppm(page);
  ASSERT_TRUE(picture.has_value());

  const std::vector<std::string> expected = engine_page_lines(*picture);
  ASSERT_GE(expected.size(), 7u);
  std::optional<std::string> text = recognize_text(*picture);
  ASSERT_TRUE(text.has_value());
  EXPECT_EQ(*text, compose_text(expected));

  // Its grey form, read as one channel, and with an opaque alpha channel, gives the same text.
  imaging::Image gray = first_channel(*picture);
  ASSERT_EQ(imaging::to_rgb(gray).pixels, picture->pixels);
  imaging::Image gray_alpha = solid(gray.width, gray.height, imaging::PixelFormat::kGrayAlpha, 255);
  for (size_t i = 0; i < gray.pixels.size(); ++i) gray_alpha.pixels[2 * i] = gray.pixels[i];
  EXPECT_EQ(recognize_text(gray), text);
  EXPECT_EQ(recognize_text(gray_alpha), text);
}

TEST(TextReaderTest, CatchUpPassKeepsOrderAndTellsWhatRan) {
  test::TempDir dir;
  fs::path text = render_text(dir.path(), "text", {"Invoice number 2024-0017"});
  fs::path blank = dir.path() / "blank.ppm";
  ASSERT_EQ(test::run_tool({"convert", "-size", "300x200", "xc:white", "-depth", "8",
                            "ppm:" + blank.string()}),
            0);
  // A camera photo is passed over before decoding: its bytes need not decode at all.
  fs::path camera = dir.path() / "camera.jpg";
  std::ofstream(camera, std::ios::binary) << std::string(
      "\xFF\xD8\xFF\xE1\x00\x1E"
      "Exif\0\0MM\0\x2A\0\0\0\x08\0\x01\x01\x0F\0\x02"
      "\0\0\0\x04\0\0\0\0\0\0\0\0",
      36);
  fs::path broken = dir.path() / "broken.ppm";
  std::ofstream(broken) << "P6 not a picture";
  fs::path odd_name = dir.path() / "na\xFFme.ppm";

  const std::vector<fs::path> paths = {text, blank, camera, broken, odd_name};
  std::vector<TextReading> readings;
  tbb::task_arena arena(2);
  arena.execute([&] { readings = read_texts_par(paths, decode_ppm); });

  ASSERT_EQ(readings.size(), paths.size());
  EXPECT_EQ(readings[0].path, text.string());
  EXPECT_TRUE(readings[0].ran);
  ASSERT_TRUE(readings[0].text.has_value());
  EXPECT_NE(readings[0].text->find("Invoice number 2024-0017"), std::string::npos)
      << *readings[0].text;
  EXPECT_TRUE(readings[1].ran);  // recognition ran and found nothing
  EXPECT_EQ(readings[1].text, std::nullopt);
  for (size_t i : {2, 3, 4}) {
    EXPECT_FALSE(readings[i].ran) << paths[i];
    EXPECT_EQ(readings[i].text, std::nullopt) << paths[i];
  }
  EXPECT_EQ(readings[4].path, (dir.path() / "na\xEF\xBF\xBDme.ppm").string());
}

TEST(TextReaderTest, MissingLanguageDataMeansNoTextReading) {
  test::TempDir empty;
  const char* old = std::getenv("TESSDATA_PREFIX");
  std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
  ::setenv("TESSDATA_PREFIX", empty.path().c_str(), 1);
  EXPECT_FALSE(text_reading_available());
  // A fresh thread, so that no engine made earlier on this one is reused.
  std::optional<std::string> text = "unset";
  std::thread([&] { text = recognize_text(solid(64, 64, imaging::PixelFormat::kRgb, 0)); }).join();
  EXPECT_EQ(text, std::nullopt);
  if (saved) {
    ::setenv("TESSDATA_PREFIX", saved->c_str(), 1);
  } else {
    ::unsetenv("TESSDATA_PREFIX");
  }
}

}  // namespace
}  // namespace lumetra::ocr
