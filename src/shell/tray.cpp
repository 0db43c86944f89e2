#include "shell/tray.h"

#include <libayatana-appindicator/app-indicator.h>

#include <filesystem>
#include <optional>
#include <string>

#include "base/app_dirs.h"
#include "base/c_handle.h"
#include "base/file_util.h"
#include "shell/quick_window.h"

// Last: Xlib's macros (Bool, Status, None...) would break the headers above.
#include <gdk/gdkx.h>

namespace lumetra::shell::tray {
namespace {

namespace fs = std::filesystem;

// The PNG in the item's own folder is named as the application, so a host that looks the name up
// in the icon theme instead finds the installed icon of the same drawing.
const std::string& icon_name() {
  static const std::string name(kAppId);
  return name;
}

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
  const std::string file = (dir / (icon_name() + ".png")).string();
  const bool saved = gdk_pixbuf_save(icon, file.c_str(), "png", nullptr, nullptr);
  g_object_unref(icon);
  if (!saved) return std::nullopt;
  return dir;
}

constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

using VariantHandle = CHandle<GVariant, g_variant_unref>;

// The answer to whether the watcher has a host; a failed call reads as none.
void on_host_answer(GObject* bus, GAsyncResult* result, gpointer data) {
  VariantHandle reply(g_dbus_connection_call_finish(G_DBUS_CONNECTION(bus), result, nullptr));
  bool host = false;
  if (reply) {
    VariantHandle value(g_variant_get_child_value(reply.get(), 0));
    VariantHandle inner(g_variant_get_variant(value.get()));
    host = g_variant_is_of_type(inner.get(), G_VARIANT_TYPE_BOOLEAN) &&
           g_variant_get_boolean(inner.get());
  }
  static_cast<windows::WindowSet*>(data)->tray_host = host;
}

// Replies and signals come in the bus's order, so the last answer asked for is the current one.
void ask_for_host(GDBusConnection* bus, windows::WindowSet* windows) {
  g_dbus_connection_call(bus, kWatcherName, kWatcherPath, "org.freedesktop.DBus.Properties", "Get",
                         g_variant_new("(ss)", kWatcherName, "IsStatusNotifierHostRegistered"),
                         G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, -1, nullptr,
                         on_host_answer, windows);
}

// A host registered or gone at the watcher.
void on_watcher_signal(GDBusConnection* bus, const char*, const char*, const char*, const char*,
                       GVariant*, gpointer data) {
  ask_for_host(bus, static_cast<windows::WindowSet*>(data));
}

void on_watcher_appeared(GDBusConnection* bus, const char*, const char*, gpointer data) {
  ask_for_host(bus, static_cast<windows::WindowSet*>(data));
}

void on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
  static_cast<windows::WindowSet*>(data)->tray_host = false;
}

// Follows the watcher on the session bus for as long as the process runs.
void follow_tray_host(windows::WindowSet& windows) {
  GDBusConnection* bus =
      windows.app ? g_application_get_dbus_connection(G_APPLICATION(windows.app)) : nullptr;
  if (!bus) return;
  g_dbus_connection_signal_subscribe(bus, kWatcherName, kWatcherName, nullptr, kWatcherPath,
                                     nullptr, G_DBUS_SIGNAL_FLAGS_NONE, on_watcher_signal, &windows,
                                     nullptr);
  g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                 on_watcher_appeared, on_watcher_vanished, &windows, nullptr);
}

// An XEmbed system tray owns the manager selection of the screen; the indicator library puts a
// stand-in status icon there when no StatusNotifier host takes the icon.
bool xembed_tray() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display || !GDK_IS_X11_DISPLAY(display)) return false;
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(XDefaultScreen(x));
  return XGetSelectionOwner(x, gdk_x11_get_xatom_by_name_for_display(display, selection.c_str())) !=
         None;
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
      icon_dir ? app_indicator_new_with_path("lumetra", icon_name().c_str(),
                                             APP_INDICATOR_CATEGORY_APPLICATION_STATUS,
                                             icon_dir->c_str())
               : app_indicator_new("lumetra", "image-x-generic",
                                   APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (!indicator) return fail(AppError::shell("the tray icon cannot be made"));
  app_indicator_set_title(indicator, "Lumetra");
  app_indicator_set_menu(indicator, GTK_MENU(menu));
  app_indicator_set_secondary_activate_target(indicator, open_item);
  app_indicator_set_status(indicator, APP_INDICATOR_STATUS_ACTIVE);
  // Deliberately kept: the icon lives until the process ends.
  follow_tray_host(windows);
  return {};
}

bool shown(const windows::WindowSet& windows) { return windows.tray_host || xembed_tray(); }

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
