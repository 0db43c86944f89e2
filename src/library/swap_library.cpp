// SearchIndex::swap_in_library: putting a restored library in the place of the live one while
// the program runs.
#include <fcntl.h>

#include <system_error>
#include <utility>

#include "base/file_util.h"
#include "library/db_library.h"
#include "library/db_recovery.h"
#include "library/db_schema.h"
#include "library/search_index.h"

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;

bool entry_exists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// Marks `staging` complete. Written before the live library moves aside, so that a kill between
// the two renames leaves a staging folder that start-up knows to be whole.
Result<void> mark_complete(const fs::path& staging) {
  const fs::path mark = staging / kRestoreCompleteName;
  UniqueFd fd(::open(mark.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return fail(errno_error(errno));
  return {};
}

// What start-up makes of a name beside the index folder when it looks for a library to put back.
enum class SetAside : uint8_t {
  kUnfit,    // no folder of its own (nothing, a link, a file, a FIFO), or its database is no file
  kDamaged,  // a folder whose database is missing or does not open: taken only when none opens
  kSound,    // a folder whose database opens
};

// Errors: AppError::Io when the database could not be read for another reason than damage (a
// file the user may not read, a failing drive): nothing is known of the folder then.
Result<SetAside> judge_set_aside(const fs::path& dir) {
  std::error_code ec;
  // A link would make the library live wherever it leads.
  if (!fs::is_directory(fs::symlink_status(dir, ec))) return SetAside::kUnfit;
  const fs::path file = dir / db::kDatabaseFile;
  const fs::file_status status = fs::symlink_status(file, ec);
  if (status.type() == fs::file_type::not_found) return SetAside::kDamaged;
  if (status.type() == fs::file_type::none) return fail(AppError::io(ec));
  // Opening a FIFO would wait for a writer that never comes.
  if (!fs::is_regular_file(status)) return SetAside::kUnfit;
  Result<void> read = [&]() -> Result<void> {
    db::Database conn = LM_TRY(db::Database::open_read_only(file.string()));
    return conn.exec("SELECT count(*) FROM sqlite_schema");
  }();
  if (read) return SetAside::kSound;
  if (db::is_damage_error(read.error())) return SetAside::kDamaged;
  // An I/O error, so that the library is taken as unavailable: nothing says its file is damaged.
  const DbError* cause = read.error().db_error();
  return fail(AppError::io(cause ? cause->text() : read.error().message()));
}

}  // namespace

std::error_code SearchIndex::rename_folder(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  return ec;
}

Result<void> SearchIndex::swap_in_library(const fs::path& staging, const RenameFolder& rename) {
  const fs::path live = index_dir();

  // Keep the previous library only when it is worth keeping: healthy and not empty.
  bool keep = false;
  if (problem() == IndexProblem::kNone) {
    Result<uint64_t> count =
        on_library([](db::Database& conn) { return count_indexed_files(conn); });
    keep = count && *count > 0;
  }
  const fs::path aside = live.parent_path() / (keep ? kBeforeRestoreDirName : kDiscardDirName);
  std::error_code ec;
  if (fs::exists(fs::symlink_status(aside, ec))) {
    fs::remove_all(aside, ec);
    if (ec) return fail(AppError::io(ec));
  }

  std::error_code moved;
  Result<void> loaded;
  {
    NamedMutex::Guard conn_lock(conn_mu_);
    // Everything into lumetra.db, so that a kept library is one file; failing only costs that. A
    // library about to be discarded is not worth the checkpoint's writes and syncs.
    if (keep) (void)conn_.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    LM_TRY(mark_complete(staging));
    conn_ = LM_TRY(db::open_in_memory());  // no file of the live folder stays open while it moves

    {
      NamedSharedMutex::WriteGuard dir_lock(dir_mu_);
      if (!fs::exists(fs::symlink_status(live, ec))) {
        moved = rename(staging, live);
      } else if ((moved = rename(live, aside))) {
        // The live folder stayed where it was.
      } else if ((moved = rename(staging, live))) {
        (void)rename(aside, live);  // put the previous library back; nothing more can be done
      }
    }
    // The previous library after a failed rename, else the restored one.
    loaded = load_library_locked(live);
    // Only a library that failed to load leaves the fallback in use, which then needs the schema
    // to answer from: made earlier, it would be thrown away by every swap that succeeds.
    if (!loaded) (void)db::migrate(conn_);
  }
  LM_TRY(std::move(loaded));
  if (moved) return fail(AppError::io(moved));
  fs::remove(live / kRestoreCompleteName, ec);
  if (!keep) fs::remove_all(aside, ec);
  return {};
}

Result<void> SearchIndex::finish_interrupted_swap(const fs::path& index_dir) {
  const fs::path parent = index_dir.parent_path();
  std::error_code ec;
  if (entry_exists(index_dir)) {
    fs::remove(index_dir / kRestoreCompleteName, ec);
    return {};
  }
  const fs::path staging = parent / kRestoreDirName;
  const bool complete = fs::is_regular_file(fs::symlink_status(staging / kRestoreCompleteName, ec));
  // The first whose database opens; else the first folder, so that a library whose database
  // fails shows as damaged, which its repair mends, rather than new beside it.
  fs::path taken;
  for (const fs::path& from : {complete ? staging : fs::path(), parent / kDiscardDirName,
                               parent / kBeforeRestoreDirName}) {
    if (from.empty()) continue;
    const SetAside judged = LM_TRY(judge_set_aside(from));
    if (judged == SetAside::kUnfit) continue;
    if (taken.empty()) taken = from;
    if (judged == SetAside::kSound) {
      taken = from;
      break;
    }
  }
  if (taken.empty()) return {};
  if (std::error_code moved = rename_folder(taken, index_dir)) return fail(AppError::io(moved));
  fs::remove(index_dir / kRestoreCompleteName, ec);
  return {};
}

}  // namespace lumetra::index
