/*
 * Decides whether to start dark and paints the window and web view accordingly. The portal is
 * asked first, and its answer stands even when it is not dark; GTK's environment variable and
 * settings count only when the portal yields no usable value. start_dark ties the two halves
 * together and touches no colour unless the decision is dark.
 */
#include "shell/theme.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace lumetra::shell {
namespace {

// The portal call blocks the calling thread, so this bounds how long a silent portal can hold up
// the start.
constexpr int kPortalTimeoutMs = 1000;

bool ends_with(std::string_view text, std::string_view tail) {
  return text.size() >= tail.size() && text.substr(text.size() - tail.size()) == tail;
}

// Settings.Read wraps the value in one variant more than ReadOne does; take off every layer.
GVariant* unwrap(GVariant* value) {
  // Consumes the caller's reference and returns one on the innermost value, which the caller must
  // release; each inner value is fetched before its wrapper is let go.
  while (value && g_variant_is_of_type(value, G_VARIANT_TYPE_VARIANT)) {
    GVariant* inner = g_variant_get_variant(value);
    g_variant_unref(value);
    value = inner;
  }
  return value;
}

}  // namespace

std::optional<bool> portal_prefers_dark() {
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!bus) return std::nullopt;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop",
      "org.freedesktop.portal.Settings", "Read",
      g_variant_new("(ss)", "org.freedesktop.appearance", "color-scheme"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kPortalTimeoutMs, nullptr, nullptr);
  g_object_unref(bus);
  if (!reply) return std::nullopt;
  GVariant* value = unwrap(g_variant_get_child_value(reply, 0));
  g_variant_unref(reply);
  std::optional<bool> dark;
  if (value && g_variant_is_of_type(value, G_VARIANT_TYPE_UINT32)) {
    // Any number other than 1 is still an answer, false, and keeps GTK from being asked; a value
    // of another type leaves the result empty.
    dark = g_variant_get_uint32(value) == 1;
  }
  if (value) g_variant_unref(value);
  return dark;
}

bool theme_name_is_dark(std::string_view theme) {
  const size_t colon = theme.find(':');
  if (colon != std::string_view::npos && theme.substr(colon + 1) == "dark") return true;
  // Without a colon, substr(0, npos) is the whole name. "Yaru-dark:" has an empty variant, fails
  // the test above and is dark through its name.
  return ends_with(theme.substr(0, colon), "-dark");
}

bool gtk_prefers_dark() {
  // Only a dark GTK_THEME settles the matter here; with any other value the settings below still
  // decide.
  if (const char* forced = std::getenv("GTK_THEME"); forced && theme_name_is_dark(forced)) {
    return true;
  }
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings) return false;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name,
               nullptr);
  const bool dark = prefer_dark || (name && theme_name_is_dark(name));
  // g_object_get hands over a copy of the string, so it is freed here; g_free accepts null.
  g_free(name);
  return dark;
}

bool system_prefers_dark() {
  if (std::optional<bool> portal = portal_prefers_dark()) return *portal;
  return gtk_prefers_dark();
}

void set_window_background(GtkWindow* window, WebKitWebView* view, const Rgba& colour) {
  if (window) {
    char css[128];
    std::snprintf(css, sizeof css,
                  "window.lumetra-start { background-color: rgba(%d,%d,%d,%.3f); }", colour.red,
                  colour.green, colour.blue, colour.alpha / 255.0);
    GtkCssProvider* provider = gtk_css_provider_new();
    gtk_css_provider_load_from_data(provider, css, -1, nullptr);
    GtkStyleContext* style = gtk_widget_get_style_context(GTK_WIDGET(window));
    gtk_style_context_add_class(style, "lumetra-start");
    // One step above the window's own background, which sits at the application priority.
    gtk_style_context_add_provider(style, GTK_STYLE_PROVIDER(provider),
                                   GTK_STYLE_PROVIDER_PRIORITY_APPLICATION + 1);
    // The style context holds its own reference, so the provider stays in effect after this one is
    // dropped.
    g_object_unref(provider);
  }
  if (view) {
    // GdkRGBA channels run from 0 to 1, so 0x10 becomes 16/255, about 0.063.
    const GdkRGBA rgba{colour.red / 255.0, colour.green / 255.0, colour.blue / 255.0,
                       colour.alpha / 255.0};
    webkit_web_view_set_background_color(view, &rgba);
  }
}

bool start_dark(GtkWindow* window, WebKitWebView* view) {
  // The window is tested first, so without one the portal is never called.
  if (!window || !system_prefers_dark()) return false;
  set_window_background(window, view, kDarkBackground);
  return true;
}

}  // namespace lumetra::shell
