// The manifest that makes a zip archive a Lumetra backup, and where the entries of a backup are
// unpacked to. The manifest is read from an archive nobody vouches for: every value is checked
// for its type, and an entry name reaches at most one file directly inside the staging folder's
// two picture folders, or its database.
//
// Thread contract: plain values and functions; an ArchiveReader is used by one thread at a time.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/archive.h"
#include "base/result.h"
#include "settings/settings.h"

namespace lumetra::backup {

inline constexpr const char* kManifestEntry = "manifest.json";
inline constexpr const char* kDatabaseEntry = "lumetra.db";
inline constexpr uint32_t kArchiveFormat = 1;
inline constexpr const char* kAppVersion = "0.3.1";
// A manifest longer than this is not one of ours.
inline constexpr size_t kManifestLimit = 1'048'576;

struct Manifest {
  uint32_t format = kArchiveFormat;
  std::string app_version = kAppVersion;
  int64_t schema = 0;
  int64_t created_at = 0;  // milliseconds since the Unix epoch
  uint64_t files = 0;      // indexed files in the archived database
  std::vector<settings::LibraryFolder> folders;

  bool operator==(const Manifest&) const = default;

  // Two-space indentation, keys in the order above. Errors: AppError::Settings when a folder
  // path is not UTF-8.
  Result<std::string> to_pretty_json() const;
};

// Reads and checks "manifest.json". Errors: AppError::NotABackup (no such entry, not stored
// plainly, not the expected JSON, longer than 1 MiB); AppError::BackupDamaged (its bytes fail their
// CRC-32 or are not UTF-8); AppError::BackupTooNew (a format other than 0 or 1, or a newer schema
// than this build's); the file system's AppError::Io while reading.
Result<Manifest> read_manifest(ArchiveReader& archive);

// Parses manifest text (the JSON checks of read_manifest, without the version check).
// Errors: AppError::NotABackup.
Result<Manifest> parse_manifest(std::string_view text);

// Holds the manifest's folders to what adding a folder allows, writing each path in its normal
// form (no ".", "..", doubled or trailing separator), as adding stores a folder's canonical path:
// an id that is not empty, a path that is absolute and not the root, no NUL in either, a path
// that is neither `data_root` nor inside it, and no id or normal path given twice. Nested folders
// stay allowed, as the library allows them. Errors: AppError::BackupDamaged.
Result<void> normalise_folders(std::vector<settings::LibraryFolder>& folders,
                               const std::filesystem::path& data_root);

// The file an entry is unpacked to inside `staging`, or none for every other name (the manifest
// itself, sub-folders, names that climb out, names holding ':', '\\' or a NUL).
std::optional<std::filesystem::path> entry_target(std::string_view name,
                                                  const std::filesystem::path& staging);

}  // namespace lumetra::backup
