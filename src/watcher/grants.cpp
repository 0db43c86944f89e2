#include "watcher/grants.h"

namespace lumetra::watcher {

void grant_folder_scopes(const settings::SettingsStore& settings, ShellServices& shell,
                         FolderWatcher& folders) {
  settings::Settings snapshot = settings.snapshot();
  std::vector<std::filesystem::path> paths;
  paths.reserve(snapshot.folders.size());
  for (const auto& folder : snapshot.folders) paths.push_back(folder.path);
  // A refused folder costs the pages only that folder's own files; indexing goes on.
  (void)shell.set_library_asset_folders(paths);
  sync_watchers(settings, folders);
}

}  // namespace lumetra::watcher
