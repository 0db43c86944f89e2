/*
 * Writes a backup's manifest as JSON and, on the way back, decides whether an archive's manifest
 * is acceptable. read_manifest collects the entry in chunks, has parse_manifest check the shape
 * and integer ranges, and only then compares versions. Ids and paths of the folders it returns
 * still have to go through normalise_folders, which needs the data root. entry_target turns an
 * archive entry's name into the staging path it belongs at, or nothing. No state is kept between
 * calls.
 */
#include "backup/manifest.h"

#include <limits>
#include <set>
#include <utility>

#include "base/file_util.h"
#include "base/utf8.h"
#include "library/db_schema.h"
#include "settings/data_layout.h"

namespace lumetra::backup {
namespace {

namespace fs = std::filesystem;
using settings::Json;

AppError not_a_backup() { return AppError(AppError::Kind::kNotABackup); }

// The value of `key` when it is an integer within [lo, hi].
template <typename T>
std::optional<T> integer(const Json& object, const char* key) {
  auto it = object.find(key);
  if (it == object.end()) return std::nullopt;
  // Unsigned is tested first because is_number_integer() is true for it too, and a value above the
  // int64_t range would wrap there. For uint32_t, 4294967296 stops here and -1 fails the minimum
  // check below; 1.0 is a float and gives nullopt.
  if (it->is_number_unsigned()) {
    const auto v = it->get<uint64_t>();
    if (v > static_cast<uint64_t>(std::numeric_limits<T>::max())) return std::nullopt;
    return static_cast<T>(v);
  }
  if (it->is_number_integer()) {
    const auto v = it->get<int64_t>();
    if (v < static_cast<int64_t>(std::numeric_limits<T>::min())) return std::nullopt;
    if (v >= 0 && static_cast<uint64_t>(v) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
      return std::nullopt;
    return static_cast<T>(v);
  }
  return std::nullopt;
}

// The file-name part of an entry below one of the picture folders: one plain component.
bool plain_name(std::string_view name) {
  // The explicit length 4 keeps the NUL in the set; built from the bare literal, the view would
  // end before it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/:\\\0", 4)) == std::string_view::npos;
}

}  // namespace

Result<std::string> Manifest::to_pretty_json() const {
  Json j = Json::object();
  j["format"] = format;
  j["appVersion"] = app_version;
  j["schema"] = schema;
  j["createdAt"] = created_at;
  j["files"] = files;
  j["folders"] = settings::write_list_pretty(folders);
  try {
    // dump() throws on a string that is not valid UTF-8, so the exception is turned into a failed
    // Result here.
    return j.dump(2);
  } catch (const Json::exception&) {
    return fail(AppError::settings(std::string("a folder path is not UTF-8")));
  }
}

Result<Manifest> parse_manifest(std::string_view text) {
  Json j = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (j.is_discarded() || !j.is_object()) return fail(not_a_backup());
  Manifest m;
  std::optional<uint32_t> format = integer<uint32_t>(j, "format");
  std::optional<int64_t> schema = integer<int64_t>(j, "schema");
  std::optional<int64_t> created = integer<int64_t>(j, "createdAt");
  std::optional<uint64_t> files = integer<uint64_t>(j, "files");
  auto version = j.find("appVersion");
  auto folders = j.find("folders");
  if (!format || !schema || !created || !files || version == j.end() || !version->is_string() ||
      folders == j.end() || !folders->is_array()) {
    return fail(not_a_backup());
  }
  m.format = *format;
  m.schema = *schema;
  m.created_at = *created;
  m.files = *files;
  m.app_version = version->get<std::string>();
  for (const Json& item : *folders) {
    Reasoned<settings::LibraryFolder> folder = settings::LibraryFolder::deserialize(item);
    if (!folder) return fail(not_a_backup());
    m.folders.push_back(std::move(*folder));
  }
  return m;
}

Result<Manifest> read_manifest(ArchiveReader& archive) {
  std::optional<size_t> index = archive.find(kManifestEntry);
  if (!index) return fail(not_a_backup());
  Result<EntryReader> entry = archive.open_entry(*index);
  if (!entry) return fail(not_a_backup());
  std::string text;
  std::vector<uint8_t> chunk(64 * 1024);
  while (text.size() < kManifestLimit) {
    // Shrinks the last read so that text ends at kManifestLimit at most; anything beyond it is
    // never read.
    const size_t want = std::min(chunk.size(), kManifestLimit - text.size());
    const size_t n = LM_TRY(entry->read(std::span(chunk.data(), want)));
    if (n == 0) break;
    text.append(reinterpret_cast<const char*>(chunk.data()), n);
  }
  // Comes before parsing, which would reject the bad bytes as kNotABackup instead of
  // kBackupDamaged.
  if (utf8_lossy(text) != text) return fail(AppError(AppError::Kind::kBackupDamaged));
  Manifest m = LM_TRY(parse_manifest(text));
  if (m.schema > index::db::kSchemaVersion || m.format > kArchiveFormat) {
    return fail(AppError(AppError::Kind::kBackupTooNew));
  }
  return m;
}

// Rewrites folders in place as it goes, so after a failure the earlier ones are already changed.
Result<void> normalise_folders(std::vector<settings::LibraryFolder>& folders,
                               const fs::path& data_root) {
  const fs::path data = data_root.lexically_normal();
  std::set<std::string> ids;
  std::set<std::string> paths;
  for (settings::LibraryFolder& folder : folders) {
    if (folder.id.empty() || folder.id.find('\0') != std::string::npos ||
        folder.path.native().find('\0') != std::string::npos || !folder.path.is_absolute()) {
      return fail(damaged());
    }
    // Purely lexical: the disk is not consulted and symlinks are not resolved.
    fs::path path = folder.path.lexically_normal();
    if (!path.has_filename()) path = path.parent_path();  // "/a/b/" is "/a/b"; "/" stays
    // Duplicates are judged on the normalised form: "/a/b" and "/a/./b/" both become "/a/b", so
    // the second insert fails.
    if (!path.has_relative_path() || path_starts_with(path, data) ||
        !ids.insert(folder.id).second || !paths.insert(path.native()).second) {
      return fail(damaged());
    }
    folder.path = std::move(path);
  }
  return {};
}

std::optional<fs::path> entry_target(std::string_view name, const fs::path& staging) {
  if (name == kDatabaseEntry) return staging / kDatabaseEntry;
  const std::string thumbs = std::string(data_layout::kThumbsDir) + "/";
  if (!name.starts_with(thumbs)) return std::nullopt;
  std::string_view rest = name.substr(thumbs.size());
  fs::path folder = staging / data_layout::kThumbsDir;
  const std::string faces = std::string(data_layout::kFaceCropsDir) + "/";
  if (rest.starts_with(faces)) {
    rest.remove_prefix(faces.size());
    folder /= data_layout::kFaceCropsDir;
  }
  // Checked after both prefixes are gone, so a further slash, as in "x/y.jpg", or an empty rest
  // gives nullopt.
  if (!plain_name(rest)) return std::nullopt;
  return folder / std::string(rest);
}

}  // namespace lumetra::backup
