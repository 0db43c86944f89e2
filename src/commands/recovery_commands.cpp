#include "commands/recovery_commands.h"

#include <system_error>

#include "base/clock.h"
#include "library/db_library.h"
#include "library/db_recovery.h"
#include "watcher/grants.h"

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;

void remove_leftovers(const fs::path& index_dir) {
  const fs::path parent = index_dir.parent_path();
  std::error_code ignored;
  fs::remove(parent / kBackupCopyName, ignored);
  fs::remove_all(parent / kBackupPicturesDirName, ignored);
  // Without an index folder, start-up could not finish an interrupted restore: the staging folder
  // or the folder set aside may then hold the only copy of the library.
  if (!fs::is_directory(fs::symlink_status(index_dir, ignored))) return;
  fs::remove_all(parent / kRestoreDirName, ignored);
  fs::remove_all(parent / kDiscardDirName, ignored);
}

settings::Json problem_json(IndexProblem problem) {
  switch (problem) {
    case IndexProblem::kDamaged:
      return "damaged";
    case IndexProblem::kUnavailable:
      return "unavailable";
    case IndexProblem::kNone:
      break;
  }
  return nullptr;
}

// Replaces the connection with `blocked` set for exactly that long.
Result<void> reset_blocked(SearchIndex& index, bool set_aside_damaged) {
  LM_TRY(index.jobs().block_jobs());
  Result<void> reset = index.reset_library(set_aside_damaged);
  index.jobs().unblock_jobs();
  return reset;
}

// Keeps the named faces of the set-aside copy in the new library. Failing is silent: the names
// are a courtesy, the rebuild itself has succeeded.
void rescue_named_faces(SearchIndex& index) {
  const fs::path damaged =
      index.index_dir() / (std::string(db::kDatabaseFile) + std::string(kDamagedSuffix));
  (void)index.on_library([&](db::Database& conn) -> Result<void> {
    Result<std::vector<db::RescuedFace>> faces = db::read_named_faces(damaged);
    if (!faces || faces->empty()) return {};
    return db::insert_rescued_faces(conn, *faces);
  });
}

std::vector<std::string> library_folder_ids(const settings::SettingsStore& store) {
  std::vector<std::string> ids;
  for (const settings::LibraryFolder& folder : store.snapshot().folders) ids.push_back(folder.id);
  return ids;
}

}  // namespace

void check_library_at_start(SearchIndex& index, backup::BackupState& backup, EventSink& events) {
  const fs::path dir = index.index_dir();
  // A running backup or restore owns these names; leave them alone then. Taking the flag also
  // drops a cancel requested while nothing ran.
  if (backup.try_take_busy()) {
    remove_leftovers(dir);
    backup.release_busy();
  }
  if (index.problem() != IndexProblem::kNone) return;

  Result<std::string> verdict = db::quick_check_file(dir / db::kDatabaseFile);
  if (verdict && *verdict == "ok") return;
  if (!verdict && !db::is_damage_error(verdict.error())) return;
  index.mark_damaged();
  (void)events.emit(kLibraryChangedEvent, "null");
}

Result<settings::Json> recovery_status(const settings::SettingsStore& settings,
                                       SearchIndex& index) {
  const IndexProblem problem = index.problem();
  const settings::SettingsRecovery recovery = settings.recovery();
  std::vector<RestorableFolder> folders = LM_TRY(index.restorable_folders(settings));
  settings::Json roots = settings::Json::array();
  for (const RestorableFolder& folder : folders) roots.push_back(folder.root.string());
  settings::Json status = settings::Json::object();
  status["index"] = problem_json(problem);
  status["settings"] = settings::recovery_json(recovery);
  status["restorableFolders"] = std::move(roots);
  return status;
}

Result<settings::Settings> restore_folders(settings::SettingsStore& store, SearchIndex& index,
                                           ShellServices& shell, watcher::FolderWatcher& folders) {
  std::vector<RestorableFolder> found = LM_TRY(index.restorable_folders(store));
  const uint64_t now = unix_seconds();
  settings::Settings updated = LM_TRY(store.update([&](settings::Settings& s) {
    for (const RestorableFolder& folder : found) {
      settings::LibraryFolder restored;
      restored.id = folder.id;
      restored.path = folder.root;
      restored.added_at = now;
      s.folders.push_back(std::move(restored));
    }
  }));
  store.clear_recovery();
  watcher::grant_folder_scopes(store, shell, folders);
  return updated;
}

Result<void> reopen_index(const IndexingContext& app, watcher::FolderWatcher& folders,
                          const backup::BackupState& backup) {
  if (backup.busy()) return fail(AppError::Kind::kBackupBusy);
  LM_TRY(reset_blocked(*app.index, /*set_aside_damaged=*/false));
  watcher::grant_folder_scopes(*app.settings, *app.shell, folders);
  // Queues nothing; starts the worker only for folders that were already waiting.
  enqueue_folders(app, {});
  return {};
}

Result<void> rebuild_index(const IndexingContext& app, watcher::FolderWatcher& folders,
                           const backup::BackupState& backup) {
  if (backup.busy()) return fail(AppError::Kind::kBackupBusy);
  app.index->jobs().cancel_jobs(/*clear_queue=*/true);
  LM_TRY(reset_blocked(*app.index, /*set_aside_damaged=*/true));
  rescue_named_faces(*app.index);
  watcher::grant_folder_scopes(*app.settings, *app.shell, folders);
  enqueue_folders(app, library_folder_ids(*app.settings));
  return {};
}

}  // namespace lumetra::index
