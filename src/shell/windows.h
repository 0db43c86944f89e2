// The two windows outside their pages: what closing the main window and the quick-search window
// losing focus do, bringing the main window forward (a second launch, the tray), hiding the
// quick-search window, the global shortcut's toggle and ending the application.
//
// Thread contract: main thread only; other threads reach these through GtkShellServices.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "settings/settings_store.h"
#include "shell/app_context.h"
#include "shell/bridge.h"

namespace lumetra::shell::windows {

inline constexpr std::string_view kMainLabel = "main";
inline constexpr std::string_view kQuickLabel = "quick";

// What the window handlers work on. The window pointers are weak: GLib clears them when the
// window is finalised, so a destroyed window reads as missing.
struct WindowSet {
  GtkApplication* app = nullptr;
  const AppContext* context = nullptr;
  WebKitWebContext* web = nullptr;
  Bridge* bridge = nullptr;
  GtkWindow* main = nullptr;
  GtkWindow* quick = nullptr;
  // Read by the main window's close; set by the set-up once the settings are loaded.
  std::shared_ptr<settings::SettingsStore> settings;
  // The accelerator the global shortcut is bound to ("<Alt><Shift>space"), when one is.
  std::optional<std::string> shortcut;
  // Whether a StatusNotifier host on the session bus shows the tray icon; tray::build_tray keeps
  // it current.
  bool tray_host = false;
};

// Points `slot` at `window` until the window is finalised, then clears it.
void track(GtkWindow*& slot, GtkWindow* window);

enum class WindowEvent { kCloseRequested, kFocusLost, kFocusGained };

// The window-event handler of both windows. Returns true when the event is stopped (the main
// window's close with keepInTray on while a tray shows the icon, which hides the window instead;
// without a tray nothing could bring it back, so the close ends the application).
bool on_window_event(WindowSet& windows, std::string_view label, WindowEvent event);

// Connects on_window_event to "delete-event" and the focus events of `window`.
void watch_window_events(WindowSet& windows, GtkWindow* window, std::string_view label);

// Unminimises, shows and focuses the main window when it exists.
void show_main_window(WindowSet& windows);

// Hides the quick-search window when it exists.
void hide_quick_window(WindowSet& windows);

// A second launch of the program: its arguments and folder are ignored; the main window comes
// forward.
void on_second_instance(WindowSet& windows);

// The global shortcut's handler: on a press, hides the quick-search window when it is visible
// and focused, else shows it; a release does nothing, and so does a press while the window does
// not exist. `time` is the key event's X server time, which the focus request needs.
void toggle_quick_window(WindowSet& windows, bool pressed, guint32 time);

// Lets `view` and all its frames navigate only to the application's own pages; every other
// navigation (another scheme, a dropped file, a remote address) and every new-window request is
// ignored, no new view is ever created, and a response the view cannot show is not downloaded.
void keep_on_own_pages(WebKitWebView* view);

// Cancels every download a view of `context` would start.
void refuse_downloads(WebKitWebContext* context);

}  // namespace lumetra::shell::windows

namespace lumetra::shell::app {

// Ends the application: the main loop quits and run ends the process with status 0. Without an
// application to ask, the process ends with status 0 at once.
void exit(windows::WindowSet& windows);

}  // namespace lumetra::shell::app
