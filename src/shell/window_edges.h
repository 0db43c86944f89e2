// Resize edges for a window without a frame: the window manager draws no border to drag, so a
// thin band along the window's own sides starts the manager's resize and shows the matching
// cursor. Everywhere else the window's content gets its events as before.
//
// Thread contract: edge_at anywhere; add_resize_edges and its handlers on the main thread only.
#pragma once

#include <gtk/gtk.h>

#include <optional>

namespace lumetra::shell::windows {

// How far in from the window's sides a press starts a resize, in logical pixels.
inline constexpr int kResizeBorder = 6;

// The side or corner that the point (x, y) of a `width` x `height` window lies on: within `border`
// pixels of one side, that side; within `border` of one side and within 2 * `border` of the side
// next to it, their corner. None inside the band and outside the window.
std::optional<GdkWindowEdge> edge_at(int x, int y, int width, int height, int border);

// The resize cursor's name for `edge` ("nw-resize", "n-resize"...).
const char* edge_cursor_name(GdkWindowEdge edge);

// Gives the resizable `window` resize edges over `content`, the widget that fills it: a press of
// the first button on the band of kResizeBorder pixels starts the window manager's resize from
// that edge or corner, and the pointer shows its resize cursor there. Off the band, and anywhere
// while the window is maximized or fullscreen, `content` gets its events as before. The handlers
// live as long as `content`.
void add_resize_edges(GtkWindow* window, GtkWidget* content);

}  // namespace lumetra::shell::windows
