#include "ocr/camera_photo.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <string>

#include "base/file_util.h"

namespace lumetra::ocr {
namespace {

constexpr std::string_view kExifMarker("Exif\0\0", 6);
constexpr uint16_t kMakeTag = 271;
constexpr uint16_t kModelTag = 272;

class TiffReader {
 public:
  TiffReader(std::string_view bytes, bool big_endian) : bytes_(bytes), big_endian_(big_endian) {}

  // The caller has checked that the bytes exist.
  uint32_t u16(size_t at) const { return read(at, 2); }
  uint32_t u32(size_t at) const { return read(at, 4); }

 private:
  uint32_t read(size_t at, size_t n) const {
    uint32_t v = 0;
    for (size_t i = 0; i < n; ++i) {
      uint32_t b = static_cast<unsigned char>(bytes_[at + (big_endian_ ? i : n - 1 - i)]);
      v = (v << 8) | b;
    }
    return v;
  }

  std::string_view bytes_;
  bool big_endian_;
};

}  // namespace

bool is_camera_photo_start(std::string_view start) {
  std::string_view window = start.substr(0, kCameraTestWindow);
  if (window.size() < 2 || window[0] != '\xFF' || window[1] != '\xD8') return false;
  size_t marker = window.find(kExifMarker);
  if (marker == std::string_view::npos) return false;
  std::string_view tiff = window.substr(marker + kExifMarker.size());
  const uint64_t r = tiff.size();
  if (r < 2) return false;
  bool big_endian;
  if (tiff.substr(0, 2) == "MM") {
    big_endian = true;
  } else if (tiff.substr(0, 2) == "II") {
    big_endian = false;
  } else {
    return false;
  }
  if (r < 8) return false;
  TiffReader reader(tiff, big_endian);
  const uint64_t offset = reader.u32(4);
  if (r < offset + 2) return false;
  const uint32_t count = reader.u16(offset);
  for (uint64_t k = 0; k < count; ++k) {
    const uint64_t tag_at = offset + 2 + 12 * k;
    if (r < tag_at + 2) break;  // this entry and every later one lie beyond the window
    const uint32_t tag = reader.u16(tag_at);
    if (tag == kMakeTag || tag == kModelTag) return true;
  }
  return false;
}

bool is_camera_photo(const std::filesystem::path& path) {
  auto opened = open_regular_file(path);
  if (!opened) return false;
  const UniqueFd& fd = opened->fd;
  std::string window(kCameraTestWindow, '\0');
  size_t got = 0;
  while (got < window.size()) {
    ssize_t n = ::read(fd.get(), window.data() + got, window.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  window.resize(got);
  return is_camera_photo_start(window);
}

}  // namespace lumetra::ocr
