// The window shell's side of ShellServices: events through the page bridge, the two windows,
// desktop notifications, the asset protocol's grants and the global shortcut.
//
// Thread contract: every member may be called from any thread. The window operations run on the
// main thread; the main window's focus and the shortcut's registration are answered from there,
// a caller on another thread waiting for the answer, so the main thread must never wait on such a
// caller.
#pragma once

#include <gtk/gtk.h>

#include "base/shell.h"
#include "shell/asset_grants.h"
#include "shell/bridge.h"
#include "shell/windows.h"

namespace lumetra::shell {

class GtkShellServices final : public ShellServices {
 public:
  // Build on the main thread. `bridge`, `grants` and `windows` must outlive this; the windows
  // may be missing or go away later.
  GtkShellServices(Bridge& bridge, AssetGrants& grants, windows::WindowSet& windows);
  GtkShellServices(const GtkShellServices&) = delete;
  GtkShellServices& operator=(const GtkShellServices&) = delete;

  Result<void> emit(std::string_view name, std::string payload_json) override;
  Result<void> emit_to(std::string_view window, std::string_view name,
                       std::string payload_json) override;
  void hide_quick_window() override;
  void show_main_window() override;
  // Never fails.
  Result<void> grant_asset_folder(const std::filesystem::path& folder) override;
  // Never fails.
  Result<void> set_library_asset_folders(
      const std::vector<std::filesystem::path>& folders) override;
  bool main_window_focused() override;
  // tray::shown, asked on the main thread.
  bool tray_shown() override;
  Result<void> show_notification(std::string_view title, std::string_view body) override;
  // windows::register_quick_shortcut.
  Result<void> register_quick_search_shortcut(const std::optional<std::string>& shortcut) override;

 private:
  Bridge& bridge_;
  AssetGrants& grants_;
  windows::WindowSet& windows_;  // main thread only
};

}  // namespace lumetra::shell
