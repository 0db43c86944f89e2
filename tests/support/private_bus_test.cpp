// The fake services the bus tests stand on: a service that ends must leave the bus then, even
// with calls on the way that it never answered. A test that waits for a name to go would
// otherwise wait until the process ends.
#include "tests/support/private_bus.h"

#include <gtest/gtest.h>

namespace lumetra::test {
namespace {

constexpr const char* kXml = R"(<node>
  <interface name="app.lumetra.Test">
    <method name="Ping"/>
  </interface>
</node>)";

bool has_owner(GDBusConnection* bus, const char* name) {
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
      "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
      -1, nullptr, nullptr);
  gboolean owned = FALSE;
  if (reply) {
    g_variant_get(reply, "(b)", &owned);
    g_variant_unref(reply);
  }
  return owned;
}

TEST(FakeBusService, LeavesTheBusWhenItEndsWithCallsStillOnTheirWay) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());
  GDBusConnection* client = g_dbus_connection_new_for_address_sync(
      bus.address().c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  ASSERT_NE(client, nullptr);
  {
    FakeBusService service(bus.address(), "app.lumetra.Test", "/app/lumetra/Test", kXml,
                           [](const std::string&, GVariant*) -> GVariant* { return nullptr; });
    ASSERT_TRUE(service.owned());
    // Calls arriving while the service ends: some are answered, the rest never run.
    for (int i = 0; i < 500; ++i) {
      g_dbus_connection_call(client, "app.lumetra.Test", "/app/lumetra/Test", "app.lumetra.Test",
                             "Ping", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr,
                             nullptr, nullptr);
    }
    g_dbus_connection_flush_sync(client, nullptr, nullptr);
  }
  EXPECT_TRUE(poll_until([&] { return !has_owner(client, "app.lumetra.Test"); }));
  g_object_unref(client);
}

}  // namespace
}  // namespace lumetra::test
