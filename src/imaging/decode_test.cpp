/*
 * Decodes small pictures in several formats and checks the samples, the sizes, the errors and the
 * memory accounting that come back. Fixtures come from one ImageMagick run per set, from a GIF
 * writer, or from bytes built or patched by hand, and are written to a temporary directory or
 * passed as a span. Format and scale tests compare pixels and sizes, while failure tests expect an
 * error kind. The budget tests follow a picture's share of a DecodeBudget through moves, copies,
 * conversions and waiting threads; most use a budget of their own, so other decodes can't disturb
 * the counts.
 */
#include "imaging/decode.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

#include <gif_lib.h>

#include <atomic>
#include <map>
#include <random>
#include <thread>

#include "imaging/decode_budget.h"
#include "imaging/resample.h"
#include "tests/support/bmp_file.h"
#include "tests/support/png_file.h"
#include "tests/support/poll.h"
#include "tests/support/run_tool.h"
#include "tests/support/stderr_capture.h"
#include "tests/support/temp_dir.h"

namespace lumetra::imaging {
namespace {

namespace fs = std::filesystem;

// A file that can't be opened gives an empty string instead of an error, so a missing fixture
// shows up in the caller's next check, such as the one for more than 1000 bytes.
std::string read_bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The stream is a temporary: it is closed, and so flushed, at the end of the statement, before a
// decoder opens the path. Opening truncates, which lets tests write one name again and again.
void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary)
      .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

struct Variant {
  std::string name;
  std::vector<std::string> source;  // ImageMagick arguments that make the picture
  std::string format;               // ImageMagick's name of the output format
};

// Writes every variant to dir/name in one ImageMagick run (starting it costs far more than the
// pictures). The file names never tell the format.
void make_pictures(const fs::path& dir, const std::vector<Variant>& variants) {
  // Settings such as -type or -define stay within their variant's parentheses.
  std::vector<std::string> args{"convert", "-respect-parentheses"};
  // Each variant builds its picture inside parentheses, writes it, then deletes the images from
  // first to last (0--1), so the next variant starts with an empty list and doesn't write earlier
  // pictures again.
  for (const auto& v : variants) {
    args.push_back("(");
    args.insert(args.end(), v.source.begin(), v.source.end());
    args.insert(args.end(),
                {"-write", v.format + ":" + (dir / v.name).string(), "-delete", "0--1", ")"});
  }
  // convert wants an image and an output at the end of its arguments, but the variants have
  // deleted theirs. A throwaway canvas sent to null: satisfies it without making a file.
  args.insert(args.end(), {"xc:", "null:"});
  // A fatal assertion leaves only this helper, so the calling test goes on and then fails at the
  // files that are not there.
  ASSERT_EQ(test::run_tool(args), 0);
}

// Our own GIF writer for the tests: ImageMagick's takes most of a second per file. Pixels with
// alpha 0 become the transparent index; the picture may have at most 255 colours.
void write_gif(const fs::path& path, const Image& picture, bool interlaced = false) {
  // The picture needs three or four channels, since the loop reads p[0] to p[2] for the colour;
  // the alpha test applies to four channels only.
  const size_t ch = picture.channels();
  std::map<uint32_t, int> index_of;
  std::vector<GifPixelType> indices;
  std::vector<GifColorType> colours{{0, 0, 0}};  // index 0 is the transparent one
  bool transparent = false;
  for (size_t i = 0; i < picture.pixels.size(); i += ch) {
    const uint8_t* p = &picture.pixels[i];
    if (ch == 4 && p[3] == 0) {
      transparent = true;
      indices.push_back(0);
      continue;
    }
    // The key packs a colour into 24 bits, so {255, 0, 0} becomes 0xFF0000. emplace keeps an
    // existing entry, so a repeated colour reuses its index; a new one gets the current table
    // size, which starts at 1 because entry 0 is reserved.
    uint32_t key = uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
    auto [it, added] = index_of.emplace(key, static_cast<int>(colours.size()));
    if (added) colours.push_back({p[0], p[1], p[2]});
    indices.push_back(static_cast<GifPixelType>(it->second));
  }
  // Indices are stored in one byte and would have wrapped above 255. Checking here, before the
  // file is opened, keeps such a picture from being written.
  ASSERT_LE(colours.size(), 256u);
  // A GIF colour table has a power of two of entries, and giflib makes no map of another size. Red
  // and blue plus the reserved entry are 3 colours, so count goes 2, 4 and one black entry is
  // added as padding; 201 colours would grow to 256.
  int count = 2;
  while (count < static_cast<int>(colours.size())) count *= 2;
  colours.resize(static_cast<size_t>(count), {0, 0, 0});
  ColorMapObject* map = GifMakeMapObject(count, colours.data());
  int error = 0;
  GifFileType* gif = EGifOpenFileName(path.c_str(), false, &error);
  ASSERT_NE(gif, nullptr);
  // True selects GIF89a, the version that has the graphics control extension used for
  // transparency.
  EGifSetGifVersion(gif, true);
  const int w = static_cast<int>(picture.width), h = static_cast<int>(picture.height);
  EXPECT_EQ(EGifPutScreenDesc(gif, w, h, 8, 0, map), GIF_OK);
  // The extension applies to the image that follows it, so it has to be written before the image
  // descriptor.
  if (transparent) {
    GifByteType control[4] = {1, 0, 0, 0};  // transparent flag, delay, index 0
    EXPECT_EQ(EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, 4, control), GIF_OK);
  }
  // With no colour map of its own, the image uses the one given in the screen descriptor.
  EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, w, h, interlaced, nullptr), GIF_OK);
  std::vector<int> rows;
  if (interlaced) {
    // giflib writes lines in the order they are handed over and does no interlacing itself, so the
    // four passes are laid out here. For 48 rows they hold 0, 8, … (6 rows), 4, 12, … (6), 2, 6, …
    // (12) and 1, 3, … (24), which together cover each row once.
    for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
      for (int y = start; y < h; y += step) rows.push_back(y);
  } else {
    for (int y = 0; y < h; ++y) rows.push_back(y);
  }
  for (int y : rows) EXPECT_EQ(EGifPutLine(gif, &indices[size_t(y) * w], w), GIF_OK);
  EXPECT_EQ(EGifCloseFile(gif, &error), GIF_OK);
  // EGifPutScreenDesc made its own copy of the map, which closing the file frees; this one still
  // belongs to the function.
  GifFreeMapObject(map);
}

// 64 × 48, the left half one colour and the right half another, in memory.
Image halves_image(std::vector<uint8_t> left, std::vector<uint8_t> right) {
  // The format follows the length of left alone, so right must have the same length or the pixels
  // would fall out of step.
  Image image{64, 48, left.size() == 4 ? PixelFormat::kRgba : PixelFormat::kRgb, {}};
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 64; ++x) {
      const auto& c = x < 32 ? left : right;
      image.pixels.insert(image.pixels.end(), c.begin(), c.end());
    }
  return image;
}

// 64 × 48: the left half one colour, the right half another.
std::vector<std::string> halves(const std::string& left, const std::string& right) {
  return {"-size", "32x48", "xc:" + left, "-size", "32x48", "xc:" + right, "+append"};
}

// One row of the format test: how to make the file, and what decoding it must give. A row with
// own_writer leaves source and format empty, and the name serves as file name and trace label.
struct FormatCase {
  const char* name;
  std::vector<std::string> source;  // besides the halves
  std::string format;
  PixelFormat expected;
  std::vector<int> left, right;  // expected samples; of the right one only alpha for RGBA
  int tolerance;
  std::function<void(const fs::path&)> own_writer = {};  // in place of ImageMagick
};

std::vector<std::string> opaque() { return halves("#ff0000", "#0000ff"); }
std::vector<std::string> transparent() { return halves("rgba(255,0,0,1)", "rgba(0,0,255,0)"); }
// The two greys are 0x40 = 64 and 0xC0 = 192, the samples that the grey cases expect.
std::vector<std::string> grey() {
  auto s = halves("#404040", "#c0c0c0");
  s.insert(s.end(), {"-colorspace", "Gray"});
  return s;
}
std::vector<std::string> with(std::vector<std::string> base, std::vector<std::string> more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

const std::vector<int> kRed{255, 0, 0}, kBlue{0, 0, 255}, kRedA{255, 0, 0, 255}, kClear{0};

// The table is built on the first call and then shared, so the loop that writes the files and the
// loop that decodes them see the same cases.
const std::vector<FormatCase>& format_cases() {
  static const std::vector<FormatCase> cases{
      FormatCase{"jpeg", opaque(), "JPEG", PixelFormat::kRgb, kRed, kBlue, 8},
      FormatCase{"jpeg_progressive", opaque(), "PJPEG", PixelFormat::kRgb, kRed, kBlue, 8},
      FormatCase{"jpeg_grey", grey(), "JPEG", PixelFormat::kGray, {64}, {192}, 3},
      FormatCase{"jpeg_cmyk", with(opaque(), {"-colorspace", "CMYK"}), "JPEG", PixelFormat::kRgb,
                 kRed, kBlue, 10},
      FormatCase{"png", opaque(), "PNG24", PixelFormat::kRgb, kRed, kBlue, 0},
      FormatCase{"png_alpha", transparent(), "PNG32", PixelFormat::kRgba, kRedA, kClear, 0},
      FormatCase{"png_16_bit", opaque(), "PNG48", PixelFormat::kRgb, kRed, kBlue, 0},
      // Samples whose low byte would round them up keep their high byte.
      FormatCase{"png_16_bit_high_byte",
                 halves("#12FF40FFA0FF", "#00FF7FFFFEFF"),
                 "PNG48",
                 PixelFormat::kRgb,
                 {0x12, 0x40, 0xA0},
                 {0x00, 0x7F, 0xFE},
                 0},
      FormatCase{"png_palette", opaque(), "PNG8", PixelFormat::kRgb, kRed, kBlue, 0},
      FormatCase{"png_interlaced", with(opaque(), {"-interlace", "PNG"}), "PNG24",
                 PixelFormat::kRgb, kRed, kBlue, 0},
      FormatCase{"png_grey", grey(), "PNG", PixelFormat::kGray, {64}, {192}, 0},
      FormatCase{"gif",
                 {},
                 "",
                 PixelFormat::kRgb,
                 kRed,
                 kBlue,
                 0,
                 [](const fs::path& p) {
                   write_gif(p, halves_image({255, 0, 0}, {0, 0, 255}));
                 }},
      FormatCase{"gif_transparent",
                 {},
                 "",
                 PixelFormat::kRgba,
                 kRedA,
                 kClear,
                 0,
                 [](const fs::path& p) {
                   // The blue half has alpha 0 and goes to index 0 without using a colour entry.
                   // The table is then just the reserved entry and red, and the decoder has to
                   // report RGBA.
                   write_gif(p, halves_image({255, 0, 0, 255}, {0, 0, 255, 0}));
                 }},
      FormatCase{"gif_interlaced",
                 {},
                 "",
                 PixelFormat::kRgb,
                 kRed,
                 kBlue,
                 0,
                 [](const fs::path& p) {
                   write_gif(p, halves_image({255, 0, 0}, {0, 0, 255}), true);
                 }},
      FormatCase{"bmp", opaque(), "BMP3", PixelFormat::kRgb, kRed, kBlue, 0},
      FormatCase{"bmp_alpha", transparent(), "BMP", PixelFormat::kRgba, kRedA, kClear, 0},
      FormatCase{"bmp_palette", with(opaque(), {"-type", "Palette"}), "BMP3", PixelFormat::kRgb,
                 kRed, kBlue, 0},
      FormatCase{"bmp_565", with(opaque(), {"-define", "bmp:subtype=RGB565"}), "BMP",
                 PixelFormat::kRgb, kRed, kBlue, 0},
      FormatCase{"tiff", opaque(), "TIFF", PixelFormat::kRgb, kRed, kBlue, 0},
      FormatCase{"tiff_lzw_alpha", with(transparent(), {"-compress", "LZW"}), "TIFF",
                 PixelFormat::kRgba, kRedA, kClear, 0},
      FormatCase{"tiff_16_bit", with(opaque(), {"-depth", "16"}), "TIFF", PixelFormat::kRgb, kRed,
                 kBlue, 0},
      FormatCase{"webp", opaque(), "WEBP", PixelFormat::kRgb, kRed, kBlue, 12},
      FormatCase{"webp_lossless_alpha", with(transparent(), {"-define", "webp:lossless=true"}),
                 "WEBP", PixelFormat::kRgba, kRedA, kClear, 0},
      // An animation gives its first frame.
      FormatCase{
          "webp_animated",
          {"-delay", "10", "-size", "64x48", "xc:red", "-size", "64x48", "xc:blue", "-loop", "0"},
          "WEBP",
          PixelFormat::kRgba,
          kRedA,
          {255},
          12}};
  return cases;
}

TEST(DecodeFormatTest, DecodesTheFirstPictureByItsLeadingBytes) {
  test::TempDir dir;
  std::vector<Variant> variants;
  // Files are all made before any is decoded: own writers run at once, and the rest are collected
  // for a single ImageMagick run.
  for (const auto& c : format_cases()) {
    if (c.own_writer) {
      c.own_writer(dir.path() / c.name);
    } else {
      variants.push_back({c.name, c.source, c.format});
    }
  }
  make_pictures(dir.path(), variants);

  for (const FormatCase& c : format_cases()) {
    SCOPED_TRACE(c.name);
    fs::path file = dir.path() / c.name;

    auto decoded = decode_file(file);
    ASSERT_TRUE(decoded) << decoded.error().message();
    const Image& image = decoded->image;
    EXPECT_EQ(image.size(), (Size{64, 48}));
    EXPECT_EQ(decoded->stored, (Size{64, 48}));
    ASSERT_EQ(image.format, c.expected);
    ASSERT_EQ(image.pixels.size(), 64u * 48 * image.channels());

    // Samples are taken in the middle row, 24. Columns 8 and 56 each lie 24 pixels from the border
    // at 32, where lossy formats may blend the colours. For RGB, sample(8, 0) reads byte (24 * 64
    // + 8) * 3 = 4632.
    auto sample = [&](uint32_t x, size_t channel) {
      return int{image.pixels[(24 * 64 + x) * image.channels() + channel]};
    };
    for (size_t i = 0; i < c.left.size(); ++i) EXPECT_NEAR(sample(8, i), c.left[i], c.tolerance);
    // A fully transparent pixel needn't keep its colour (the GIF writer drops it), so on the right
    // half only alpha is compared.
    if (c.expected == PixelFormat::kRgba) {
      EXPECT_EQ(sample(56, 3), c.right[0]);
    } else {
      for (size_t i = 0; i < c.right.size(); ++i)
        EXPECT_NEAR(sample(56, i), c.right[i], c.tolerance);
    }

    // The same bytes from memory give the same picture.
    std::string bytes = read_bytes(file);
    auto from_memory =
        decode_bytes(std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
    ASSERT_TRUE(from_memory);
    EXPECT_EQ(from_memory->image.pixels, image.pixels);
  }
}

// One noisy colour picture of 96 × 64 in each of the six formats, big enough that cutting it
// lands in pixel data; the files are named by the format.
const std::vector<std::string> kSixFormats{"JPEG", "PNG24", "GIF", "BMP3", "TIFF", "WEBP"};
void make_noise_set(const fs::path& dir) {
  // The fixed seed gives the same picture on each run. All three samples derive from one v in 0 to
  // 199, so at most 200 colours arise and the GIF table can hold them; v = 100 gives (100, 155,
  // 50).
  std::mt19937 random(7);
  Image gif{96, 64, PixelFormat::kRgb, std::vector<uint8_t>(96 * 64 * 3)};
  for (size_t i = 0; i < gif.pixels.size(); i += 3) {
    uint8_t v = static_cast<uint8_t>(random() % 200);
    gif.pixels[i] = v, gif.pixels[i + 1] = 255 - v, gif.pixels[i + 2] = v / 2;
  }
  write_gif(dir / "GIF", gif);
  std::vector<Variant> variants;
  for (const auto& format : kSixFormats) {
    if (format == "GIF") continue;
    variants.push_back(
        {format,
         {"-size", "96x64", "xc:red", "-seed", "7", "-attenuate", "4", "+noise", "Random"},
         format});
  }
  make_pictures(dir, variants);
}

// The first check must be fatal, because error() may only be read from a result that holds no
// value.
void expect_unreadable(const Result<Decoded>& decoded) {
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().kind(), AppError::Kind::kUnreadableImage);
}

TEST(DecodeFailureTest, TruncatedOrForeignFilesAreUnreadable) {
  test::TempDir dir;
  make_noise_set(dir.path());
  for (const auto& format : kSixFormats) {
    SCOPED_TRACE(format);
    std::string bytes = read_bytes(dir.path() / format);
    ASSERT_GT(bytes.size(), 1000u);
    // Half a file breaks off after its header; 12 bytes still hold the whole signature, even the
    // RIFF….WEBP one that needs all 12. The format is thus recognised in both cases and the
    // decoder itself has to notice the end.
    for (size_t keep : {bytes.size() / 2, size_t{12}}) {
      SCOPED_TRACE(keep);
      fs::path cut = dir.path() / "cut";
      write_bytes(cut, std::string_view(bytes).substr(0, keep));
      expect_unreadable(decode_file(cut));
    }
  }
  fs::path text = dir.path() / "notes.jpg";
  write_bytes(text, "just some words, whatever the name says");
  expect_unreadable(decode_file(text));
}

TEST(DecodeFailureTest, FileErrorsKeepTheSystemCode) {
  test::TempDir dir;
  auto missing = decode_file(dir.path() / "gone.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), AppError::Kind::kIo);
  EXPECT_EQ(missing.error().io_code(), std::errc::no_such_file_or_directory);

  // A directory holds no picture either, but it must come back with its system code and not as an
  // unreadable image.
  auto folder = decode_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().io_code(), std::errc::is_a_directory);
}

// Overwrites two bytes in place, high byte first, so the string must already reach past at + 1.
// 30000 is 0x7530 and is stored as 75 30.
void put_be16(std::string& s, size_t at, uint16_t v) {
  s[at] = static_cast<char>(v >> 8);
  s[at + 1] = static_cast<char>(v);
}
void put_be32(std::string& s, size_t at, uint32_t v) {
  put_be16(s, at, static_cast<uint16_t>(v >> 16));
  put_be16(s, at + 2, static_cast<uint16_t>(v));
}

TEST(DecodeLimitTest, PicturesOverTheMemoryLimitAreRefused) {
  test::TempDir dir;
  make_noise_set(dir.path());
  for (const auto& format : kSixFormats) {
    SCOPED_TRACE(format);
    fs::path file = dir.path() / format;
    // 96 × 64 × 3 bytes is just over the limit.
    expect_unreadable(decode_file(file, {.least_size = {}, .memory_limit = 96 * 64 * 3 - 1}));
    // The limit has to leave room beyond the 18,432 bytes of pixels: decode_jpeg also asks for its
    // working memory, which starts at 256 KiB.
    EXPECT_TRUE(decode_file(file, {.least_size = {}, .memory_limit = 1 << 20}));
  }

  // Headers that announce 30000 × 30000 pixels (several GB decoded) fail before any pixel
  // memory is taken; zero-filling that much first would take seconds or run out of memory.
  std::string png = read_bytes(dir.path() / "PNG24");
  // After the 8-byte signature and the chunk's length and type, IHDR's data starts at 16 with the
  // width, then the height at 20. Its 13 bytes end at 29, where the checksum stands.
  put_be32(png, 16, 30000);
  put_be32(png, 20, 30000);
  // The checksum covers the type and the data, 4 + 13 bytes from offset 12. Left stale, it would
  // make libpng reject the header for that reason, and the size would never be tested.
  put_be32(png, 29, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(&png[12]), 17)));
  std::string jpeg = read_bytes(dir.path() / "JPEG");
  // FF C0 opens the baseline frame header. Two marker bytes, two of length and one of precision
  // come first, so the height is at +5 and the width at +7.
  size_t sof = jpeg.find("\xFF\xC0");
  ASSERT_NE(sof, std::string::npos);
  put_be16(jpeg, sof + 5, 30000);
  put_be16(jpeg, sof + 7, 30000);
  std::string bmp = read_bytes(dir.path() / "BMP3");
  // The 14-byte file header and the info header's 4-byte size field put the width at 18 and the
  // height at 22, both little-endian.
  test::put_le32(bmp, 18, 30000);
  test::put_le32(bmp, 22, 30000);
  for (const std::string* huge : {&png, &jpeg, &bmp}) {
    write_bytes(dir.path() / "huge", *huge);
    expect_unreadable(decode_file(dir.path() / "huge"));
  }
}

// A PNG of `width` × `height` 8-bit grey pixels whose data holds only a first row: decoding it
// takes the whole picture's memory and then fails. `bad_text_crc` adds a tEXt chunk with a wrong
// checksum, which libpng warns about and passes over.
std::string short_grey_png(uint32_t width, uint32_t height, bool bad_text_crc = false) {
  std::string png = "\x89PNG\r\n\x1A\n";
  // Appends one chunk. The length counts the data alone, while the checksum covers type and data;
  // a non-zero crc_change flips bits in it to make it wrong.
  auto chunk = [&png](std::string_view type, const std::string& data, uint32_t crc_change = 0) {
    std::string body = std::string(type) + data;
    std::string length(4, '\0');
    put_be32(length, 0, static_cast<uint32_t>(data.size()));
    std::string crc(4, '\0');
    put_be32(crc, 0,
             static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(body.data()),
                                         static_cast<uInt>(body.size()))) ^
                 crc_change);
    png += length + body + crc;
  };
  std::string header(13, '\0');
  put_be32(header, 0, width);
  put_be32(header, 4, height);
  header[8] = 8;  // bit depth; colour type 0 (grey), no interlacing
  chunk("IHDR", header);
  // The explicit length of 13 keeps the zero byte between keyword and text, at which a plain
  // literal would end.
  if (bad_text_crc) chunk("tEXt", std::string("Comment\0hello", 13), 1);
  // One row is all the data there is, so a picture of height 1 is complete and decodes, while a
  // taller one runs out of data.
  std::string row(width + 1, '\0');  // filter byte and one row
  // compressBound gives the worst case for the buffer; compress then sets size to the bytes it
  // really wrote, and the string is cut to that.
  uLongf size = compressBound(static_cast<uLong>(row.size()));
  std::string packed(size, '\0');
  compress(reinterpret_cast<Bytef*>(packed.data()), &size,
           reinterpret_cast<const Bytef*>(row.data()), static_cast<uLong>(row.size()));
  packed.resize(size);
  chunk("IDAT", packed);
  chunk("IEND", "");
  return png;
}

TEST(DecodeLimitTest, DecodesRunningAtOnceShareOneBudget) {
  // Each picture takes 100 MB while it is decoded; all eight at once would hold 800 MB.
  const std::string png = short_grey_png(10000, 10000);
  DecodeBudget& budget = DecodeBudget::process();
  // The process-wide budget also serves other tests in this program, so the mark is reset to
  // measure these threads alone.
  budget.reset_high_water();
  std::atomic<int> unreadable{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      auto decoded =
          decode_bytes(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
      if (!decoded && decoded.error().kind() == AppError::Kind::kUnreadableImage) ++unreadable;
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(unreadable.load(), 8);
  // Refusal for size gives the same error kind as missing data. A mark of at least one picture's
  // 100,000,000 bytes shows that memory was really taken before a decode failed.
  EXPECT_GE(budget.high_water(), uint64_t{10000} * 10000);
  EXPECT_LE(budget.high_water(), kDecodeMemoryLimit);

  // Every share was given back: a decode of the whole budget still gets it.
  DecodeBudget small(100);
  auto all = small.take(100);
  ASSERT_TRUE(all);
  // The first 100 are still held here, yet a request above the whole budget must return at once:
  // no release could ever satisfy it.
  EXPECT_FALSE(small.take(101));
  *all = {};
  EXPECT_TRUE(small.take(100));
  EXPECT_EQ(small.high_water(), 100u);
}

// Decodes against the caller's budget instead of the shared one. The budget goes in by pointer, so
// callers declare it before the pictures that hold shares of it.
Result<Decoded> decode_png_in(DecodeBudget& budget, const std::string& png) {
  DecodeOptions options;
  options.budget = &budget;
  return decode_bytes(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()), options);
}

TEST(DecodeLimitTest, APictureHoldsItsShareForAsLongAsItLives) {
  const uint8_t grey[] = {90};
  const std::string png = test::solid_png(100, 100, grey);
  DecodeBudget budget(100'000);
  std::optional<Image> copy;
  {
    auto decoded = decode_png_in(budget, png);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(budget.in_use(), 100u * 100);
    Image picture = std::move(decoded->image);
    EXPECT_EQ(budget.in_use(), 100u * 100);
    // A conversion of the picture, like a copy, keeps the share while the original goes.
    Image rgb = to_rgb(std::move(picture));
    copy = rgb;
    // The resized picture is new and carries no share. The count stays at the 10,000 bytes taken
    // for the grey decode, although rgb now has three channels.
    Image small = resize_area(rgb, {10, 10});
    EXPECT_EQ(small.share, nullptr);
    EXPECT_EQ(budget.in_use(), 100u * 100);
  }
  EXPECT_EQ(budget.in_use(), 100u * 100);
  copy.reset();
  EXPECT_EQ(budget.in_use(), 0u);

  // A failed decode gives back everything it took.
  EXPECT_FALSE(decode_png_in(budget, short_grey_png(100, 100)));
  EXPECT_EQ(budget.in_use(), 0u);
  // The failed decode began after the first share was back, so the two never add up and the mark
  // stays at one picture.
  EXPECT_EQ(budget.high_water(), 100u * 100);
}

TEST(DecodeLimitTest, ASecondDecodeWaitsWhileTheFirstPictureLives) {
  const uint8_t grey[] = {90};
  const std::string png = test::solid_png(100, 100, grey);
  // One picture takes 10,000 bytes, so 15,000 has room for one but not for two.
  DecodeBudget budget(15'000);
  auto first = decode_png_in(budget, png);
  ASSERT_TRUE(first);
  std::atomic<bool> done{false};
  std::optional<Result<Decoded>> second;
  std::thread other([&] {
    second = decode_png_in(budget, png);
    done = true;
  });
  // Also stops when the thread finishes early, so a decode that wrongly doesn't wait is reported
  // by the next check and not by a timeout.
  ASSERT_TRUE(test::poll_until([&] { return done || budget.waiting() == 1; }));
  EXPECT_FALSE(done);
  first->image = {};  // the first picture goes
  other.join();
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(budget.in_use(), 100u * 100);
  // More than the whole budget is refused at once, even while nothing else is held.
  second.reset();
  EXPECT_FALSE(decode_png_in(budget, test::solid_png(200, 100, grey)));
}

TEST(DecodeFailureTest, LibpngWritesNothingToStandardError) {
  for (bool warns : {false, true}) {
    SCOPED_TRACE(warns ? "warning" : "error");
    // One row of data completes a picture of height 1, so the bad text checksum leads to a warning
    // and a success; with 64 rows the missing data leads to an error.
    const std::string png = short_grey_png(64, warns ? 1 : 64, warns);
    test::StderrCapture capture;
    auto decoded =
        decode_bytes(std::span(reinterpret_cast<const uint8_t*>(png.data()), png.size()));
    EXPECT_EQ(capture.text(), "");
    EXPECT_EQ(decoded.has_value(), warns);
  }
}

TEST(DecodeScaleTest, JpegShrinksOnlyAsFarAsTheCallerAllows) {
  test::TempDir dir;
  make_pictures(dir.path(), {{"jpeg", {"-size", "800x600", "gradient:red-blue"}, "JPEG"},
                             {"pjpeg", {"-size", "800x600", "gradient:red-blue"}, "PJPEG"},
                             {"png", {"-size", "800x600", "xc:red"}, "PNG24"}});
  // The result is the smallest eighth with both sides large enough. For {101, 75}, 1/8 gives 100 ×
  // 75, one column short, so 2/8 gives 200 × 150; for {401, 1}, 4/8 gives 400 and 5/8 gives 500. A
  // wish above the stored size ends at full size, never enlarged.
  struct Case {
    Size least, expected;
  } cases[] = {
      {{100, 75}, {100, 75}},   // 1/8
      {{101, 75}, {200, 150}},  // 2/8
      {{300, 10}, {300, 225}},  // 3/8
      {{401, 1}, {500, 375}},   // 5/8
      {{701, 1}, {800, 600}},   // full size
      {{2000, 2000}, {800, 600}},
  };
  // Progressive files keep full-size coefficients at every scale: their decoder gets that memory.
  for (const char* name : {"jpeg", "pjpeg"}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << name << " " << c.least.width << "x" << c.least.height);
      Size seen;
      auto decoded = decode_file(dir.path() / name, {.least_size = [&](Size stored) {
                                   seen = stored;
                                   return c.least;
                                 }});
      ASSERT_TRUE(decoded);
      EXPECT_EQ(seen, (Size{800, 600}));
      EXPECT_EQ(decoded->image.size(), c.expected);
      EXPECT_EQ(decoded->stored, (Size{800, 600}));
    }
  }
  // Other formats always decode at full size.
  auto decoded = decode_file(dir.path() / "png", {.least_size = [](Size) { return Size{1, 1}; }});
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->image.size(), (Size{800, 600}));
}

TEST(SniffTest, SignaturesDecideTheFormat) {
  using namespace std::string_view_literals;
  // The sv suffix keeps the length of the literal, zero bytes included; through a plain char
  // pointer, "II*\0" would end after three bytes and lose part of its signature.
  struct Case {
    std::string_view bytes;
    std::optional<ImageFormat> format;
  } cases[] = {
      {"\xFF\xD8\xFF\xE0"sv, ImageFormat::kJpeg},
      {"\x89PNG\r\n\x1A\n"sv, ImageFormat::kPng},
      {"GIF87a"sv, ImageFormat::kGif},
      {"GIF89a"sv, ImageFormat::kGif},
      {"BM"sv, ImageFormat::kBmp},
      {"II*\0"sv, ImageFormat::kTiff},
      {"MM\0*"sv, ImageFormat::kTiff},
      {"II+\0"sv, ImageFormat::kTiff},
      {"RIFF\0\0\0\0WEBP"sv, ImageFormat::kWebp},
      {"RIFF\0\0\0\0WAVE"sv, std::nullopt},
      {"\xFF\xD8"sv, std::nullopt},
      {""sv, std::nullopt},
  };
  for (const auto& c : cases) {
    auto bytes = std::span(reinterpret_cast<const uint8_t*>(c.bytes.data()), c.bytes.size());
    EXPECT_EQ(sniff_format(bytes), c.format);
  }
}

}  // namespace
}  // namespace lumetra::imaging
