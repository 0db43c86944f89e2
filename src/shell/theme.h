// The main window's dark start: whether the desktop asks for a dark appearance, and the dark
// background the main window and its web view then get before the page has painted.
//
// Thread contract: main thread only (GTK).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <optional>
#include <string_view>

#include "shell/app_context.h"

namespace lumetra::shell {

// The background of a dark start: opaque #101E17.
inline constexpr Rgba kDarkBackground{0x10, 0x1e, 0x17, 0xff};

// The desktop portal's org.freedesktop.appearance color-scheme (1 is dark), when a portal answers
// on the session bus; none without one.
std::optional<bool> portal_prefers_dark();

// GTK's own choice: gtk-application-prefer-dark-theme, or a theme whose name ends in "-dark"
// (GTK_THEME's "name:dark" form counts as dark too, as GTK itself reads it).
bool gtk_prefers_dark();

// Whether `theme` (a GTK theme name, perhaps with GTK_THEME's ":variant") names a dark theme.
bool theme_name_is_dark(std::string_view theme);

// The portal's answer, else GTK's.
bool system_prefers_dark();

// Sets `colour` as the background of `window` and of `view`. Either may be null.
void set_window_background(GtkWindow* window, WebKitWebView* view, const Rgba& colour);

// When `window` exists and the desktop asks for a dark appearance, gives it and `view`
// kDarkBackground; else leaves both alone. Returns whether it did.
bool start_dark(GtkWindow* window, WebKitWebView* view);

}  // namespace lumetra::shell
