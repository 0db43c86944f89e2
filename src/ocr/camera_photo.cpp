/*
 * Decides from the first 64 KiB of a file whether it is a JPEG whose Exif block names a camera
 * make or model. The path version reads that window and leaves the decision to the version that
 * takes bytes; a file that cannot be opened or read counts as no camera photo.
 */
#include "ocr/camera_photo.h"

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>

#include "base/file_util.h"
#include "imaging/exif.h"

namespace lumetra::ocr {
namespace {

constexpr uint16_t kMakeTag = 271;
constexpr uint16_t kModelTag = 272;

}  // namespace

bool is_camera_photo_start(std::string_view start) {
  std::string_view window = start.substr(0, kCameraTestWindow);
  if (window.size() < 2 || window[0] != '\xFF' || window[1] != '\xD8') return false;
  size_t marker = window.find(imaging::kExifHeader);
  if (marker == std::string_view::npos) return false;
  // The directory parser gets the bytes from the TIFF header on, since TIFF offsets count from
  // there.
  std::string_view tiff = window.substr(marker + imaging::kExifHeader.size());
  const std::span bytes(reinterpret_cast<const uint8_t*>(tiff.data()), tiff.size());
  return imaging::ifd0_entry(bytes, kMakeTag) || imaging::ifd0_entry(bytes, kModelTag);
}

bool is_camera_photo(const std::filesystem::path& path) {
  auto opened = open_regular_file(path);
  if (!opened) return false;
  const UniqueFd& fd = opened->fd;
  std::string window(kCameraTestWindow, '\0');
  size_t got = 0;
  // read may return less than asked, so it is repeated until the window is full or the file ends.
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
