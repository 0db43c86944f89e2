// The file-name rules of the folder scan: which names have an extension and which extensions
// make a file indexable. Pure functions on the path text; they touch no file.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "extract/file_kind.h"

namespace lumetra::index::scan {

// The text after the last point of `name`, or nothing when the name has no extension: no point
// after its first character (".DS_Store", "Holiday"), or the name "..". "a." has the empty
// extension.
std::optional<std::string_view> name_extension(std::string_view name);

// The kind of the file at `path` by its lower-cased extension (jpg, jpeg, png, gif, bmp, tif,
// tiff, webp; pdf; mp4, mov, m4v, mkv, avi, wmv, 3gp, mts, webm), or nothing for every other
// extension and for a name without one.
std::optional<FileKind> kind_from_extension(const std::filesystem::path& path);

}  // namespace lumetra::index::scan
