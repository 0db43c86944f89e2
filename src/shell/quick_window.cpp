#include "shell/quick_window.h"

#include <X11/extensions/XInput2.h>
#include <gdk/gdkx.h>

#include <string>

#include "shell/page_events.h"
#include "shell/web_context.h"
#ifdef LUMETRA_TEST_BUILD
#include "shell/title_report.h"
#endif

namespace lumetra::shell::windows {
namespace {

// The global shortcut's key grab takes the keyboard focus from the focused window for as long as
// the key is down, and so would a popup of the quick page: without this the quick window would
// hide on every press of its own shortcut. A focus loss caused by a grab is dropped for it; the
// focus coming back when the grab ends is let through, since a window shown during the grab
// gets its focus only then.
int xinput_opcode = -1;

// GDK reads focus changes from XInput 2 events, and so does this.
GdkFilterReturn drop_grab_focus(GdkXEvent* native, GdkEvent*, gpointer data) {
  const auto* event = static_cast<const XEvent*>(native);
  if (event->type != GenericEvent || event->xcookie.extension != xinput_opcode ||
      event->xcookie.evtype != XI_FocusOut || !event->xcookie.data) {
    return GDK_FILTER_CONTINUE;
  }
  const auto* focus = static_cast<const XIFocusOutEvent*>(event->xcookie.data);
  if (focus->mode != XINotifyGrab) return GDK_FILTER_CONTINUE;
  const auto* windows = static_cast<const WindowSet*>(data);
  if (!windows->quick) return GDK_FILTER_CONTINUE;
  GdkWindow* own = gtk_widget_get_window(GTK_WIDGET(windows->quick));
  GdkWindow* target = gdk_x11_window_lookup_for_display(gdk_display_get_default(), focus->event);
  return own && target == own ? GDK_FILTER_REMOVE : GDK_FILTER_CONTINUE;
}

void keep_focus_through_grabs(WindowSet& windows) {
  static bool installed = false;
  GdkDisplay* display = gdk_display_get_default();
  if (installed || !display || !GDK_IS_X11_DISPLAY(display)) return;
  int first_event = 0;
  int first_error = 0;
  if (!XQueryExtension(gdk_x11_display_get_xdisplay(display), "XInputExtension", &xinput_opcode,
                       &first_event, &first_error)) {
    return;
  }
  gdk_window_add_filter(nullptr, drop_grab_focus, &windows);
  installed = true;
}

}  // namespace

Result<GtkWindow*> build_quick_window(WindowSet& windows) {
  if (!windows.web || !windows.bridge) return fail(AppError::shell("no web context"));
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!widget) return fail(AppError::shell("the quick-search window cannot be made"));
  GtkWindow* window = GTK_WINDOW(widget);
  // Not one of the application's windows: the application ends with the main window alone.
  gtk_window_set_title(window, "Quick search");
  gtk_window_set_default_size(window, kQuickWidth, kQuickHeight);
  gtk_widget_set_size_request(widget, kQuickWidth, kQuickHeight);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_decorated(window, FALSE);
  gtk_window_set_keep_above(window, TRUE);
  // Centred on every show, not only the first.
  gtk_window_set_position(window, GTK_WIN_POS_CENTER_ALWAYS);

  const std::string label(kQuickLabel);
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  windows.bridge->install(ucm, label);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", windows.web,
                                            "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  keep_on_own_pages(view);
  windows.bridge->attach(view, label);
  watch_drops(*windows.bridge, view, label);
  watch_resizes(*windows.bridge, window, label);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
#ifdef LUMETRA_TEST_BUILD
  report_page_titles(view, label);
#endif

  track(windows.quick, window);
  watch_window_events(windows, window, kQuickLabel);
  keep_focus_through_grabs(windows);
  // Realised now, so the hidden window already exists on the display.
  gtk_widget_realize(widget);
  return window;
}

void load_quick_page(WindowSet& windows) {
  if (!windows.quick) return;
  auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(windows.quick)));
  // A view that was given its page has a URI from then on, even while it loads.
  if (webkit_web_view_get_uri(view) == nullptr) {
    webkit_web_view_load_uri(view, page_uri(std::string(kQuickLabel)).c_str());
  }
}

void show_quick_window(WindowSet& windows, guint32 time) {
  if (!windows.quick && !build_quick_window(windows)) return;
  load_quick_page(windows);
  gtk_widget_show(GTK_WIDGET(windows.quick));
  gtk_window_present_with_time(windows.quick, time);
  if (windows.bridge) {
    (void)windows.bridge->emit_to(kQuickLabel, "quick-search-shown", "null");
  }
}

}  // namespace lumetra::shell::windows
