// SearchIndex::locate_file: where a library file is now, and why it is not there when it is not.
#include <system_error>

#include "library/file_record.h"
#include "library/search_index.h"

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUnnamedDrive = "its drive";

// Whether anything is at `path`, following symbolic links.
bool present(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::status(path, ec));
}

bool is_folder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::status(path, ec));
}

}  // namespace

Result<fs::path> SearchIndex::locate_file(const settings::SettingsStore& settings, int64_t id) {
  const std::vector<FileRecord> rows = LM_TRY(on_library(
      [&](db::Database& db) { return db::files_by_ids(db, std::span<const int64_t>(&id, 1)); }));
  if (rows.empty()) return fail(AppError::Kind::kFileMissing);
  const FileRecord& row = rows.front();
  fs::path path(row.path);
  if (present(path)) return path;

  const settings::Settings snapshot = settings.snapshot();
  for (const settings::LibraryFolder& folder : snapshot.folders) {
    if (folder.id != row.folder_id) continue;
    if (is_folder(folder.path)) return fail(AppError::Kind::kFileMoved);
    const bool named = folder.volume && !folder.volume->label.empty();
    return fail(AppError::drive_unavailable(named ? folder.volume->label : kUnnamedDrive));
  }
  return fail(AppError::Kind::kFileMoved);
}

}  // namespace lumetra::index
