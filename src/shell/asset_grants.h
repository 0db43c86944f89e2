// The folders the pages' asset protocol may read: the library's thumbnail and preview folders,
// granted by the set-up and kept until the program ends, and the user's library folders, which
// the folder commands replace as a whole. A grant names a folder and everything below it.
// resolve() decides which picture, if any, an asset address names; resolve_path() does the same
// for a percent-encoded path and either kind of file the pages show.
//
// Thread contract: every member may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>
#include <vector>

#include "base/file_util.h"
#include "base/named_mutex.h"
#include "base/result.h"

namespace lumetra::shell {

inline constexpr const char* kAssetScheme = "asset";

// What a granted file is served as: the pictures the pages draw, the videos they play.
enum class AssetKind : uint8_t { kPicture, kVideo };

// A file the pages may load, open for reading.
struct AssetFile {
  std::filesystem::path requested;  // as the address names it, decoded
  std::filesystem::path path;       // with every link resolved
  std::string_view mime;            // from the extension: "image/jpeg", "video/mp4", ...
  RegularFile file;
};

class AssetGrants {
 public:
  void grant(std::filesystem::path folder);
  // Makes `folders` the library folders, in place of those set before; grant()'s stay.
  void replace_library_folders(std::vector<std::filesystem::path> folders);
  // The folders granted now: grant()'s in the order of their grants, then the library folders.
  std::vector<std::filesystem::path> granted() const;

  // The file that `uri`, "asset://localhost/" + the percent-encoded absolute path (any query or
  // fragment ignored), names, opened. Only a regular file of a picture type (JPEG, PNG, GIF, BMP,
  // TIFF, WebP) whose real path lies, component by component, inside the real path of a granted
  // folder is given out, so neither "..", a link nor a sibling with a longer name leads out.
  // Errors: AppError::Shell with the reason of the refusal ("bad address", "not absolute",
  // "not granted", "not a picture", "not a file", "unreadable").
  Result<AssetFile> resolve(std::string_view uri) const;
  // The file that `encoded_path`, the percent-encoded absolute path, names, under the same rules
  // for a file of `kind`: a picture as above, or a video (MP4, MOV, M4V, MKV, AVI, WMV, 3GP, MTS,
  // WebM; refused with "not a video"). Errors: as resolve().
  Result<AssetFile> resolve_path(std::string_view encoded_path, AssetKind kind) const;

 private:
  mutable NamedMutex mutex_{"asset grants lock"};
  std::vector<std::filesystem::path> folders_ LM_GUARDED_BY(mutex_);
  std::vector<std::filesystem::path> library_folders_ LM_GUARDED_BY(mutex_);
};

}  // namespace lumetra::shell
