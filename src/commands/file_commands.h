// open_file and reveal_file: a library file, found where it is now (SearchIndex::locate_file),
// opened with its default application or shown in the file manager. When no application on the
// desktop opens it, or no file manager can show it, the page hears so; whatever else makes the
// launch or the reveal fail, it hears "This file is no longer in your library.".
//
// Thread contract: callable from any thread; "index lock" and "settings lock" are held only while
// the file is located (a poisoned one throws LockPoisoned). A reveal waits for the file manager
// on the session bus, so the dispatcher runs it off the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>

#include "base/result.h"
#include "commands/args.h"
#include "library/search_index.h"
#include "settings/settings_store.h"

namespace lumetra::commands {

// Hands a located path to the desktop; platform::open_with_default_app or
// platform::reveal_in_file_manager outside tests.
using FileLauncher = std::function<Result<void>(const std::filesystem::path&)>;

// Locates file `id` and launches `launcher` on its path. Errors: locate_file's unchanged, then
// the launcher's AppError::NoApplication or AppError::NoFileManager, and AppError::FileMissing for
// any other failure of it.
Result<void> launch_library_file(const settings::SettingsStore& settings, index::SearchIndex& index,
                                 int64_t id, const FileLauncher& launcher);

// The commands {id}: answer null, the argument error, or launch_library_file's errors.
IpcReply open_file(const settings::SettingsStore& settings, index::SearchIndex& index,
                   const Json& args);
IpcReply reveal_file(const settings::SettingsStore& settings, index::SearchIndex& index,
                     const Json& args);

}  // namespace lumetra::commands
