// The window shell's side of ShellServices: events through the page bridge, the main window's
// focus, desktop notifications, the asset protocol's grants and the global shortcut, which is
// not wired to the desktop yet.
//
// Thread contract: every member may be called from any thread. The main window's focus is read on
// the main thread; a caller on another thread waits for it, so the main thread must never wait on
// such a caller.
#pragma once

#include <gtk/gtk.h>

#include "base/shell.h"
#include "shell/asset_grants.h"
#include "shell/bridge.h"

namespace lumetra::shell {

class GtkShellServices final : public ShellServices {
 public:
  // Build on the main thread. `bridge` and `grants` must outlive this; `main_window` may be null
  // or go away later (then it is never focused).
  GtkShellServices(Bridge& bridge, AssetGrants& grants, GtkWindow* main_window);
  ~GtkShellServices() override;
  GtkShellServices(const GtkShellServices&) = delete;
  GtkShellServices& operator=(const GtkShellServices&) = delete;

  Result<void> emit(std::string_view name, std::string payload_json) override;
  // Never fails.
  Result<void> grant_asset_folder(const std::filesystem::path& folder) override;
  // Never fails.
  Result<void> set_library_asset_folders(
      const std::vector<std::filesystem::path>& folders) override;
  bool main_window_focused() override;
  Result<void> show_notification(std::string_view title, std::string_view body) override;
  // Always AppError::ShortcutTaken: no shortcut can be registered with the desktop yet.
  Result<void> register_quick_search_shortcut(const std::optional<std::string>& shortcut) override;

 private:
  Bridge& bridge_;
  AssetGrants& grants_;
  GtkWindow* main_window_;  // main thread only; cleared by GLib when the window is finalised
};

}  // namespace lumetra::shell
