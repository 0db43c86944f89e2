// SearchIndex::check_move_target and SearchIndex::relocate: carrying the library folder to a new
// data root while the program runs.
#include <string>
#include <system_error>
#include <utility>

#include "base/dir_tree.h"
#include "library/db_library.h"
#include "library/db_schema.h"
#include "library/search_index.h"
#include "settings/data_layout.h"

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;

constexpr const char* kAlreadyALibrary =
    "This folder already has a Lumetra library. Choose another folder.";

// Carries the previous library a restore kept, when the new place has room; failing is harmless.
void carry_before_restore(const fs::path& from, const fs::path& to,
                          const SearchIndex::AvailableBytes& available_bytes) {
  const fs::path kept = from.parent_path() / kBeforeRestoreDirName;
  const fs::path target = to.parent_path() / kBeforeRestoreDirName;
  std::error_code ec;
  if (kept == target || !fs::exists(kept, ec) || fs::exists(fs::symlink_status(target, ec))) return;
  if (target.has_parent_path()) {
    std::optional<uint64_t> free = available_bytes(target.parent_path());
    if (free && *free < dir_size(kept)) return;
  }
  (void)move_dir(kept, target);
}

}  // namespace

struct SearchIndex::MoveOutcome {
  Result<void> result;
  bool moved = false;              // the folder now lies at the new place
  bool checkpoint_failed = false;  // `result` is the library connection's own error
};

SearchIndex::MoveOutcome SearchIndex::move_library(const fs::path& from, const fs::path& to,
                                                   const fs::path& root,
                                                   const AvailableBytes& available_bytes) {
  const uint64_t need = dir_size(from);
  if (std::optional<uint64_t> free = available_bytes(root); free && *free < need) {
    return {fail(AppError::insufficient_space(format_size(need - *free)))};
  }
  // Everything into lumetra.db, so that the folder holds the whole library without its journal.
  if (Result<void> checkpoint = conn_.exec("PRAGMA wal_checkpoint(TRUNCATE);"); !checkpoint) {
    return {std::move(checkpoint), false, true};
  }
  Result<db::Database> fallback = db::open_in_memory();
  if (!fallback) return {fail(std::move(fallback).error())};
  if (Result<void> migrated = db::migrate(*fallback); !migrated) return {std::move(migrated)};
  conn_ = std::move(*fallback);  // closes the library file

  if (Result<void> moved = move_dir(from, to); !moved) {
    // Reopening sets problem() when it fails, so indexing never writes into the stand-in.
    if (Result<void> reopened = load_library_locked(from); !reopened) return {reopened};
    return {std::move(moved)};
  }
  return {load_library_locked(to), true};
}

Result<void> SearchIndex::check_move_target(const fs::path& root) const {
  const fs::path candidate = data_layout::index_dir(root);
  if (candidate == index_dir()) return {};
  std::error_code ec;
  if (fs::exists(fs::symlink_status(candidate / db::kDatabaseFile, ec))) {
    return fail(AppError::invalid_location(kAlreadyALibrary));
  }
  return {};
}

Result<void> SearchIndex::relocate(const fs::path& root, const AvailableBytes& available_bytes) {
  const JobsBlock block = LM_TRY(JobsBlock::take(jobs_));
  return relocate_blocked(root, available_bytes);
}

Result<void> SearchIndex::relocate_blocked(const fs::path& root,
                                           const AvailableBytes& available_bytes) {
  const fs::path from = index_dir();
  LM_TRY(check_move_target(root));
  const fs::path to = data_layout::index_dir(root);
  MoveOutcome outcome;
  {
    NamedMutex::Guard conn_lock(conn_mu_);
    NamedSharedMutex::WriteGuard dir_lock(dir_mu_);
    if (from == to) return {};
    outcome = move_library(from, to, root, available_bytes);
    // Where the files are is where thumbnails, previews and a later reopen must look.
    if (outcome.moved) dir_ = to;
  }
  if (outcome.checkpoint_failed) apply_damage_rule(outcome.result.error());
  LM_TRY(std::move(outcome.result));
  carry_before_restore(from, to, available_bytes);
  return {};
}

}  // namespace lumetra::index
