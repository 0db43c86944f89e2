// The file-name rules of the folder scan, the watcher and the scan kinds, from one table of
// extensions: which names have an extension, which extensions make a file indexable, and which
// name a kind of file that is known and not indexed. Pure functions on the path text; they touch
// no file.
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

// What a file name's extension (lower-cased, ASCII letters only) says about the file.
enum class NameSupport : uint8_t {
  kNoExtension,  // no extension (see name_extension): nothing is said
  kIndexed,      // an extension of an indexed kind (kind_from_extension gives it)
  kUnsupported,  // a known kind of file that is not indexed (HEIC and camera raw pictures,
                 // office documents, text, audio); the scan records it as skipped "unsupported"
  kUnknown,      // any other extension: the scan leaves the file out without a record
};

// The support of the file named `name` (one path component, taken as is).
NameSupport support_of_name(std::string_view name);

// Whether the scan records the file at `path` as skipped "unsupported": its last component has
// an extension of NameSupport::kUnsupported.
bool is_unsupported_extension(const std::filesystem::path& path);

// The kind of the file at `path` by its lower-cased extension (jpg, jpeg, png, gif, bmp, tif,
// tiff, webp; pdf; mp4, mov, m4v, mkv, avi, wmv, 3gp, mts, webm), or nothing for every other
// extension and for a name without one.
std::optional<FileKind> kind_from_extension(const std::filesystem::path& path);

}  // namespace lumetra::index::scan
