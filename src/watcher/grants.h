// Folder access grants: the one place where library folders are opened to the pages' asset
// protocol. Runs on the caller's thread; takes no lock of its own.
#pragma once

#include "base/shell.h"
#include "settings/settings_store.h"
#include "watcher/folder_watcher.h"

namespace lumetra::watcher {

// Grants every library folder of the settings, in list order and whether it exists or not, to
// the pages' asset protocol recursively, then brings the folder watcher in line with the same
// list (sync_watchers). A grant the shell refuses is dropped silently: the folder is still
// indexed, only the pages cannot load its files. Grants are never revoked while the program
// runs. Throws LockPoisoned as sync_watchers() does.
void grant_folder_scopes(const settings::SettingsStore& settings, ShellServices& shell,
                         FolderWatcher& folders);

}  // namespace lumetra::watcher
