// The bodies of the settings commands: get_settings, the setters that change one setting (or one
// folder's model choice) and answer the saved settings, and dismiss_settings_notice. Every change
// goes through SettingsStore::update, so it is on disk before it is in effect; the follow-up work
// (the model runtime, the folder watcher, the indexing queue, the global shortcut) runs only
// after a successful save, outside the settings lock.
//
// Thread contract: every function may run on any thread, any number at once; racing setters are
// serialised by the settings lock and each answers the settings as they stood after its own
// update. A poisoned lock throws LockPoisoned ("settings lock poisoned", "job lock poisoned"),
// which the dispatcher answers with its text.
#pragma once

#include <string>

#include "base/shell.h"
#include "commands/args.h"
#include "indexing/worker.h"
#include "library/search_index.h"
#include "runtime/model_runtime.h"
#include "settings/settings.h"
#include "settings/settings_store.h"
#include "watcher/folder_watcher.h"

namespace lumetra::commands {

// Answers a call whose result is the saved settings: their JSON value (Settings::to_json_value),
// or the error unchanged. Settings that cannot be rendered (a path that is not UTF-8) are
// rejected by to_ipc_payload with the renderer's own text.
IpcReply respond_settings(Result<settings::Settings> result);

// get_settings: the current settings. No arguments.
IpcReply get_settings(const settings::SettingsStore& store);

// The setters below take the call's JSON arguments and answer the saved settings. Each fails
// with the argument error before anything else when an argument is missing, of the wrong type or
// outside its enumeration, and with the writer's error (AppError::Io or AppError::Settings) when
// the save fails, leaving the settings and the follow-up untouched.

// set_model_variant {variant}: the library-wide model variant.
IpcReply set_model_variant(settings::SettingsStore& store, const Json& args);
// set_image_detail {detail}: the library-wide image detail.
IpcReply set_image_detail(settings::SettingsStore& store, const Json& args);
// set_keep_in_tray, set_pause_on_battery, set_notify_when_done {enabled}: stored only; they take
// effect where they are read.
IpcReply set_keep_in_tray(settings::SettingsStore& store, const Json& args);
IpcReply set_pause_on_battery(settings::SettingsStore& store, const Json& args);
IpcReply set_notify_when_done(settings::SettingsStore& store, const Json& args);
// set_cpu_limit {limit}: read by the worker when it starts its next folder.
IpcReply set_cpu_limit(settings::SettingsStore& store, const Json& args);

// set_folder_model {id, variant?, detail?}: the folder's own variant and detail; null or absent
// clears that choice. Errors: AppError::FolderMissing when no library folder has exactly that
// id (nothing is written).
IpcReply set_folder_model(settings::SettingsStore& store, const Json& args);

// set_use_gpu {enabled}: saves `useGpu`, then allows or forbids the accelerator, which unloads
// the loaded model only when the value changed. Errors: AppError::IndexBusy while the worker
// runs or folders wait in the queue (the blocked flag alone does not count); nothing changes.
IpcReply set_use_gpu(settings::SettingsStore& store, index::SearchIndex& index,
                     runtime::ModelRuntime& runtime, const Json& args);

// set_watch_folders {enabled}: saves `watchFolders`, then starts or stops the file-system
// watcher to match.
IpcReply set_watch_folders(settings::SettingsStore& store, watcher::FolderWatcher& folders,
                           const Json& args);

// set_read_text_in_images {enabled}: saves `readTextInImages`; turned on, queues for indexing,
// in settings order, every library folder whose directory exists (nothing while the library is
// damaged or unavailable). Turned off, queues nothing.
IpcReply set_read_text_in_images(const index::IndexingContext& app, const Json& args);

// set_quick_search_shortcut {shortcut?}: registers the new shortcut (absent or null: none) and
// only then saves it. When the shell refuses it, the saved shortcut is registered again (its
// failure ignored) and the answer is AppError::ShortcutTaken with the settings unchanged. A
// failed save after a successful registration keeps the new shortcut registered for this run.
IpcReply set_quick_search_shortcut(settings::SettingsStore& store, ShellServices& shell,
                                   const Json& args);

// dismiss_settings_notice: forgets what happened to the settings file at start-up; answers null.
IpcReply dismiss_settings_notice(settings::SettingsStore& store);

}  // namespace lumetra::commands
