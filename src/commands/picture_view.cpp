#include "commands/picture_view.h"

#include "imaging/picture_view.h"
#include "settings/data_layout.h"

namespace lumetra::commands {

Result<std::optional<RegularFile>> open_picture_view(const index::SearchIndex& index,
                                                     const std::filesystem::path& picture) {
  return index.with_index_dir(
      [&](const std::filesystem::path& dir) -> Result<std::optional<RegularFile>> {
        imaging::PictureView view =
            LM_TRY(imaging::open_picture_view(picture, dir / data_layout::kViewsDir));
        if (!view.converted) return std::nullopt;
        return std::move(view.file);
      });
}

}  // namespace lumetra::commands
