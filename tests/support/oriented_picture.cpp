// Writes a copy of a JPEG, PNG or simple WebP file carrying an Exif orientation, for the window
// tests' libraries (oriented_pictures.h does the splicing). Usage: oriented_picture IN VALUE OUT
// [--second] (VALUE 1 to 8; with --second, a JPEG's tag is in a second Exif block, after one
// without it). Exits 1, with the reason on stderr, for a file it cannot read or turn.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>

#include "base/file_util.h"
#include "imaging/decode.h"
#include "tests/support/oriented_pictures.h"

namespace {

int refuse(const std::string& why) {
  std::fprintf(stderr, "oriented_picture: %s\n", why.c_str());
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace lumetra;
  const bool second = argc == 5 && std::string(argv[4]) == "--second";
  if (argc != 4 && !second) return refuse("usage: oriented_picture IN VALUE OUT [--second]");
  const int value = std::atoi(argv[2]);
  if (value < 1 || value > 8) return refuse("the orientation must be 1 to 8");
  auto bytes = read_file(argv[1]);
  if (!bytes) return refuse(bytes.error().message());
  const std::span<const uint8_t> data(reinterpret_cast<const uint8_t*>(bytes->data()),
                                      bytes->size());
  const auto tag = static_cast<uint16_t>(value);
  std::string out;
  switch (imaging::sniff_format(data).value_or(imaging::ImageFormat::kGif)) {
    case imaging::ImageFormat::kJpeg:
      out = test::with_jpeg_orientation(*bytes, tag);
      if (second) out = test::with_jpeg_exif_without_orientation(out);
      break;
    case imaging::ImageFormat::kPng:
      out = test::with_png_orientation(*bytes, tag);
      break;
    case imaging::ImageFormat::kWebp: {
      auto decoded = imaging::decode_bytes(data);
      if (!decoded) return refuse(decoded.error().message());
      out = test::with_webp_orientation(*bytes, decoded->stored.width, decoded->stored.height, tag);
      break;
    }
    default:
      return refuse("not a JPEG, PNG or WebP file");
  }
  const std::string target = argv[3];
  if (auto written = write_file_atomically(target, target + ".part", out); !written) {
    return refuse(written.error().message());
  }
  return 0;
}
