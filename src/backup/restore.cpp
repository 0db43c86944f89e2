#include "backup/restore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>
#include <utility>

#include "backup/archive.h"
#include "backup/manifest.h"
#include "base/file_util.h"
#include "library/db_library.h"
#include "library/db_recovery.h"
#include "library/db_schema.h"
#include "library/db_untrusted.h"
#include "settings/data_layout.h"

namespace lumetra::backup {
namespace {

namespace fs = std::filesystem;
namespace db = index::db;

// The staging database waits for the disk only once, in flush_staging before the swap: a crash
// before it leaves a staging folder that nothing uses.
Result<void> check_and_strip(const fs::path& database) {
  db::Database conn = LM_TRY(db::Database::open(database.string()));
  LM_TRY(db::distrust_schema(conn));
  LM_TRY(db::skip_syncs(conn));
  if (!LM_TRY(db::passes_quick_check(conn))) return fail(damaged());
  return db::drop_triggers_and_views(conn);
}

// The prepared staging database holds this build's schema and nothing more, and as many indexed
// files as the manifest says.
Result<void> check_prepared_database(const fs::path& database, uint64_t files) {
  db::Database conn = LM_TRY(db::Database::open_read_only(database.string()));
  if (!LM_TRY(db::holds_only_our_schema(conn))) return fail(damaged());
  if (LM_TRY(index::count_indexed_files(conn)) != files) return fail(damaged());
  return {};
}

// Refuses a database of a newer build, which opening it would use as it stands.
Result<void> check_version(const fs::path& database) {
  Result<int64_t> version = [&]() -> Result<int64_t> {
    db::Database conn = LM_TRY(db::Database::open_read_only(database.string()));
    return db::user_version(conn);
  }();
  if (!version) return fail(damaged());
  if (*version > db::kSchemaVersion) return fail(AppError(AppError::Kind::kBackupTooNew));
  return {};
}

// The staging folder and its two picture folders, made anew and private.
Result<void> make_staging(const fs::path& staging) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(staging, ec))) {
    fs::remove_all(staging, ec);
    if (ec) return fail(AppError::io(ec));
  }
  for (const fs::path& dir : {staging, staging / data_layout::kThumbsDir,
                              staging / data_layout::kThumbsDir / data_layout::kFaceCropsDir}) {
    if (::mkdir(dir.c_str(), 0700) != 0) return fail(errno_error(errno));
  }
  return {};
}

// Puts everything of `staging` on disk: the database and its log, every thumbnail and face crop,
// the folders' entries. One flush of the file system that holds it waits for the disk once, where
// a flush per picture would wait once for each of thousands. Errors: AppError::Io.
Result<void> flush_staging(const fs::path& staging) {
  UniqueFd fd(::open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail(errno_error(errno));
  if (::syncfs(fd.get()) != 0) return fail(errno_error(errno));
  return {};
}

struct RemoveStaging {
  fs::path staging;
  ~RemoveStaging() {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
  }
};

}  // namespace

Result<void> check_restored_database(const fs::path& database) {
  if (!check_and_strip(database)) return fail(damaged());
  return {};
}

Result<void> prepare_restored_database(index::SearchIndex& index, const fs::path& staging) {
  Result<void> prepared = [&]() -> Result<void> {
    db::Database conn = LM_TRY(db::Database::open((staging / db::kDatabaseFile).string()));
    // Before the migration, for its change to WAL, and after it, as it sets the library's own
    // setting: nothing in the staging folder waits for the disk before flush_staging.
    LM_TRY(db::skip_syncs(conn));
    LM_TRY(db::migrate(conn));
    LM_TRY(db::skip_syncs(conn));
    return db::repoint_thumbs(conn, index.thumbs_dir());
  }();
  if (!prepared && prepared.error() == AppError::Kind::kDatabase) return fail(damaged());
  return prepared;
}

Result<std::vector<settings::LibraryFolder>> restore_archive(const RestoreRequest& request) {
  ArchiveReader archive = LM_TRY(ArchiveReader::open(request.archive));
  Manifest manifest = LM_TRY(read_manifest(archive));

  const fs::path staging = request.index.with_index_dir(
      [](const fs::path& dir) { return dir.parent_path() / index::kRestoreDirName; });
  LM_TRY(normalise_folders(manifest.folders, staging.parent_path()));
  RemoveStaging remove{staging};
  LM_TRY(make_staging(staging));

  const std::vector<ArchiveEntry>& entries = archive.entries();
  uint64_t total = 0;
  for (const ArchiveEntry& entry : entries) {
    if (entry_target(entry.name, staging)) total += entry.size;
  }
  if (std::optional<uint64_t> free = request.available(staging.parent_path());
      free && total > *free) {
    return fail(AppError::insufficient_space(format_size(total - *free)));
  }

  BackupProgressReporter progress(request.events, Stage::kRestore, request.now);
  progress.report(0, total);
  std::vector<uint8_t> buffer(kCopyBufferSize);
  uint64_t done = 0;
  bool database_seen = false;
  for (size_t i = 0; i < entries.size(); ++i) {
    EntryReader entry = LM_TRY(archive.open_entry(i));
    std::optional<fs::path> target = entry_target(entries[i].name, staging);
    if (!target) continue;
    if (entries[i].name == kDatabaseEntry) database_seen = true;
    UniqueFd out(
        ::open(target->c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out) return fail(errno_error(errno));
    while (true) {
      if (request.state.cancel_requested()) return fail(AppError(AppError::Kind::kCanceled));
      const size_t n = LM_TRY(entry.read(buffer));
      if (n == 0) break;
      LM_TRY(write_all(out.get(), buffer.data(), n));
      done += n;
      progress.report(done, total);
    }
  }
  if (!database_seen) return fail(damaged());
  progress.report(total, total);

  const fs::path database = staging / db::kDatabaseFile;
  LM_TRY(check_restored_database(database));
  LM_TRY(check_version(database));
  LM_TRY(prepare_restored_database(request.index, staging));
  if (!check_prepared_database(database, manifest.files)) return fail(damaged());
  // Once swapped in, the staging folder is the library, and the previous one may be deleted.
  LM_TRY(flush_staging(staging));
  LM_TRY(request.index.swap_in_library(staging, request.rename));
  return std::move(manifest.folders);
}

}  // namespace lumetra::backup
