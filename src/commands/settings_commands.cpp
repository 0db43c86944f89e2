/*
 * Applies one change per command and answers the settings as saved. A setter reads its arguments,
 * hands SettingsStore::update a lambda that edits the settings, and passes the result to
 * respond_settings, which renders the value or forwards the error. Where work follows the save,
 * the result is kept in `saved` and tested first, then moved into the answer. The shortcut setter
 * runs the other way round and asks the shell before it saves.
 */
#include "commands/settings_commands.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace lumetra::commands {
namespace {

using settings::Settings;
using settings::SettingsStore;

// A setter of one boolean setting with no follow-up.
IpcReply set_flag(SettingsStore& store, const Json& args, std::string_view command,
                  bool Settings::*member) {
  const auto enabled = LM_TRY(Args(command, args).boolean("enabled"));
  // `member` is a pointer to a field of Settings, so `s.*member` writes the one the caller chose,
  // such as keep_in_tray for set_keep_in_tray.
  return respond_settings(store.update([&](Settings& s) { s.*member = enabled; }));
}

}  // namespace

// Renders the settings it is given and never reads the store again, so a setter answers the
// outcome of its own update even if another call has changed the store since.
IpcReply respond_settings(Result<Settings> result) {
  const Settings saved = LM_TRY(std::move(result));
  return saved.to_json_value();
}

IpcReply get_settings(const SettingsStore& store) { return respond_settings(store.snapshot()); }

IpcReply set_model_variant(SettingsStore& store, const Json& args) {
  const auto variant =
      LM_TRY(Args("set_model_variant", args).enumeration<settings::ModelVariant>("variant"));
  return respond_settings(store.update([&](Settings& s) { s.model_variant = variant; }));
}

IpcReply set_image_detail(SettingsStore& store, const Json& args) {
  const auto detail =
      LM_TRY(Args("set_image_detail", args).enumeration<settings::ImageDetail>("detail"));
  return respond_settings(store.update([&](Settings& s) { s.image_detail = detail; }));
}

IpcReply set_keep_in_tray(SettingsStore& store, const Json& args) {
  return set_flag(store, args, "set_keep_in_tray", &Settings::keep_in_tray);
}

IpcReply set_pause_on_battery(SettingsStore& store, const Json& args) {
  return set_flag(store, args, "set_pause_on_battery", &Settings::pause_on_battery);
}

IpcReply set_notify_when_done(SettingsStore& store, const Json& args) {
  return set_flag(store, args, "set_notify_when_done", &Settings::notify_when_done);
}

IpcReply set_cpu_limit(SettingsStore& store, const Json& args) {
  const auto limit = LM_TRY(Args("set_cpu_limit", args).enumeration<settings::CpuLimit>("limit"));
  return respond_settings(store.update([&](Settings& s) { s.cpu_limit = limit; }));
}

IpcReply set_folder_model(SettingsStore& store, const Json& args) {
  const Args read("set_folder_model", args);
  const auto id = LM_TRY(read.text("id"));
  const auto variant = LM_TRY(read.optional_enumeration<settings::ModelVariant>("variant"));
  const auto detail = LM_TRY(read.optional_enumeration<settings::ImageDetail>("detail"));
  // This lambda returns a Result so that it can make the update fail from inside, where the folder
  // list is looked up and edited in one step.
  return respond_settings(store.update([&](Settings& s) -> Result<void> {
    for (settings::LibraryFolder& folder : s.folders) {
      if (folder.id != id) continue;
      // Both fields are written whatever the call named. With only `variant` given, `detail` is an
      // empty optional and clears the folder's own image detail.
      folder.model_variant = variant;
      folder.image_detail = detail;
      return {};
    }
    // Reached only when no id matched, with `s` still unedited.
    return fail(AppError::Kind::kFolderMissing);
  }));
}

IpcReply set_use_gpu(SettingsStore& store, index::SearchIndex& index,
                     runtime::ModelRuntime& runtime, const Json& args) {
  const auto enabled = LM_TRY(Args("set_use_gpu", args).boolean("enabled"));
  // Asked before the update, so a busy index leaves the saved value and the runtime as they were.
  if (index.jobs().indexing_busy()) return fail(AppError::Kind::kIndexBusy);
  Result<Settings> saved = store.update([&](Settings& s) { s.use_gpu = enabled; });
  // Called after every successful save, even one that stored the same value; whether the loaded
  // model has to go is decided by the runtime.
  if (saved) runtime.set_accelerator(enabled);
  return respond_settings(std::move(saved));
}

IpcReply set_watch_folders(SettingsStore& store, watcher::FolderWatcher& folders,
                           const Json& args) {
  const auto enabled = LM_TRY(Args("set_watch_folders", args).boolean("enabled"));
  Result<Settings> saved = store.update([&](Settings& s) { s.watch_folders = enabled; });
  // Takes the store and not `enabled`, so it has to come after the update, when the store holds
  // the new value.
  if (saved) watcher::sync_watchers(store, folders);
  return respond_settings(std::move(saved));
}

IpcReply set_read_text_in_images(const index::IndexingContext& app, const Json& args) {
  const auto enabled = LM_TRY(Args("set_read_text_in_images", args).boolean("enabled"));
  Result<Settings> saved =
      app.settings->update([&](Settings& s) { s.read_text_in_images = enabled; });
  // Looks at the requested value and not at a change, so turning the setting on when it is already
  // on queues the folders again.
  if (saved && enabled) {
    std::vector<std::string> ids;
    for (const settings::LibraryFolder& folder : saved->folders) {
      std::error_code ec;
      // With an error_code, is_directory answers false instead of throwing, so a folder that
      // cannot be looked at is skipped and the others are still queued.
      if (std::filesystem::is_directory(folder.path, ec)) ids.push_back(folder.id);
    }
    if (!ids.empty()) index::enqueue_folders(app, std::move(ids));
  }
  return respond_settings(std::move(saved));
}

IpcReply set_quick_search_shortcut(SettingsStore& store, ShellServices& shell, const Json& args) {
  const auto shortcut = LM_TRY(Args("set_quick_search_shortcut", args).optional_text("shortcut"));
  // Registering first keeps a shortcut the desktop refuses out of the saved settings; the
  // shortcut that was working is put back.
  if (!shell.register_quick_search_shortcut(shortcut)) {
    (void)shell.register_quick_search_shortcut(store.snapshot().quick_search_shortcut);
    return fail(AppError::Kind::kShortcutTaken);
  }
  return respond_settings(store.update([&](Settings& s) { s.quick_search_shortcut = shortcut; }));
}

IpcReply dismiss_settings_notice(SettingsStore& store) {
  store.clear_recovery();
  // Converts to a JSON null: a successful answer without a value, not a failure.
  return nullptr;
}

}  // namespace lumetra::commands
