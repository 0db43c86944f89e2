/*
 * Runs the imaging layer's view maker inside the search index's folder callback and passes its
 * result back unchanged.
 */
#include "commands/picture_view.h"

#include "imaging/picture_view.h"
#include "settings/data_layout.h"

namespace lumetra::commands {

Result<std::optional<RegularFile>> open_picture_view(const index::SearchIndex& index,
                                                     const std::filesystem::path& picture,
                                                     const RegularFile& file) {
  return index.with_index_dir([&](const std::filesystem::path& dir) {
    // Build the path from `dir` in here: once the callback returns, a move may change the folder.
    return imaging::open_picture_view(picture, file, dir / data_layout::kViewsDir);
  });
}

}  // namespace lumetra::commands
