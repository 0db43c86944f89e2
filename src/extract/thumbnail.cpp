/*
 * Scales a picture to the thumbnail size, encodes it to a temporary file and renames that over the
 * target. When encoding or renaming fails, the temporary file is removed and nothing is returned.
 */
#include "extract/thumbnail.h"

#include <system_error>

#include "base/utf8.h"
#include "imaging/jpeg_writer.h"
#include "imaging/resample.h"

namespace lumetra::index {

imaging::Size thumbnail_size(imaging::Size size) {
  return imaging::fit_within(size, kThumbnailSide);
}

std::optional<std::string> write_thumbnail(const imaging::Image& picture,
                                           const std::filesystem::path& target) {
  if (picture.empty()) return std::nullopt;
  imaging::Image small =
      imaging::to_rgb(imaging::resize_area(picture, thumbnail_size(picture.size())));
  // Beside the target, so the rename stays within one folder. The name is fixed per target, so two
  // simultaneous writers of one target would share it.
  const std::filesystem::path temp = target.native() + ".tmp";
  std::error_code ec;
  if (!imaging::write_jpeg(small, temp)) {
    std::filesystem::remove(temp, ec);
    return std::nullopt;
  }
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    return std::nullopt;
  }
  return path_utf8(target);
}

}  // namespace lumetra::index
