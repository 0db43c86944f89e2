#include "extract/thumbnail.h"

#include "base/utf8.h"
#include "imaging/jpeg_writer.h"
#include "imaging/resample.h"
#include "settings/data_layout.h"

namespace lumetra::index {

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
  return utf8_lossy(out.native());
}

}  // namespace lumetra::index
