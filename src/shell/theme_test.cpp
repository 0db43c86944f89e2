/*
 * Checks the theme-name rule against a table, then the dark start by reading colours back from a
 * real window and web view. The second test steers the decision through GTK_THEME, which
 * gtk_prefers_dark reads afresh on each call. It needs a display and no portal answer, since a
 * portal would override the variable.
 */
#include "shell/theme.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <string>

namespace lumetra::shell {
namespace {

TEST(Theme, DarkThemeNames) {
  struct Case {
    const char* theme;
    bool dark;
  };
  const Case cases[] = {
      {"Adwaita-dark", true}, {"Adwaita:dark", true},   {"Yaru-dark:", true}, {"Adwaita", false},
      {"Darkly", false},      {"Adwaita:light", false}, {"", false}};
  for (const Case& c : cases) EXPECT_EQ(theme_name_is_dark(c.theme), c.dark) << c.theme;
}

std::string hex(const GdkRGBA& colour) {
  char text[16];
  // Adding 0.5 rounds to nearest; without it a channel stored as slightly under 30/255 would be
  // cut to 1D instead of 1E.
  std::snprintf(text, sizeof text, "#%02X%02X%02X%02X", static_cast<int>(colour.red * 255 + 0.5),
                static_cast<int>(colour.green * 255 + 0.5),
                static_cast<int>(colour.blue * 255 + 0.5),
                static_cast<int>(colour.alpha * 255 + 0.5));
  return text;
}

// A real window with a web view, as the shell builds the main window, on this test's display
// (no desktop portal answers on its private bus, so GTK's choice decides).
TEST(Theme, DarkStartGivesWindowAndViewTheDarkBackground) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "needs a display";
  struct Case {
    const char* gtk_theme;
    bool dark;
  };
  // Plain "Adwaita" does not settle the decision by itself, so the light case also relies on
  // GtkSettings not asking for dark.
  for (const Case& c : {Case{"Adwaita:dark", true}, Case{"Adwaita", false}}) {
    SCOPED_TRACE(c.gtk_theme);
    setenv("GTK_THEME", c.gtk_theme, 1);
    GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new());
    // A known light colour set beforehand shows whether start_dark left the view alone.
    const GdkRGBA light{0xf4 / 255.0, 0xf7 / 255.0, 0xf2 / 255.0, 1.0};
    webkit_web_view_set_background_color(view, &light);
    gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));

    EXPECT_EQ(start_dark(GTK_WINDOW(window), view), c.dark);

    GdkRGBA seen{};
    webkit_web_view_get_background_color(view, &seen);
    EXPECT_EQ(hex(seen), c.dark ? "#101E17FF" : "#F4F7F2FF");
    GdkRGBA* window_colour = nullptr;
    gtk_style_context_get(gtk_widget_get_style_context(window), GTK_STATE_FLAG_NORMAL,
                          "background-color", &window_colour, nullptr);
    ASSERT_NE(window_colour, nullptr);
    // The light window's colour comes from the theme, so the test only requires that it is not the
    // dark one.
    EXPECT_EQ(hex(*window_colour) == "#101E17FF", c.dark) << hex(*window_colour);
    gdk_rgba_free(window_colour);
    gtk_widget_destroy(window);
  }
}

}  // namespace
}  // namespace lumetra::shell
