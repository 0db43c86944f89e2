// The resize edges of a frameless window holding a real web view, driven by xdotool's pointer
// under a real window manager: a drag from the right edge resizes the window, the edge shows its
// cursor, a press inside reaches the page, and a maximized window leaves its edges to the page.
// Needs a display, a window manager and xdotool: ctest runs it through tests/support/
// display_run.sh --window-manager.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <utility>

#include "shell/window_edges.h"
#include "tests/support/page_script.h"
#include "tests/support/run_tool.h"

namespace lumetra::shell::windows {
namespace {

using test::spin_until;

// A page that counts the presses it gets in its title.
constexpr const char* kPage =
    "data:text/html,<html><body style='margin:0;height:100vh'><script>let presses = 0;"
    "document.title = 'presses 0';"
    "addEventListener('mousedown', () => { document.title = 'presses ' + ++presses; });"
    "</script></body></html>";

gboolean note_motion(GtkWidget*, GdkEvent* event, gpointer seen) {
  if (event->type == GDK_MOTION_NOTIFY) {
    *static_cast<std::pair<int, int>*>(seen) = {static_cast<int>(event->motion.x),
                                                static_cast<int>(event->motion.y)};
  }
  return FALSE;
}

class WindowEdgesDisplay : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under display_run.sh";
    view_ = WEBKIT_WEB_VIEW(webkit_web_view_new());
    window_ = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
    gtk_window_set_decorated(window_, FALSE);
    gtk_window_set_default_size(window_, 400, 300);
    gtk_window_move(window_, 100, 100);
    gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
    // Ahead of every other handler of the view's events: where the view saw the pointer last.
    g_signal_connect(view_, "event", G_CALLBACK(note_motion), &seen_);
    add_resize_edges(window_, GTK_WIDGET(view_));
    gtk_widget_show_all(GTK_WIDGET(window_));
    webkit_web_view_load_uri(view_, kPage);
    ASSERT_TRUE(spin_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window_)); }));
    ASSERT_TRUE(spin_until([&] { return title() == "presses 0"; })) << title();
  }

  void TearDown() override {
    if (view_) webkit_web_view_terminate_web_process(view_);
    if (window_) gtk_widget_destroy(GTK_WIDGET(window_));
  }

  std::string title() const {
    const char* text = webkit_web_view_get_title(view_);
    return text ? text : "";
  }

  int width() const { return gtk_widget_get_allocated_width(GTK_WIDGET(window_)); }
  int height() const { return gtk_widget_get_allocated_height(GTK_WIDGET(window_)); }

  // The window's point (x, y) on the screen, where it is now.
  std::pair<int, int> on_screen(int x, int y) const {
    int left = 0;
    int top = 0;
    gdk_window_get_origin(gtk_widget_get_window(GTK_WIDGET(window_)), &left, &top);
    return {left + x, top + y};
  }

  // Moves the pointer to the window's point (x, y) and waits until the view has seen it there.
  void point_at(int x, int y) {
    const auto [sx, sy] = on_screen(x, y);
    ASSERT_EQ(test::run_tool({"xdotool", "mousemove", std::to_string(sx), std::to_string(sy)}), 0);
    ASSERT_TRUE(spin_until([&] { return seen_ == std::pair(x, y); }))
        << "last seen at " << seen_.first << "," << seen_.second;
  }

  void press_at(int x, int y) {
    point_at(x, y);
    ASSERT_EQ(test::run_tool({"xdotool", "click", "1"}), 0);
  }

  // Where the pointer is now, in the window's coordinates, whoever holds it.
  std::pair<int, int> pointer() const {
    GdkDevice* device =
        gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default()));
    int x = 0;
    int y = 0;
    gdk_window_get_device_position(gtk_widget_get_window(GTK_WIDGET(window_)), device, &x, &y,
                                   nullptr);
    return {x, y};
  }

  // Releases the button that holds the window manager's drag and waits until the manager has let
  // go of the pointer: the window's width stays put and the view sees the pointer again. Until
  // then the manager takes every move (the view sees none) and the window may follow them. On a
  // loaded machine the manager can miss the release, taking the pointer only after it came, and
  // then holds it for good; so each round that ends without the view seeing the pointer at a new
  // point sends the release again and, since the server drops a release of a button already up,
  // Escape as well, which ends a drag of the manager's (it holds the keyboard meanwhile) and
  // otherwise goes to the page, which ignores it. The new points lie below the drag's end, which a
  // drag of the right edge does not follow, and inside the window's width of the moment. A round's
  // patience only paces those retries; spin_until's deadline ends a manager that never lets go.
  void end_drag() {
    ASSERT_EQ(test::run_tool({"xdotool", "mouseup", "1"}), 0);
    const auto [x, y] = pointer();
    int round = 0;
    const bool let_go = spin_until([&] {
      const int before = width();
      const std::pair probe(std::min(x, before - 3), y + 1 + round++);
      const auto [sx, sy] = on_screen(probe.first, probe.second);
      test::run_tool({"xdotool", "mousemove", std::to_string(sx), std::to_string(sy)});
      if (spin_until([&] { return seen_ == probe; }, std::chrono::seconds(2)) &&
          width() == before) {
        return true;
      }
      test::run_tool({"xdotool", "mouseup", "1"});
      test::run_tool({"xdotool", "key", "Escape"});
      return false;
    });
    ASSERT_TRUE(let_go) << "the window manager still holds the pointer after " << round
                        << " rounds; last seen at " << seen_.first << "," << seen_.second;
  }

  GdkCursor* cursor() const {
    return gdk_window_get_cursor(gtk_widget_get_window(GTK_WIDGET(view_)));
  }

  WebKitWebView* view_ = nullptr;
  GtkWindow* window_ = nullptr;
  std::pair<int, int> seen_{-1, -1};
};

TEST_F(WindowEdgesDisplay, ADragFromTheRightEdgeResizesThePageKeepsItsPressesInside) {
  press_at(200, 150);
  ASSERT_TRUE(spin_until([&] { return title() == "presses 1"; })) << title();

  const int start = width();
  const int edge_x = start - 2;
  point_at(edge_x, 150);
  // Named cursors are made once per display, so the edge's is this very one.
  GdkCursor* resize = gdk_cursor_new_from_name(gdk_display_get_default(), "e-resize");
  EXPECT_EQ(cursor(), resize);

  // The manager takes the drag once it has the request; every other move comes after that, so
  // the pointer goes back and forth until the window has followed it.
  ASSERT_EQ(test::run_tool({"xdotool", "mousedown", "1"}), 0);
  const auto [sx, sy] = on_screen(edge_x, 150);
  int step = 0;
  const bool followed = spin_until([&] {
    const int to = sx + 60 + (step++ % 2);
    test::run_tool({"xdotool", "mousemove", std::to_string(to), std::to_string(sy)});
    return width() >= start + 50;
  });
  ASSERT_NO_FATAL_FAILURE(end_drag());
  ASSERT_TRUE(followed) << "width " << width() << " from " << start;
  EXPECT_LE(width(), start + 62);

  // Back inside, the page's own cursor and presses again.
  point_at(200, 150);
  EXPECT_NE(cursor(), resize);
  g_object_unref(resize);
  press_at(200, 150);
  ASSERT_TRUE(spin_until([&] { return title() == "presses 2"; })) << title();
}

TEST_F(WindowEdgesDisplay, AMaximizedWindowLeavesItsEdgesToThePage) {
  gtk_window_maximize(window_);
  ASSERT_TRUE(spin_until([&] { return gtk_window_is_maximized(window_) && width() > 400; }));
  const int full = width();
  press_at(full - 2, height() / 2);
  ASSERT_TRUE(spin_until([&] { return title() == "presses 1"; })) << title();
  EXPECT_EQ(width(), full);
}

}  // namespace
}  // namespace lumetra::shell::windows
