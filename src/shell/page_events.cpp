/*
 * Turns GTK signals of a window and its web view into JSON events for the page. Size signals end
 * in `report_size`, which compares against the last size sent. The drag handlers decide whether a
 * drag belongs to the relay and pass it to `DropRelay`, a small state machine that requests the
 * URI list and gets it back later through `on_drag_data`. Each state object hangs on its widget as
 * object data and lives as long as that does, while the `Bridge` is only borrowed and has to
 * outlive both.
 */
#include "shell/page_events.h"

#include <nlohmann/json.hpp>

namespace lumetra::shell {
namespace {

using Json = nlohmann::json;

// Long enough for the drop GTK reports right after its leave, short enough not to be seen.
constexpr guint kLeaveDelayMs = 50;

struct SizeWatch {
  Bridge* bridge;
  std::string label;
  // No real size equals -1, so the first configure event is always reported.
  int width = -1;
  int height = -1;
  bool maximized = false;
};

void report_size(SizeWatch& watch, GtkWindow* window, bool force) {
  int width = 0;
  int height = 0;
  gtk_window_get_size(window, &width, &height);
  // `force` lets a change of the maximized state through even when the size matches the last one
  // sent.
  if (!force && width == watch.width && height == watch.height) return;
  watch.width = width;
  watch.height = height;
  (void)watch.bridge->emit_to(watch.label, kResizedEvent,
                              Json{{"width", width}, {"height", height}}.dump());
}

gboolean on_configure(GtkWidget* widget, GdkEvent*, gpointer data) {
  report_size(*static_cast<SizeWatch*>(data), GTK_WINDOW(widget), false);
  return FALSE;
}

gboolean on_window_state(GtkWidget* widget, GdkEventWindowState* event, gpointer data) {
  auto* watch = static_cast<SizeWatch*>(data);
  const bool maximized = event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED;
  // This signal also fires for other state changes, such as focus, so only a flip of the maximized
  // bit counts.
  if (maximized != watch->maximized) {
    watch->maximized = maximized;
    report_size(*watch, GTK_WINDOW(widget), true);
  }
  return FALSE;
}

GdkAtom uri_list_atom() { return gdk_atom_intern_static_string("text/uri-list"); }

// A drag the relay takes: files from another application. Drags that start in the page itself
// stay WebKit's.
bool carries_outside_files(GdkDragContext* context) {
  // GTK knows the source widget only for drags begun inside this same program.
  if (gtk_drag_get_source_widget(context)) return false;
  for (GList* target = gdk_drag_context_list_targets(context); target; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list_atom()) return true;
  }
  return false;
}

DropRelay* relay_of(gpointer data) { return static_cast<DropRelay*>(data); }

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                        gpointer data) {
  DropRelay* relay = relay_of(data);
  // Once a drag is taken its targets are not examined again; `active()` alone keeps it with the
  // relay.
  if (!relay->active() && !carries_outside_files(context)) return FALSE;
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  relay->motion(x, y, [&] { gtk_drag_get_data(widget, context, uri_list_atom(), time); });
  return TRUE;
}

void on_drag_leave(GtkWidget* widget, GdkDragContext*, guint, gpointer data) {
  DropRelay* relay = relay_of(data);
  if (!relay->active()) return;
  // This signal has no return value, so it is stopped by name, where motion and drop stop by
  // returning TRUE.
  g_signal_stop_emission_by_name(widget, "drag-leave");
  relay->leave();
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint x, gint y, guint time,
                      gpointer data) {
  DropRelay* relay = relay_of(data);
  if (!relay->active() && !carries_outside_files(context)) return FALSE;
  relay->drop(x, y, [&] { gtk_drag_get_data(widget, context, uri_list_atom(), time); });
  return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data,
                  guint, guint time, gpointer user) {
  DropRelay* relay = relay_of(user);
  if (!relay->active()) return;
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  std::vector<std::string> uris;
  // Null when the data holds no URIs; the relay still gets the empty list, so its stage moves on.
  if (gchar** list = gtk_selection_data_get_uris(data)) {
    for (gchar** at = list; *at; ++at) uris.emplace_back(*at);
    g_strfreev(list);
  }
  // Only the answer to a drop may finish the drag; the one that brings "enter" arrives while the
  // pointer is still moving. FALSE tells the source not to delete its files.
  if (relay->received(uris)) gtk_drag_finish(context, TRUE, FALSE, time);
}

// The local paths of file URIs; other addresses are skipped.
std::vector<std::string> local_paths(const std::vector<std::string>& uris) {
  std::vector<std::string> paths;
  for (const std::string& uri : uris) {
    // Gives null for anything but a file URI and decodes escapes: a name written `a%20b.png` comes
    // out as `a b.png`.
    if (gchar* path = g_filename_from_uri(uri.c_str(), nullptr, nullptr)) {
      paths.emplace_back(path);
      g_free(path);
    }
  }
  return paths;
}

}  // namespace

void watch_resizes(Bridge& bridge, GtkWindow* window, const std::string& label) {
  auto* watch = new SizeWatch{&bridge, label};
  g_object_set_data_full(G_OBJECT(window), "lumetra-size-watch", watch,
                         [](gpointer p) { delete static_cast<SizeWatch*>(p); });
  g_signal_connect(window, "configure-event", G_CALLBACK(on_configure), watch);
  g_signal_connect(window, "window-state-event", G_CALLBACK(on_window_state), watch);
}

void watch_drops(Bridge& bridge, WebKitWebView* view, const std::string& label) {
  auto* relay = new DropRelay([&bridge, label](const std::string& payload) {
    (void)bridge.emit_to(label, kDragDropEvent, payload);
  });
  g_object_set_data_full(G_OBJECT(view), "lumetra-drop-relay", relay,
                         [](gpointer p) { delete static_cast<DropRelay*>(p); });
  // These run before WebKit's own class handlers; a drag the relay takes stops there.
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), relay);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), relay);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), relay);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), relay);
}

// The timeout holds a bare `this`, so it must not outlive the relay.
DropRelay::~DropRelay() { cancel_leave(); }

void DropRelay::motion(double x, double y, const Ask& ask) {
  // A motion within the delay continues the same drag, with no "leave" and no second "enter".
  cancel_leave();
  x_ = x;
  y_ = y;
  switch (stage_) {
    case Stage::kIdle:
      stage_ = Stage::kEntering;
      ++asked_;
      ask();
      break;
    case Stage::kOver:
      send("over", {});
      break;
    // Nothing is sent while data is awaited, but the position stored above goes out with the
    // answer.
    case Stage::kEntering:
    case Stage::kDropping:
      break;
  }
}

void DropRelay::leave() {
  cancel_leave();
  pending_leave_ = g_timeout_add(
      kLeaveDelayMs,
      [](gpointer data) -> gboolean {
        auto* relay = static_cast<DropRelay*>(data);
        // Returning `G_SOURCE_REMOVE` ends the source, so its id is forgotten here, or
        // `cancel_leave` would later remove a source that is gone.
        relay->pending_leave_ = 0;
        relay->stage_ = Stage::kIdle;
        relay->asked_ = 0;
        relay->send("leave", {});
        return G_SOURCE_REMOVE;
      },
      this);
}

void DropRelay::drop(double x, double y, const Ask& ask) {
  cancel_leave();
  x_ = x;
  y_ = y;
  stage_ = Stage::kDropping;
  // A drop during `kEntering` makes this 2. The first answer then completes the drop and leaves 1,
  // which keeps `active()` true, so the second answer is swallowed here and does not reach WebKit.
  ++asked_;
  ask();
}

bool DropRelay::received(const std::vector<std::string>& uris) {
  if (asked_ > 0) --asked_;
  switch (stage_) {
    case Stage::kEntering:
      stage_ = Stage::kOver;
      send("enter", local_paths(uris));
      return false;
    case Stage::kDropping:
      stage_ = Stage::kIdle;
      send("drop", local_paths(uris));
      return true;
    case Stage::kIdle:
    case Stage::kOver:
      return false;
  }
  return false;
}

// File names need not be valid UTF-8, on which a plain `dump` throws; `replace` substitutes the
// bad bytes instead.
void DropRelay::send(const char* type, const std::vector<std::string>& paths) {
  emit_(Json{{"type", type}, {"paths", paths}, {"position", {{"x", x_}, {"y", y_}}}}.dump(
      -1, ' ', false, Json::error_handler_t::replace));
}

void DropRelay::cancel_leave() {
  if (pending_leave_ != 0) g_source_remove(pending_leave_);
  pending_leave_ = 0;
}

}  // namespace lumetra::shell
