#include "shell/quick_window.h"

#include <string>

#include "shell/web_context.h"
#ifdef LUMETRA_TEST_BUILD
#include "shell/title_report.h"
#endif

namespace lumetra::shell::windows {

Result<GtkWindow*> build_quick_window(WindowSet& windows) {
  if (!windows.web || !windows.bridge) return fail(AppError::shell("no web context"));
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!widget) return fail(AppError::shell("the quick-search window cannot be made"));
  GtkWindow* window = GTK_WINDOW(widget);
  if (windows.app) gtk_window_set_application(window, windows.app);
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
  windows.bridge->attach(view, label);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show(GTK_WIDGET(view));
#ifdef LUMETRA_TEST_BUILD
  report_page_titles(view, label);
#endif
  webkit_web_view_load_uri(view, page_uri(label).c_str());

  track(windows.quick, window);
  watch_window_events(windows, window, kQuickLabel);
  return window;
}

void show_quick_window(WindowSet& windows, guint32 time) {
  if (!windows.quick && !build_quick_window(windows)) return;
  gtk_widget_show(GTK_WIDGET(windows.quick));
  gtk_window_present_with_time(windows.quick, time);
  if (windows.bridge) {
    (void)windows.bridge->emit_to(kQuickLabel, "quick-search-shown", "null");
  }
}

}  // namespace lumetra::shell::windows
