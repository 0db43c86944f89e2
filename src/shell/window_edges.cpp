/*
 * Makes the outer band of a window's content act as its resize border. Both pointer handlers
 * translate the event's position into the toplevel's coordinates and let edge_at sort it into one
 * of eight edges or none. Motion then changes the cursor, and a primary press starts a resize
 * drag. The handlers share one Edges, which remembers the edge last shown and is freed with the
 * press handler's connection.
 */
#include "shell/window_edges.h"

namespace lumetra::shell::windows {
namespace {

struct Edges {
  GtkWindow* window;
  std::optional<GdkWindowEdge> shown;  // the edge whose cursor is on the content now
};

// The edge under the pointer of `event`, from its position in the toplevel's own coordinates.
// None while the window is maximized or fullscreen, or not resizable.
std::optional<GdkWindowEdge> edge_of(const Edges& edges, GdkWindow* at, double x, double y) {
  // There is no GdkWindow until the widget is realized, so null here simply means no edge.
  GdkWindow* top = gtk_widget_get_window(GTK_WIDGET(edges.window));
  if (!top || !gtk_window_get_resizable(edges.window)) return std::nullopt;
  const GdkWindowState state = gdk_window_get_state(top);
  if (state & (GDK_WINDOW_STATE_MAXIMIZED | GDK_WINDOW_STATE_FULLSCREEN)) return std::nullopt;
  // The position is relative to the window that got the event, so each step up adds that window's
  // offset: x 5 in a child placed at 10 becomes 15. If the walk ends at null, the window doesn't
  // lie under this toplevel.
  while (at && at != top) {
    gdk_window_coords_to_parent(at, x, y, &x, &y);
    at = gdk_window_get_parent(at);
  }
  if (at != top) return std::nullopt;
  return edge_at(static_cast<int>(x), static_cast<int>(y), gdk_window_get_width(top),
                 gdk_window_get_height(top), kResizeBorder);
}

void show_cursor(Edges& edges, GdkWindow* at, std::optional<GdkWindowEdge> edge) {
  // Without this, each motion off the band would reset the cursor the content had just set.
  if (edge == edges.shown) return;
  edges.shown = edge;
  if (!edge) {
    // The content sets its own cursor again as the pointer moves on over it.
    gdk_window_set_cursor(at, nullptr);
    return;
  }
  GdkCursor* cursor = gdk_cursor_new_from_name(gdk_window_get_display(at), edge_cursor_name(*edge));
  gdk_window_set_cursor(at, cursor);
  // The cursor is null when the theme lacks the name, and g_object_unref doesn't take null.
  if (cursor) g_object_unref(cursor);
}

gboolean on_motion(GtkWidget*, GdkEventMotion* event, gpointer data) {
  auto& edges = *static_cast<Edges*>(data);
  const std::optional<GdkWindowEdge> edge = edge_of(edges, event->window, event->x, event->y);
  show_cursor(edges, event->window, edge);
  // TRUE keeps motion on the band from the content, which could otherwise put its own cursor back.
  return edge.has_value();
}

gboolean on_press(GtkWidget*, GdkEventButton* event, gpointer data) {
  auto& edges = *static_cast<Edges*>(data);
  // Double and triple clicks arrive through this signal too, as types of their own, and must not
  // start another drag.
  if (event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
  const std::optional<GdkWindowEdge> edge = edge_of(edges, event->window, event->x, event->y);
  if (!edge) return FALSE;
  gtk_window_begin_resize_drag(edges.window, *edge, static_cast<int>(event->button),
                               static_cast<int>(event->x_root), static_cast<int>(event->y_root),
                               event->time);
  return TRUE;
}

}  // namespace

std::optional<GdkWindowEdge> edge_at(int x, int y, int width, int height, int border) {
  if (x < 0 || y < 0 || x >= width || y >= height) return std::nullopt;
  // With a width of 100 and a border of 5, left is x 0 to 4 and right is 95 to 99.
  const bool left = x < border;
  const bool right = x >= width - border;
  const bool top = y < border;
  const bool bottom = y >= height - border;
  if (!left && !right && !top && !bottom) return std::nullopt;
  // Corners reach twice as far along the sides, which makes them easier to hit. With a border of 5
  // in a large window, (8, 2) is north-west although x is past the left band, while (12, 2) is
  // plain north.
  const int corner = 2 * border;
  const bool near_left = x < corner;
  const bool near_right = x >= width - corner;
  const bool near_top = y < corner;
  const bool near_bottom = y >= height - corner;
  // Corners are tested before sides, or the sides would claim their points. In a window so small
  // that corners overlap, the first match wins, starting with north-west.
  if ((top && near_left) || (left && near_top)) return GDK_WINDOW_EDGE_NORTH_WEST;
  if ((top && near_right) || (right && near_top)) return GDK_WINDOW_EDGE_NORTH_EAST;
  if ((bottom && near_left) || (left && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_WEST;
  if ((bottom && near_right) || (right && near_bottom)) return GDK_WINDOW_EDGE_SOUTH_EAST;
  if (top) return GDK_WINDOW_EDGE_NORTH;
  if (bottom) return GDK_WINDOW_EDGE_SOUTH;
  // Neither top nor bottom holds here, so the earlier test for no side leaves only left or right.
  return left ? GDK_WINDOW_EDGE_WEST : GDK_WINDOW_EDGE_EAST;
}

const char* edge_cursor_name(GdkWindowEdge edge) {
  switch (edge) {
    case GDK_WINDOW_EDGE_NORTH_WEST:
      return "nw-resize";
    case GDK_WINDOW_EDGE_NORTH:
      return "n-resize";
    case GDK_WINDOW_EDGE_NORTH_EAST:
      return "ne-resize";
    case GDK_WINDOW_EDGE_WEST:
      return "w-resize";
    case GDK_WINDOW_EDGE_EAST:
      return "e-resize";
    case GDK_WINDOW_EDGE_SOUTH_WEST:
      return "sw-resize";
    case GDK_WINDOW_EDGE_SOUTH:
      return "s-resize";
    case GDK_WINDOW_EDGE_SOUTH_EAST:
      return "se-resize";
  }
  return "default";
}

void add_resize_edges(GtkWindow* window, GtkWidget* content) {
  gtk_widget_add_events(content, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK);
  auto* edges = new Edges{window, std::nullopt};
  // Connected before the content's own handlers run (the signals run theirs last), so a press on
  // the band never reaches the page.
  g_signal_connect(content, "motion-notify-event", G_CALLBACK(on_motion), edges);
  // Only this connection frees the Edges; a destroy callback on the motion handler as well would
  // delete it twice.
  g_signal_connect_data(
      content, "button-press-event", G_CALLBACK(on_press), edges,
      [](gpointer data, GClosure*) { delete static_cast<Edges*>(data); }, GConnectFlags{});
}

}  // namespace lumetra::shell::windows
