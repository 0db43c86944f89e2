/*
 * Runs backup and restore of the library as commands. A body reads `path` through Args and hands
 * over to run_backup or run_restore, which do the archive work between taking the library and
 * giving it back. Taking sets the busy flag and then the hold on the queue; giving back lifts the
 * hold, starts the queued folders and clears the flag last. Inspecting and cancelling take
 * neither.
 */
#include "commands/backup_commands.h"

#include <string>
#include <utility>
#include <vector>

#include "backup/restore.h"
#include "base/file_util.h"
#include "commands/recovery_commands.h"
#include "commands/settings_commands.h"
#include "indexing/worker.h"
#include "watcher/grants.h"

namespace lumetra::commands {
namespace {

namespace fs = std::filesystem;
using settings::LibraryFolder;
using settings::Settings;

// Component by component, so that a trailing slash or a doubled separator changes nothing.
bool same_path(const fs::path& a, const fs::path& b) {
  // Each path must be a prefix of the other: `/a` and `/a/b` pass in one direction only and so
  // differ.
  return path_starts_with(a, b) && path_starts_with(b, a);
}

// The hold on the queue is cleared, then the folders that waited (and `queue`) are started.
void give_back(const App& app, std::vector<std::string> queue) {
  // The hold has to go first, because folders queued while it stands only wait and no worker is
  // started for them.
  app.index->jobs().unblock_jobs();
  index::enqueue_folders(app.indexing(), std::move(queue));
  app.backup->release_busy();
}

Result<Settings> merge_folders(settings::SettingsStore& store, std::vector<LibraryFolder> folders) {
  return store.update([&](Settings& s) {
    for (LibraryFolder& folder : folders) {
      // Matching by id or path can remove two entries for one: an archive folder with the id of A
      // and the path of B replaces both. The scan also covers folders appended in earlier rounds,
      // so of two matching archive folders the later stays.
      std::erase_if(s.folders, [&](const LibraryFolder& current) {
        return current.id == folder.id || same_path(current.path, folder.path);
      });
      // An override equal to the global choice is dropped, so the folder follows later changes of
      // that choice. This undoes the filling in by run_backup when both sides have the same
      // globals.
      if (folder.model_variant == s.model_variant) folder.model_variant.reset();
      if (folder.image_detail == s.image_detail) folder.image_detail.reset();
      s.folders.push_back(std::move(folder));
    }
  });
}

}  // namespace

Result<void> take_library(backup::BackupState& state, index::SearchIndex& index) {
  if (!state.try_take_busy()) return fail(AppError(AppError::Kind::kBackupBusy));
  if (!index.jobs().block_jobs()) {
    // A refused call must leave nothing held, or the flag would block every later backup and
    // restore.
    state.release_busy();
    return fail(AppError(AppError::Kind::kIndexingInProgress));
  }
  return {};
}

Result<void> run_backup(const App& app, const fs::path& destination, const BackupHooks& hooks) {
  LM_TRY(take_library(*app.backup, *app.index));
  const Settings snapshot = app.settings->snapshot();
  std::vector<LibraryFolder> folders = snapshot.folders;
  for (LibraryFolder& folder : folders) {
    if (!folder.image_detail) folder.image_detail = snapshot.image_detail;
    if (!folder.model_variant) folder.model_variant = snapshot.model_variant;
  }
  // Exceptions are turned into an error inside the lambda so that control reaches give_back below;
  // otherwise the queue would stay held.
  Result<void> written = [&]() -> Result<void> {
    try {
      return backup::write_archive({.index = *app.index,
                                    .state = *app.backup,
                                    .events = *app.shell,
                                    .destination = destination,
                                    .folders = std::move(folders),
                                    .available = app.available_bytes(),
                                    .now = hooks.now});
    } catch (const std::exception& e) {
      return fail(AppError::io(std::string(e.what())));
    }
  }();
  give_back(app, {});
  return written;
}

Result<Settings> run_restore(const App& app, const fs::path& archive, const BackupHooks& hooks) {
  LM_TRY(take_library(*app.backup, *app.index));
  Result<std::vector<LibraryFolder>> restored = [&]() -> Result<std::vector<LibraryFolder>> {
    try {
      return backup::restore_archive({.index = *app.index,
                                      .state = *app.backup,
                                      .events = *app.shell,
                                      .archive = archive,
                                      .available = app.available_bytes(),
                                      .now = hooks.now,
                                      .rename = hooks.rename});
    } catch (const std::exception& e) {
      return fail(AppError::io(std::string(e.what())));
    }
  }();
  if (!restored) {
    give_back(app, {});
    return fail(std::move(restored).error());
  }
  // give_back is not used here because the ids to queue are known only after the merge. The busy
  // flag stays set until the end.
  app.index->jobs().unblock_jobs();
  Result<Settings> saved = merge_folders(*app.settings, std::move(*restored));
  watcher::grant_folder_scopes(*app.settings, *app.shell, *app.folders);
  (void)app.shell->emit(index::kLibraryChangedEvent, "null");
  std::vector<std::string> ids;
  // When saving failed no ids are added, but the call below is still needed to start folders that
  // waited during the restore.
  if (saved) {
    for (const LibraryFolder& folder : saved->folders) ids.push_back(folder.id);
  }
  index::enqueue_folders(app.indexing(), std::move(ids));
  app.backup->release_busy();
  return saved;
}

IpcReply backup_library(const App& app, const Json& args) {
  const std::string path = LM_TRY(Args("backup_library", args).text("path"));
  Result<void> done = run_backup(app, path);
  if (!done) return tl::unexpected(std::move(done.error()));
  return Json();
}

IpcReply inspect_backup(const Json& args) {
  const std::string path = LM_TRY(Args("inspect_backup", args).text("path"));
  Result<backup::BackupInfo> info = backup::inspect_archive(path);
  if (!info) return tl::unexpected(std::move(info.error()));
  return info->to_json();
}

IpcReply restore_library(const App& app, const Json& args) {
  const std::string path = LM_TRY(Args("restore_library", args).text("path"));
  return respond_settings(run_restore(app, path));
}

IpcReply cancel_backup(backup::BackupState& state) {
  state.request_cancel();
  return Json();
}

}  // namespace lumetra::commands
