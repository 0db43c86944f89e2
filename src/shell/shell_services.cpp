/*
 * Lets the program's services reach the pages, the asset grants and the GTK windows without
 * touching GTK from their own thread. Events and grants go straight to the bridge and the grants
 * object. Showing or hiding a window is handed to the main thread without waiting for a result.
 * Questions about a window or the tray, and the shortcut's registration, go there too, but the
 * caller blocks until the answer is back.
 */
#include "shell/shell_services.h"

#include <future>
#include <memory>

#include "platform/notifications.h"
#include "shell/shortcut.h"
#include "shell/tray.h"

namespace lumetra::shell {

namespace {

// Runs `question` on the main thread and waits for its answer.
template <typename T, typename F>
T ask_main_thread(F question) {
  // A promise can be moved but not copied; behind a shared pointer the posted function can be
  // copied. It also keeps the promise alive until set_value has returned, even if the waiting
  // thread has already gone on.
  auto answer = std::make_shared<std::promise<T>>();
  std::future<T> answered = answer->get_future();
  on_main_thread(
      [answer, question = std::move(question)]() mutable { answer->set_value(question()); });
  // Returns only after the posted function has run, so the main loop has to be running.
  return answered.get();
}

}  // namespace

GtkShellServices::GtkShellServices(Bridge& bridge, AssetGrants& grants, windows::WindowSet& windows)
    : bridge_(bridge), grants_(grants), windows_(windows) {}

Result<void> GtkShellServices::emit(std::string_view name, std::string payload_json) {
  return bridge_.emit(name, std::move(payload_json));
}

Result<void> GtkShellServices::emit_to(std::string_view window, std::string_view name,
                                       std::string payload_json) {
  return bridge_.emit_to(window, name, payload_json);
}

void GtkShellServices::hide_quick_window() {
  // The posted function holds `this`, so this object must still exist when the main thread gets to
  // it.
  on_main_thread([this] { windows::hide_quick_window(windows_); });
}

void GtkShellServices::show_main_window() {
  on_main_thread([this] { windows::show_main_window(windows_); });
}

Result<void> GtkShellServices::grant_asset_folder(const std::filesystem::path& folder) {
  grants_.grant(folder);
  return {};
}

Result<void> GtkShellServices::set_library_asset_folders(
    const std::vector<std::filesystem::path>& folders) {
  grants_.replace_library_folders(folders);
  return {};
}

bool GtkShellServices::main_window_focused() {
  // Without a main window the answer is false, and GTK is not asked.
  return ask_main_thread<bool>(
      [this] { return windows_.main != nullptr && gtk_window_is_active(windows_.main); });
}

bool GtkShellServices::tray_shown() {
  return ask_main_thread<bool>([this] { return tray::shown(windows_); });
}

Result<void> GtkShellServices::show_notification(std::string_view title, std::string_view body) {
  return platform::show_notification(title, body);
}

Result<void> GtkShellServices::register_quick_search_shortcut(
    const std::optional<std::string>& shortcut) {
  // The caller gets the registration's own result, failures included.
  return ask_main_thread<Result<void>>(
      [this, shortcut] { return windows::register_quick_shortcut(windows_, shortcut); });
}

}  // namespace lumetra::shell
