// Folder access grants: the one place where library folders are opened to the pages' asset
// protocol. Runs on the caller's thread; takes no lock of its own.
#pragma once

#include "base/shell.h"
#include "settings/settings_store.h"
#include "watcher/folder_watcher.h"

namespace lumetra::watcher {

// Makes the library folders of the settings, in list order and whether they exist or not, the
// library part of what the pages' asset protocol may read (recursively), so a removed folder is
// no longer served, then brings the folder watcher in line with the same list (sync_watchers).
// A folder the shell refuses is dropped silently: it is still indexed, only the pages cannot load
// its files. Throws LockPoisoned as sync_watchers() does.
void grant_folder_scopes(const settings::SettingsStore& settings, ShellServices& shell,
                         FolderWatcher& folders);

}  // namespace lumetra::watcher
