// open_picture_view: the full-size view the page's viewer draws for a picture the web view cannot
// draw as it is seen (imaging/picture_view.h), made in the library's views folder.
//
// Thread contract: any thread, any number at once. Holds the read side of "index dir lock"
// while it works, so that a restore or a move of the library waits for the view in the making.
#pragma once

#include <filesystem>
#include <optional>

#include "base/file_util.h"
#include "base/result.h"
#include "library/search_index.h"

namespace lumetra::commands {

// The JPEG view of the picture `file` was opened on at `picture`, open for reading, or nothing
// when the web view draws the file as it is; made from `file` alone (imaging::open_picture_view).
// Errors: imaging::open_picture_view's.
Result<std::optional<RegularFile>> open_picture_view(const index::SearchIndex& index,
                                                     const std::filesystem::path& picture,
                                                     const RegularFile& file);

}  // namespace lumetra::commands
