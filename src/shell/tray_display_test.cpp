// Whether a tray shows the icon, on a real display and session bus (tests/support/
// display_run.sh): a StatusNotifierWatcher with a registered host, followed as it comes and goes,
// and an XEmbed system tray's manager selection.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <string>

#include "shell/tray.h"
#include "tests/support/page_script.h"
#include "tests/support/private_bus.h"

// Last: Xlib's macros (Bool, Status, None...) would break the headers above.
#include <X11/Xlib.h>

namespace lumetra::shell::tray {
namespace {

using test::spin_until;

constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
  </interface>
</node>)";

TEST(TrayDisplay, TheIconIsShownWhileAWatcherHasAHostOrAnXEmbedTrayRuns) {
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr)) << "no display: run under display_run.sh";
  const char* bus = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_NE(bus, nullptr) << "no session bus: run under display_run.sh";
  GtkApplication* app = gtk_application_new("app.lumetra.TrayTest", G_APPLICATION_NON_UNIQUE);
  ASSERT_TRUE(g_application_register(G_APPLICATION(app), nullptr, nullptr));
  windows::WindowSet windows;
  windows.app = app;
  ASSERT_TRUE(build_tray(windows));
  EXPECT_FALSE(shown(windows));

  {
    test::FakeBusService watcher(bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher",
                                 kWatcherXml,
                                 [](const std::string& method, GVariant* params) -> GVariant* {
                                   if (method != "Get") return nullptr;
                                   const char* property = nullptr;
                                   g_variant_get_child(params, 1, "&s", &property);
                                   GVariant* value = std::string(property) == "ProtocolVersion"
                                                         ? g_variant_new_int32(0)
                                                         : g_variant_new_boolean(TRUE);
                                   return g_variant_new("(v)", value);
                                 });
    ASSERT_TRUE(watcher.owned());
    EXPECT_TRUE(spin_until([&] { return shown(windows); }));
  }
  EXPECT_TRUE(spin_until([&] { return !shown(windows); }));

  // Another client takes the screen's tray manager selection, then lets it go with its window.
  Display* other = XOpenDisplay(nullptr);
  ASSERT_NE(other, nullptr);
  const Window manager = XCreateSimpleWindow(other, DefaultRootWindow(other), 0, 0, 1, 1, 0, 0, 0);
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(DefaultScreen(other));
  XSetSelectionOwner(other, XInternAtom(other, selection.c_str(), False), manager, CurrentTime);
  XSync(other, False);
  EXPECT_TRUE(shown(windows));
  XDestroyWindow(other, manager);
  XSync(other, False);
  EXPECT_FALSE(shown(windows));
  XCloseDisplay(other);
  g_object_unref(app);
}

}  // namespace
}  // namespace lumetra::shell::tray
