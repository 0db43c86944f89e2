/*
 * Turns a source path into a stable file name and writes the scaled JPEG under it. The path is
 * reduced to its component bytes plus a tally, hashed to 64 bits and printed as hex. Changing any
 * of these steps changes the names, so thumbnails already on disk would no longer be found.
 */
#include "index/thumbnail.h"

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string_view>

#include "base/utf8.h"
#include "imaging/jpeg_writer.h"
#include "imaging/resample.h"

namespace lumetra::index {
namespace {

class SipHash13 {
 public:
  // Changes the state without resetting it, so each object can hash just one input.
  uint64_t hash(std::string_view bytes) {
    const size_t whole = bytes.size() / 8 * 8;
    for (size_t i = 0; i < whole; i += 8) absorb(load(bytes.data() + i, 8));
    // The last word holds the length's low byte on top and up to 7 leftover bytes below, so they
    // cannot overlap. For 21 bytes, two full words are absorbed, then 5 bytes with 21 in the top
    // byte.
    uint64_t last = uint64_t{bytes.size() & 0xFF} << 56;
    last |= load(bytes.data() + whole, bytes.size() - whole);
    absorb(last);
    v2_ ^= 0xFF;
    for (int i = 0; i < 3; ++i) round();
    return v0_ ^ v1_ ^ v2_ ^ v3_;
  }

 private:
  static uint64_t load(const char* p, size_t n) {
    uint64_t v = 0;
    // Low byte first on every platform; the unsigned cast keeps bytes above 0x7F from spreading
    // sign bits.
    for (size_t i = 0; i < n; ++i) v |= uint64_t{static_cast<uint8_t>(p[i])} << (8 * i);
    return v;
  }
  void absorb(uint64_t m) {
    v3_ ^= m;
    round();
    v0_ ^= m;
  }
  void round() {
    v0_ += v1_;
    v1_ = std::rotl(v1_, 13);
    v1_ ^= v0_;
    v0_ = std::rotl(v0_, 32);
    v2_ += v3_;
    v3_ = std::rotl(v3_, 16);
    v3_ ^= v2_;
    v0_ += v3_;
    v3_ = std::rotl(v3_, 21);
    v3_ ^= v0_;
    v2_ += v1_;
    v1_ = std::rotl(v1_, 17);
    v1_ ^= v2_;
    v2_ = std::rotl(v2_, 32);
  }

  // Both keys are 0, so the state starts as the constants alone.
  uint64_t v0_ = 0x736f6d6570736575;
  uint64_t v1_ = 0x646f72616e646f6d;
  uint64_t v2_ = 0x6c7967656e657261;
  uint64_t v3_ = 0x7465646279746573;
};

// The components' bytes back to back, then a length tally rotated after each component, so
// that different splits of the same bytes hash differently.
std::string hashed_bytes(std::string_view path) {
  std::string out;
  uint64_t bits = 0;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    // A leading "." is kept: "./a" and "a" differ, while "a/./b" equals "a/b".
    bool dot_after_slash = part == "." && start > 0;
    if (!part.empty() && !dot_after_slash) {
      out.append(part);
      // "/a/b" and "/ab" both append "ab", but their tallies end as 0x5000000000000000 and
      // 0x8000000000000000.
      bits = std::rotr(bits + part.size(), 2);
    }
    start = end + 1;
  }
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<char>(bits >> (8 * i)));
  return out;
}

}  // namespace

std::filesystem::path thumb_path(const std::filesystem::path& thumbs_dir,
                                 const std::filesystem::path& source) {
  uint64_t hash = SipHash13().hash(hashed_bytes(source.native()));
  char name[32];
  std::snprintf(name, sizeof name, "%016llx.jpg", static_cast<unsigned long long>(hash));
  return thumbs_dir / name;
}

imaging::Size thumbnail_size(imaging::Size size) {
  return imaging::fit_within(size, kThumbnailSide);
}

std::optional<std::string> write_thumbnail(const imaging::Image& picture,
                                           const std::filesystem::path& thumbs_dir,
                                           const std::filesystem::path& source) {
  if (picture.empty()) return std::nullopt;
  std::filesystem::path out = thumb_path(thumbs_dir, source);
  imaging::Image small =
      imaging::to_rgb(imaging::resize_area(picture, thumbnail_size(picture.size())));
  if (!imaging::write_jpeg(small, out)) return std::nullopt;
  // Only the returned text is converted; the file was written under the path's original bytes.
  return utf8_lossy(out.native());
}

}  // namespace lumetra::index
