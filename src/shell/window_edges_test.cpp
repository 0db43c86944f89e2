/*
 * Runs edge_at over a table of points in one window size and compares each answer with the
 * expected edge, or with none. It calls only that function, so it opens no window.
 */
#include "shell/window_edges.h"

#include <gtest/gtest.h>

namespace lumetra::shell::windows {
namespace {

TEST(WindowEdges, ThePointsOnTheBandAreItsSidesAndCorners) {
  // A 400 x 300 window with a band of 6 pixels; corners reach 12 pixels along each side.
  struct Case {
    int x, y;
    std::optional<GdkWindowEdge> edge;
  };
  // Points sit on both sides of a limit: at the left x = 5 is the band's last pixel and 6 is
  // content, at the right 394 = 400 - 6 is the first and 393 is content. (11, 11) is within 12 of
  // two sides but within 6 of neither, so it has no edge.
  const Case cases[] = {
      {200, 150, std::nullopt},
      {0, 150, GDK_WINDOW_EDGE_WEST},
      {5, 150, GDK_WINDOW_EDGE_WEST},
      {6, 150, std::nullopt},
      {399, 150, GDK_WINDOW_EDGE_EAST},
      {394, 150, GDK_WINDOW_EDGE_EAST},
      {393, 150, std::nullopt},
      {200, 0, GDK_WINDOW_EDGE_NORTH},
      {200, 5, GDK_WINDOW_EDGE_NORTH},
      {200, 299, GDK_WINDOW_EDGE_SOUTH},
      {200, 293, std::nullopt},
      {0, 0, GDK_WINDOW_EDGE_NORTH_WEST},
      {11, 0, GDK_WINDOW_EDGE_NORTH_WEST},
      {12, 0, GDK_WINDOW_EDGE_NORTH},
      {0, 11, GDK_WINDOW_EDGE_NORTH_WEST},
      {0, 12, GDK_WINDOW_EDGE_WEST},
      {11, 11, std::nullopt},
      {399, 0, GDK_WINDOW_EDGE_NORTH_EAST},
      {388, 3, GDK_WINDOW_EDGE_NORTH_EAST},
      {0, 299, GDK_WINDOW_EDGE_SOUTH_WEST},
      {399, 299, GDK_WINDOW_EDGE_SOUTH_EAST},
      {388, 299, GDK_WINDOW_EDGE_SOUTH_EAST},
      {387, 299, GDK_WINDOW_EDGE_SOUTH},
      {399, 288, GDK_WINDOW_EDGE_SOUTH_EAST},
      // Outside the window.
      {-1, 150, std::nullopt},
      {400, 150, std::nullopt},
      {200, 300, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(edge_at(c.x, c.y, 400, 300, 6), c.edge) << c.x << "," << c.y;
  }
}

}  // namespace
}  // namespace lumetra::shell::windows
