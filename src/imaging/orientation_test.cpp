/*
 * Checks that pictures come out upright, from the tag's bytes to the decoded pixels. The main test
 * builds small pictures with a red top-left and a green top-right corner, wraps them in each
 * container with each tag value and byte order, and looks for those corners after decoding. The
 * tables kFormats and kSeen drive it, and kSeen also serves the rectangle test. The other tests
 * feed damaged TIFF blocks to the parser, move the Exif block about inside JPEG and PNG files, and
 * check that reduced decoding and the memory limit take the turn into account.
 */
#include "imaging/orientation.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <webp/encode.h>

#include "imaging/decode.h"
#include "imaging/jpeg_writer.h"
#include "tests/support/oriented_pictures.h"
#include "tests/support/temp_dir.h"

namespace lumetra::imaging {
namespace orientation_test {

namespace fs = std::filesystem;

// The span only borrows the string's bytes, so the string must outlive every use of it.
std::span<const uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

// Even at quality 100 a JPEG shifts colours a little, which is why shows_at allows a margin.
std::string jpeg_of(const Image& image) {
  const std::vector<uint8_t> bytes = encode_jpeg(image, 100).value();
  return {bytes.begin(), bytes.end()};
}

std::string webp_of(const Image& image) {
  uint8_t* out = nullptr;
  const size_t size = WebPEncodeLosslessRGB(image.pixels.data(), static_cast<int>(image.width),
                                            static_cast<int>(image.height),
                                            static_cast<int>(image.row_bytes()), &out);
  // The encoder allocates `out`, so the bytes are copied into the string before WebPFree releases
  // them.
  std::string bytes(reinterpret_cast<const char*>(out), size);
  WebPFree(out);
  return bytes;
}

enum Corner { kTopLeft, kTopRight, kBottomLeft, kBottomRight };

// The corner of `image` whose pixel is nearest `colour` (a JPEG's colours are only near).
bool shows_at(const Image& image, Corner corner, const uint8_t* colour) {
  const uint32_t x = corner == kTopRight || corner == kBottomRight ? image.width - 1 : 0;
  const uint32_t y = corner == kBottomLeft || corner == kBottomRight ? image.height - 1 : 0;
  const uint8_t* p = &image.pixels[(size_t{y} * image.width + x) * image.channels()];
  for (size_t c = 0; c < 3; ++c) {
    // The margin holds for each channel by itself: against 255, a value of 215 passes and 214
    // fails. Only the first three channels are compared, so the picture must have at least three.
    if (std::abs(int{p[c]} - int{colour[c]}) > 40) return false;
  }
  return true;
}

struct Format {
  const char* name;
  // A plain function pointer, so the lambdas in kFormats cannot capture anything and must build
  // their picture anew on each call.
  std::string (*make)(uint16_t orientation, bool big_endian);
};

const Format kFormats[] = {
    {"JPEG",
     [](uint16_t o, bool be) {
       return test::with_jpeg_orientation(jpeg_of(test::quadrants_picture()), o, be);
     }},
    {"TIFF",
     [](uint16_t o, bool be) { return test::oriented_tiff(test::quadrants_picture(), o, be); }},
    {"PNG",
     [](uint16_t o, bool be) {
       const Image q = test::quadrants_picture();
       return test::with_png_orientation(test::rgb_png(q.width, q.height, q.pixels), o, be);
     }},
    {"WebP",
     [](uint16_t o, bool be) {
       // The 8 and 4 repeat the default picture's width and height, which kSeen relies on too; all
       // three must change together.
       return test::with_webp_orientation(webp_of(test::quadrants_picture()), 8, 4, o, be);
     }},
    {"WebP, Exif lead",
     [](uint16_t o, bool be) {
       // Covers a chunk that starts with the lead of a JPEG segment, which webp_orientation steps
       // over before reading the TIFF header.
       return test::with_webp_orientation(webp_of(test::quadrants_picture()), 8, 4, o, be, true);
     }},
};

// Where the stored picture's top-left (red) and top-right (green) corners are seen, as the Exif
// values define: each names the sides that the stored first row and first column are seen on.
struct Seen {
  uint16_t orientation;
  // The size once upright: 8 × 4 as stored for values 1 to 4, swapped to 4 × 8 for 5 to 8.
  Size size;
  Corner red;
  Corner green;
};
// Two corners are needed to tell the values apart: red is at the top right for both 2 and 6, but
// green is then at the top left or the bottom right.
const Seen kSeen[] = {
    {1, {8, 4}, kTopLeft, kTopRight},       {2, {8, 4}, kTopRight, kTopLeft},
    {3, {8, 4}, kBottomRight, kBottomLeft}, {4, {8, 4}, kBottomLeft, kBottomRight},
    {5, {4, 8}, kTopLeft, kBottomLeft},     {6, {4, 8}, kTopRight, kBottomRight},
    {7, {4, 8}, kBottomRight, kTopRight},   {8, {4, 8}, kBottomLeft, kTopLeft},
};

TEST(OrientationTest, EveryFormatDecodesUprightForEveryValue) {
  test::TempDir dir;
  for (const Format& format : kFormats) {
    for (const bool big_endian : {false, true}) {
      for (const Seen& seen : kSeen) {
        // Names the format, byte order and value, since a failure inside three nested loops would
        // otherwise not say which picture it was.
        const std::string what = std::string(format.name) + (big_endian ? " MM " : " II ") +
                                 std::to_string(seen.orientation);
        const std::string bytes = format.make(seen.orientation, big_endian);
        Result<Decoded> decoded = decode_bytes(as_bytes(bytes));
        // Stops the test here on failure, because the checks below dereference the result.
        ASSERT_TRUE(decoded) << what;
        EXPECT_EQ(decoded->image.size(), seen.size) << what;
        // `stored` is expected in the upright frame as well, so for values 5 to 8 it has the
        // swapped sides.
        EXPECT_EQ(decoded->stored, seen.size) << what;
        EXPECT_EQ(decoded->orientation, static_cast<Orientation>(seen.orientation)) << what;
        EXPECT_TRUE(shows_at(decoded->image, seen.red, test::kRed)) << what << ": red";
        EXPECT_TRUE(shows_at(decoded->image, seen.green, test::kGreen)) << what << ": green";

        const fs::path file = dir.path() / "picture";
        // The temporary stream closes at the end of this statement, so the bytes are on file
        // before read_orientation opens it. Each round overwrites the same file.
        std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
        // The search that skips decoding must agree with the value the decoder applied.
        EXPECT_EQ(read_orientation(file).value(), static_cast<Orientation>(seen.orientation))
            << what;
      }
    }
  }
}

// The stored first row and first column land where the picture's own pixels do.
TEST(OrientationTest, RectanglesLandWhereTheirPixelsDo) {
  const Image stored = test::quadrants_picture(8, 4);
  const FractionRect red{0, 0, 0.5, 0.5};  // the stored red quadrant
  for (const Seen& seen : kSeen) {
    const auto orientation = static_cast<Orientation>(seen.orientation);
    // turn_upright works in place, so each value starts from a fresh copy.
    Image upright = stored;
    turn_upright(upright, orientation);
    // For value 6 this is {0.5, 0, 0.5, 0.5}, and on the 4 × 8 upright picture the pixel sampled
    // below is x = 0.75 × 4 = 3, y = 0.25 × 8 = 2.
    const FractionRect r = upright_rect(red, orientation);
    EXPECT_DOUBLE_EQ(r.w, 0.5) << seen.orientation;
    EXPECT_DOUBLE_EQ(r.h, 0.5) << seen.orientation;
    // The pixel at the middle of the rectangle is red.
    const auto x = static_cast<uint32_t>((r.x + r.w / 2) * upright.width);
    const auto y = static_cast<uint32_t>((r.y + r.h / 2) * upright.height);
    const uint8_t* p = &upright.pixels[(size_t{y} * upright.width + x) * 3];
    // The comparison can be exact here, as the pixels are only moved and never pass through a
    // lossy encoder.
    EXPECT_EQ(std::vector<uint8_t>(p, p + 3), std::vector<uint8_t>(test::kRed, test::kRed + 3))
        << seen.orientation;
  }
}

TEST(OrientationTest, DamagedOrHostileTagsMeanUpright) {
  // Little-endian, to match the "II" header; `v` must fit in 16 bits.
  const auto u16 = [](uint32_t v) { return std::string{char(v & 0xFF), char(v >> 8)}; };
  const auto u32 = [&](uint32_t v) { return u16(v & 0xFFFF) + u16(v >> 16); };
  // Builds a whole block of 26 bytes: an 8-byte header, a 2-byte entry count, one 12-byte entry
  // and a zero offset for the next directory.
  const auto one_entry = [&](uint32_t type, uint32_t count, uint32_t value) {
    return "II" + u16(42) + u32(8) + u16(1) + u16(0x0112) + u16(type) + u32(count) + u32(value) +
           u32(0);
  };
  const std::string good = test::orientation_exif(6);
  struct Case {
    const char* name;
    std::string tiff;
  };
  // The wrong-type and wrong-count cases keep the value 6, so a parser that ignored either field
  // would answer kRotated90 and fail. "Entry cut short" keeps 18 bytes: header, count and the
  // first 8 of the entry's 12, ending just before the value.
  const Case cases[] = {
      {"value 0", one_entry(3, 1, 0)},
      {"value 9", one_entry(3, 1, 9)},
      {"value 65535", one_entry(3, 1, 65535)},
      {"a LONG", one_entry(4, 1, 6)},
      {"two values", one_entry(3, 2, 6)},
      {"directory past the end", "II" + u16(42) + u32(0xFFFFFFF0) + good.substr(8)},
      {"65535 entries, none there", "II" + u16(42) + u32(8) + u16(65535)},
      {"entry cut short", good.substr(0, 18)},
      {"not TIFF", "XX" + good.substr(2)},
      {"wrong magic", "II" + u16(43) + good.substr(4)},
      {"empty", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(exif_orientation(as_bytes(c.tiff)), Orientation::kUpright) << c.name;
  }
  // The undamaged block must give its value; otherwise the cases above could pass because nothing
  // is ever read.
  EXPECT_EQ(exif_orientation(as_bytes(good)), Orientation::kRotated90);
  // A count past the end: the entries that are there are read.
  const std::string overcounted = "II" + u16(42) + u32(8) + u16(65535) + good.substr(10);
  // Only the entry count in bytes 8 and 9 was replaced, so the one real entry still starts at byte
  // 10.
  EXPECT_EQ(exif_orientation(as_bytes(overcounted)), Orientation::kRotated90);
}

// Containers: the Exif block is found wherever it may stand before the pixels, and only there.
TEST(OrientationTest, TheTagIsReadFromWhereEachContainerKeepsIt) {
  const Image q = test::quadrants_picture();
  const std::string jpeg = jpeg_of(q);
  // Tagging a bare SOI marker and dropping its two bytes leaves just the APP1 segment, ready to be
  // placed anywhere.
  const std::string exif_app1 =
      test::with_jpeg_orientation(std::string("\xFF\xD8", 2), 6).substr(2);
  // A segment's length counts its own two bytes but not the marker: 0x10 is 16, which with the
  // marker makes 18. The sizes are given explicitly because the literals contain zero bytes.
  const std::string jfif("\xFF\xE0\x00\x10JFIF\0\x01\x01\0\0\x01\0\x01\0\0", 18);
  // Shares the APP1 marker with Exif but not the name, so the search has to pass over it.
  const std::string xmp = std::string("\xFF\xE1\x00\x0Ehttp://ns\0\0\0", 16);
  // An APP1 segment of `lead` and `tiff`.
  const auto app1 = [](std::string_view lead, const std::string& tiff) {
    // Written high byte first, as JPEG requires even when the TIFF block inside is little-endian.
    // A 6-byte lead and a 26-byte block give 34, or 00 22.
    const size_t length = lead.size() + tiff.size() + 2;
    return std::string("\xFF\xE1", 2) + char(length >> 8) + char(length & 0xFF) +
           std::string(lead) + tiff;
  };
  const std::string lead("Exif\0\0", 6);
  // The same block with its one entry naming another tag (Make), or with a LONG Orientation.
  std::string no_tag = test::orientation_exif(6);
  // Bytes 10 and 11 hold the entry's tag, low byte first, so these two lines make it 0x010F.
  no_tag[10] = 0x0F;
  no_tag[11] = 0x01;
  std::string long_tag = test::orientation_exif(6);
  // Byte 12 is the low byte of the entry's type, where 3 is SHORT and 4 is LONG.
  long_tag[12] = 4;
  // The web view reads the Exif blocks before the picture data in turn, passing over those
  // without a one-SHORT Orientation; the first that has one decides, even when out of range.
  const auto then_6 = [&](const std::string& first) {
    // Places `first` straight after SOI and ahead of a valid block of 6, so the result shows
    // whether the search stopped at `first` or went on.
    return jpeg.substr(0, 2) + first + exif_app1 + jpeg.substr(2);
  };
  const std::string png = test::rgb_png(q.width, q.height, q.pixels);
  const std::string png_exif = test::with_png_orientation(png, 6);
  std::string png_bad_crc = png_exif;
  // The offset adds up the 8-byte signature, the 25-byte IHDR chunk, the 8 bytes of eXIf's length
  // and type, and its 26 bytes of data.
  png_bad_crc[8 + 25 + 8 + 26] ^= 1;  // the eXIf chunk's CRC
  // Without the closing EOI marker, so that a segment can follow the picture data before EOI is
  // put back.
  const std::string before_end = jpeg.substr(0, jpeg.size() - 2);
  struct Case {
    const char* name;
    std::string bytes;
    Orientation expected;
  };
  // In the last PNG case the 12 bytes cut off and put back are the IEND chunk, which leaves eXIf
  // between the pixels and the end.
  const Case cases[] = {
      {"JPEG: after JFIF and XMP", jpeg.substr(0, 2) + jfif + xmp + exif_app1 + jpeg.substr(2),
       Orientation::kRotated90},
      {"JPEG: fill bytes before the marker",
       jpeg.substr(0, 2) + "\xFF\xFF" + exif_app1 + jpeg.substr(2), Orientation::kRotated90},
      {"JPEG: after the picture data", before_end + exif_app1 + "\xFF\xD9", Orientation::kUpright},
      {"JPEG: after an Exif block without the tag", then_6(app1(lead, no_tag)),
       Orientation::kRotated90},
      {"JPEG: after an Exif block with a LONG tag", then_6(app1(lead, long_tag)),
       Orientation::kRotated90},
      {"JPEG: after an Exif block that is not TIFF", then_6(app1(lead, "XX*" + no_tag.substr(3))),
       Orientation::kRotated90},
      {"JPEG: after an Exif block of 1", then_6(app1(lead, test::orientation_exif(1))),
       Orientation::kUpright},
      {"JPEG: after an Exif block of 9", then_6(app1(lead, test::orientation_exif(9))),
       Orientation::kUpright},
      {"JPEG: another fill byte after \"Exif\\0\"",
       jpeg.substr(0, 2) + app1(std::string("Exif\0X", 6), test::orientation_exif(6)) +
           jpeg.substr(2),
       Orientation::kRotated90},
      {"PNG: eXIf with a bad CRC", png_bad_crc, Orientation::kUpright},
      {"PNG: eXIf after IDAT",
       png.substr(0, png.size() - 12) + test::png_chunk("eXIf", test::orientation_exif(6)) +
           png.substr(png.size() - 12),
       Orientation::kUpright},
  };
  for (const Case& c : cases) {
    Result<Decoded> decoded = decode_bytes(as_bytes(c.bytes));
    // Misplaced or damaged metadata must not stop the picture itself from decoding.
    ASSERT_TRUE(decoded) << c.name;
    EXPECT_EQ(decoded->orientation, c.expected) << c.name;
  }
}

TEST(OrientationTest, AReducedJpegIsScaledOnItsUprightSides) {
  // Stored 64 × 16, seen 16 × 64; the caller needs at least half the upright size.
  const std::string jpeg = test::with_jpeg_orientation(jpeg_of(test::quadrants_picture(64, 16)), 6);
  DecodeOptions options;
  std::vector<Size> asked;
  options.least_size = [&](Size full) {
    asked.push_back(full);
    return Size{full.width / 2, full.height / 2};
  };
  Result<Decoded> decoded = decode_bytes(as_bytes(jpeg), options);
  ASSERT_TRUE(decoded);
  // The callback must be asked exactly once, and with the upright size rather than the stored 64 ×
  // 16.
  EXPECT_EQ(asked, std::vector<Size>({{16, 64}}));
  EXPECT_EQ(decoded->image.size(), (Size{8, 32}));
  // Reducing the picture leaves the reported full size alone.
  EXPECT_EQ(decoded->stored, (Size{16, 64}));
  EXPECT_TRUE(shows_at(decoded->image, kTopRight, test::kRed));
}

// Turning the sides needs a second picture's memory, counted before the decode begins.
TEST(OrientationTest, ATurnThatSwapsTheSidesCountsItsCopy) {
  const Image q = test::quadrants_picture(256, 256);
  const std::string png = test::rgb_png(q.width, q.height, q.pixels);
  DecodeOptions options;
  // One picture takes 256 × 256 × 3 = 196608 bytes, so this limit of 294912 has room for one but
  // not for two.
  options.memory_limit = q.pixels.size() * 3 / 2;
  // Value 3 is turned in place and needs no second buffer, so it fits where value 6 does not.
  EXPECT_TRUE(decode_bytes(as_bytes(test::with_png_orientation(png, 3)), options));
  Result<Decoded> turned = decode_bytes(as_bytes(test::with_png_orientation(png, 6)), options);
  ASSERT_FALSE(turned);
  EXPECT_EQ(turned.error().kind(), AppError::Kind::kUnreadableImage);
  // Room for both buffers, plus 1 MiB for whatever else the decode counts.
  options.memory_limit = q.pixels.size() * 2 + (1 << 20);
  EXPECT_TRUE(decode_bytes(as_bytes(test::with_png_orientation(png, 6)), options));
}

}  // namespace orientation_test
}  // namespace lumetra::imaging
