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
    // Everything into lumetra.db, so that a kept library is one file; failing only costs that.
    (void)conn_.exec("PRAGMA wal_checkpoint(TRUNCATE);");
    LM_TRY(mark_complete(staging));
    db::Database fallback = LM_TRY(db::open_in_memory());
    LM_TRY(db::migrate(fallback));
    conn_ = std::move(fallback);  // no file of the live folder stays open while it moves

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
  for (const fs::path& from : {complete ? staging : fs::path(), parent / kDiscardDirName,
                               parent / kBeforeRestoreDirName}) {
    if (from.empty() || !entry_exists(from)) continue;
    if (std::error_code moved = rename_folder(from, index_dir)) return fail(AppError::io(moved));
    fs::remove(index_dir / kRestoreCompleteName, ec);
    return {};
  }
  return {};
}

}  // namespace lumetra::index
