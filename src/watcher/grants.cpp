#include "watcher/grants.h"

namespace lumetra::watcher {

void grant_folder_scopes(const settings::SettingsStore& settings, ShellServices& shell,
                         FolderWatcher& folders) {
  settings::Settings snapshot = settings.snapshot();
  for (const auto& folder : snapshot.folders) {
    // A refused grant costs the pages only the folder's own files; indexing goes on.
    (void)shell.grant_asset_folder(folder.path);
  }
  sync_watchers(settings, folders);
}

}  // namespace lumetra::watcher
