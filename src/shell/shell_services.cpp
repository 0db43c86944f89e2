#include "shell/shell_services.h"

#include <future>
#include <memory>

#include "platform/notifications.h"

namespace lumetra::shell {

GtkShellServices::GtkShellServices(Bridge& bridge, AssetGrants& grants, GtkWindow* main_window)
    : bridge_(bridge), grants_(grants), main_window_(main_window) {
  if (main_window_) {
    g_object_add_weak_pointer(G_OBJECT(main_window_), reinterpret_cast<gpointer*>(&main_window_));
  }
}

GtkShellServices::~GtkShellServices() {
  if (main_window_) {
    g_object_remove_weak_pointer(G_OBJECT(main_window_),
                                 reinterpret_cast<gpointer*>(&main_window_));
  }
}

Result<void> GtkShellServices::emit(std::string_view name, std::string payload_json) {
  return bridge_.emit(name, std::move(payload_json));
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
  auto answer = std::make_shared<std::promise<bool>>();
  std::future<bool> focused = answer->get_future();
  on_main_thread([this, answer] {
    answer->set_value(main_window_ != nullptr && gtk_window_is_active(main_window_));
  });
  return focused.get();
}

Result<void> GtkShellServices::show_notification(std::string_view title, std::string_view body) {
  return platform::show_notification(title, body);
}

Result<void> GtkShellServices::register_quick_search_shortcut(
    const std::optional<std::string>& /*shortcut*/) {
  return fail(AppError::Kind::kShortcutTaken);
}

}  // namespace lumetra::shell
