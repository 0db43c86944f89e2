#include "commands/settings_commands.h"

#include <filesystem>
#include <system_error>
#include <utility>
#include <vector>

namespace lumetra::commands {
namespace {

using settings::Settings;
using settings::SettingsStore;

IpcReply respond_saved(Result<Settings> saved) {
  if (!saved) return respond_settings(tl::unexpected(std::move(saved).error().into_ipc_error()));
  return respond_settings(std::move(*saved));
}

// A setter of one boolean setting with no follow-up.
IpcReply set_flag(SettingsStore& store, const Json& args, std::string_view command,
                  bool Settings::*member) {
  auto enabled = Args(command, args).boolean("enabled");
  if (!enabled) return tl::unexpected(std::move(enabled).error());
  return respond_saved(store.update([&](Settings& s) { s.*member = *enabled; }));
}

}  // namespace

IpcReply respond_settings(tl::expected<Settings, std::string> result) {
  if (!result) return tl::unexpected(std::move(result).error());
  Result<std::string> rendered = result->to_json();
  if (!rendered) {
    const AppError& error = rendered.error();
    return tl::unexpected(Json(error.source().value_or(error.message()))
                              .dump(-1, ' ', false, Json::error_handler_t::replace));
  }
  return std::move(*rendered);
}

IpcReply get_settings(const SettingsStore& store) { return respond_settings(store.snapshot()); }

IpcReply set_model_variant(SettingsStore& store, const Json& args) {
  auto variant = Args("set_model_variant", args).enumeration<settings::ModelVariant>("variant");
  if (!variant) return tl::unexpected(std::move(variant).error());
  return respond_saved(store.update([&](Settings& s) { s.model_variant = *variant; }));
}

IpcReply set_image_detail(SettingsStore& store, const Json& args) {
  auto detail = Args("set_image_detail", args).enumeration<settings::ImageDetail>("detail");
  if (!detail) return tl::unexpected(std::move(detail).error());
  return respond_saved(store.update([&](Settings& s) { s.image_detail = *detail; }));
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
  auto limit = Args("set_cpu_limit", args).enumeration<settings::CpuLimit>("limit");
  if (!limit) return tl::unexpected(std::move(limit).error());
  return respond_saved(store.update([&](Settings& s) { s.cpu_limit = *limit; }));
}

IpcReply set_folder_model(SettingsStore& store, const Json& args) {
  const Args read("set_folder_model", args);
  auto id = read.text("id");
  if (!id) return tl::unexpected(std::move(id).error());
  auto variant = read.optional_enumeration<settings::ModelVariant>("variant");
  if (!variant) return tl::unexpected(std::move(variant).error());
  auto detail = read.optional_enumeration<settings::ImageDetail>("detail");
  if (!detail) return tl::unexpected(std::move(detail).error());
  return respond_saved(store.update([&](Settings& s) -> Result<void> {
    for (settings::LibraryFolder& folder : s.folders) {
      if (folder.id != *id) continue;
      folder.model_variant = *variant;
      folder.image_detail = *detail;
      return {};
    }
    return fail(AppError::Kind::kFolderMissing);
  }));
}

IpcReply set_use_gpu(SettingsStore& store, index::SearchIndex& index,
                     runtime::ModelRuntime& runtime, const Json& args) {
  auto enabled = Args("set_use_gpu", args).boolean("enabled");
  if (!enabled) return tl::unexpected(std::move(enabled).error());
  if (index.indexing_busy()) return reject(AppError(AppError::Kind::kIndexBusy));
  Result<Settings> saved = store.update([&](Settings& s) { s.use_gpu = *enabled; });
  if (saved) runtime.set_accelerator(*enabled);
  return respond_saved(std::move(saved));
}

IpcReply set_watch_folders(SettingsStore& store, watcher::FolderWatcher& folders,
                           const Json& args) {
  auto enabled = Args("set_watch_folders", args).boolean("enabled");
  if (!enabled) return tl::unexpected(std::move(enabled).error());
  Result<Settings> saved = store.update([&](Settings& s) { s.watch_folders = *enabled; });
  if (saved) watcher::sync_watchers(store, folders);
  return respond_saved(std::move(saved));
}

IpcReply set_read_text_in_images(const index::AppHandle& app, const Json& args) {
  auto enabled = Args("set_read_text_in_images", args).boolean("enabled");
  if (!enabled) return tl::unexpected(std::move(enabled).error());
  Result<Settings> saved =
      app.settings->update([&](Settings& s) { s.read_text_in_images = *enabled; });
  if (saved && *enabled) {
    std::vector<std::string> ids;
    for (const settings::LibraryFolder& folder : saved->folders) {
      std::error_code ec;
      if (std::filesystem::is_directory(folder.path, ec)) ids.push_back(folder.id);
    }
    if (!ids.empty()) index::enqueue_folders(app, std::move(ids));
  }
  return respond_saved(std::move(saved));
}

IpcReply set_quick_search_shortcut(SettingsStore& store, ShellServices& shell, const Json& args) {
  auto shortcut = Args("set_quick_search_shortcut", args).optional_text("shortcut");
  if (!shortcut) return tl::unexpected(std::move(shortcut).error());
  // Registering first keeps a shortcut the desktop refuses out of the saved settings; the
  // shortcut that was working is put back.
  if (!shell.register_quick_search_shortcut(*shortcut)) {
    (void)shell.register_quick_search_shortcut(store.snapshot().quick_search_shortcut);
    return reject(AppError(AppError::Kind::kShortcutTaken));
  }
  return respond_saved(store.update([&](Settings& s) { s.quick_search_shortcut = *shortcut; }));
}

IpcReply dismiss_settings_notice(SettingsStore& store) {
  store.clear_recovery();
  return std::string("null");
}

}  // namespace lumetra::commands
