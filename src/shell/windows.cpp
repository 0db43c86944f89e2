/*
 * Turns GTK and WebKit signals into the windows' behaviour. watch_window_events hooks a window's
 * close and focus signals to small handlers, which unpack a Watched and pass the event to
 * on_window_event; its result tells GTK whether a close stops there. These paths share one
 * WindowSet, whose window pointers may be null and are tested before use. The web side is
 * separate: keep_on_own_pages and refuse_downloads attach handlers without state to a view and to
 * a context.
 */
#include "shell/windows.h"

#include <cstdlib>

#include "shell/bridge.h"
#include "shell/quick_window.h"
#include "shell/tray.h"

namespace lumetra::shell::windows {
namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(
          WEBKIT_NAVIGATION_POLICY_DECISION(decision));
      WebKitURIRequest* request = webkit_navigation_action_get_request(action);
      if (is_own_page(webkit_uri_request_get_uri(request))) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      // TRUE tells WebKit that the decision is taken; otherwise its default handling would go on
      // to decide.
      return TRUE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION:
      webkit_policy_decision_ignore(decision);
      return TRUE;
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      if (webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_use(decision);
      } else {
        webkit_policy_decision_ignore(decision);
      }
      return TRUE;
    }
    default:
      webkit_policy_decision_ignore(decision);
      return TRUE;
  }
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return nullptr; }

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) {
  webkit_download_cancel(download);
}

// The data of one signal connection. The label is a copy, so the caller's string_view may end
// after connecting; `windows` is only borrowed and must outlive the connection.
struct Watched {
  WindowSet* windows;
  std::string label;
};

gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
  auto* watched = static_cast<Watched*>(data);
  // TRUE keeps GTK from destroying the window, which is its default answer to "delete-event".
  return on_window_event(*watched->windows, watched->label, WindowEvent::kCloseRequested);
}

gboolean on_focus_out(GtkWidget*, GdkEvent*, gpointer data) {
  auto* watched = static_cast<Watched*>(data);
  on_window_event(*watched->windows, watched->label, WindowEvent::kFocusLost);
  // FALSE lets GTK's own focus handling run as well.
  return FALSE;
}

gboolean on_focus_in(GtkWidget*, GdkEvent*, gpointer data) {
  auto* watched = static_cast<Watched*>(data);
  on_window_event(*watched->windows, watched->label, WindowEvent::kFocusGained);
  return FALSE;
}

}  // namespace

// GLib keeps the address of `slot` itself and writes null there later, so the slot must neither
// move nor go away while the window lives.
void track(GtkWindow*& slot, GtkWindow* window) {
  slot = window;
  g_object_add_weak_pointer(G_OBJECT(window), reinterpret_cast<gpointer*>(&slot));
}

bool on_window_event(WindowSet& windows, std::string_view label, WindowEvent event) {
  if (label == kQuickLabel && event == WindowEvent::kFocusLost) {
    hide_quick_window(windows);
    return false;
  }
  if (label == kMainLabel && event == WindowEvent::kCloseRequested) {
    // Until the settings are loaded a close counts as "keep", provided the tray icon is shown.
    const bool keep =
        tray::shown(windows) && (!windows.settings || windows.settings->snapshot().keep_in_tray);
    if (keep) {
      if (windows.main) gtk_widget_hide(GTK_WIDGET(windows.main));
      return true;
    }
    // With an application set, exit returns here, and the false below then lets GTK destroy the
    // window.
    app::exit(windows);
  }
  return false;
}

void watch_window_events(WindowSet& windows, GtkWindow* window, std::string_view label) {
  auto connect = [&](const char* signal, GCallback handler) {
    // Each connection owns its own Watched, which GLib deletes through the closure notify when the
    // handler is disconnected or the window goes away.
    g_signal_connect_data(
        window, signal, handler, new Watched{&windows, std::string(label)},
        [](gpointer data, GClosure*) { delete static_cast<Watched*>(data); }, GConnectFlags{});
  };
  connect("delete-event", G_CALLBACK(on_delete));
  connect("focus-out-event", G_CALLBACK(on_focus_out));
  connect("focus-in-event", G_CALLBACK(on_focus_in));
}

void show_main_window(WindowSet& windows) {
  if (!windows.main) return;
  gtk_window_deiconify(windows.main);
  gtk_widget_show(GTK_WIDGET(windows.main));
  gtk_window_present_with_time(windows.main, gtk_get_current_event_time());
}

void hide_quick_window(WindowSet& windows) {
  if (windows.quick) gtk_widget_hide(GTK_WIDGET(windows.quick));
}

void on_second_instance(WindowSet& windows) { show_main_window(windows); }

void toggle_quick_window(WindowSet& windows, bool pressed, guint32 time) {
  if (!pressed || !windows.quick) return;
  // A window that is visible but not focused is not hidden: the press goes on to
  // show_quick_window.
  if (gtk_widget_get_visible(GTK_WIDGET(windows.quick)) && gtk_window_is_active(windows.quick)) {
    hide_quick_window(windows);
    return;
  }
  show_quick_window(windows, time);
}

void keep_on_own_pages(WebKitWebView* view) {
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "create", G_CALLBACK(on_create), nullptr);
}

void refuse_downloads(WebKitWebContext* context) {
  g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), nullptr);
}

}  // namespace lumetra::shell::windows

namespace lumetra::shell::app {

void exit(windows::WindowSet& windows) {
  if (!windows.app) std::exit(0);
  // Only asks the main loop to stop and returns, so callers must expect to run on after it.
  g_application_quit(G_APPLICATION(windows.app));
}

}  // namespace lumetra::shell::app
