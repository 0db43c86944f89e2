#include "shell/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/app_dirs.h"
#include "base/file_util.h"
#include "shell/quick_window.h"

namespace lumetra::shell::tray {
namespace {

namespace fs = std::filesystem;

constexpr const char* kIconName = "lumetra-tray";

struct Item {
  const char* id;
  const char* label;
};

constexpr Item kItems[] = {
    {"open", "Open Lumetra"}, {"quick", "Quick search"}, {"quit", "Quit Lumetra"}};

struct Activated {
  windows::WindowSet* windows;
  const char* id;
};

void on_activate(GtkMenuItem*, gpointer data) {
  auto* activated = static_cast<Activated*>(data);
  on_menu_event(*activated->windows, activated->id);
}

// The folder holding the icon's PNG, or none when the icon cannot be written (the host then
// shows its own stand-in image).
std::optional<fs::path> write_icon(const AppContext& context) {
  if (context.default_icon_rgba.size() != size_t{kDefaultIconSide} * kDefaultIconSide * 4) {
    return std::nullopt;
  }
  const fs::path dir = fs::path(g_get_user_runtime_dir()) / std::string(kAppId) / "tray";
  if (!create_private_dirs(dir)) return std::nullopt;
  GdkPixbuf* icon = gdk_pixbuf_new_from_data(
      const_cast<guchar*>(context.default_icon_rgba.data()), GDK_COLORSPACE_RGB, TRUE, 8,
      kDefaultIconSide, kDefaultIconSide, kDefaultIconSide * 4, nullptr, nullptr);
  const std::string file = (dir / (std::string(kIconName) + ".png")).string();
  const bool saved = gdk_pixbuf_save(icon, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(icon);
  if (!saved) return std::nullopt;
  return dir;
}

}  // namespace

Result<void> build_tray(windows::WindowSet& windows) {
  GtkWidget* menu = gtk_menu_new();
  if (!menu) return fail(AppError::shell("the tray menu cannot be made"));
  GtkWidget* open_item = nullptr;
  for (const Item& item : kItems) {
    if (std::string_view(item.id) == "quit") {
      gtk_menu_shell_append(GTK_MENU_SHELL(menu), gtk_separator_menu_item_new());
    }
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label);
    if (!entry) return fail(AppError::shell("the tray menu cannot be made"));
    g_signal_connect_data(
        entry, "activate", G_CALLBACK(on_activate), new Activated{&windows, item.id},
        [](gpointer data, GClosure*) { delete static_cast<Activated*>(data); }, GConnectFlags{});
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), entry);
    if (std::string_view(item.id) == "open") open_item = entry;
  }
  gtk_widget_show_all(menu);

  const std::optional<fs::path> icon_dir =
      windows.context ? write_icon(*windows.context) : std::nullopt;
  AppIndicator* indicator =
      icon_dir
          ? app_indicator_new_with_path(
                "lumetra", kIconName, APP_INDICATOR_CATEGORY_APPLICATION_STATUS, icon_dir->c_str())
          : app_indicator_new("lumetra", "image-x-generic",
                              APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) return fail(AppError::shell("the tray icon cannot be made"));
  app_indicator_set_title(indicator, "Lumetra");
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_secondary_activate_target(indicator, open_item);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  // Deliberately kept: the icon lives until the process ends.
  return {};
}

void on_menu_event(windows::WindowSet& windows, std::string_view id) {
  if (id == "open") {
    windows::show_main_window(windows);
  } else if (id == "quick") {
    windows::show_quick_window(windows, gtk_get_current_event_time());
  } else if (id == "quit") {
    app::exit(windows);
  }
}

}  // namespace lumetra::shell::tray
