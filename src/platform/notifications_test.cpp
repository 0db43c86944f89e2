/*
 * Calls show_notification on a private session bus, first while nobody owns the notification
 * service's name and then with a fake service that does. The first call must fail with a text, and
 * the second must deliver its title and body unchanged. The bus has to exist before the first call
 * and the fake service only after it.
 */
#include "platform/notifications.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "tests/support/private_bus.h"

namespace lumetra::platform {
namespace {

using test::PrivateBus;

// The handler reads arguments by position: in Notify, the fourth and fifth (indexes 3 and 4) are
// the summary and the body. Its replies must have the out types given here: one `u`, four strings,
// and an array of strings.
constexpr const char* kServerXml = R"(<node><interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/>
    <arg type="u" direction="out"/>
  </method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
</interface></node>)";

// A notification service on the private bus; it keeps the summary and body of every Notify call.
class FakeNotificationServer {
 public:
  explicit FakeNotificationServer(const std::string& address)
      : service_(address, "org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                 kServerXml, [this](const std::string& method, GVariant* params) {
                   return answer(method, params);
                 }) {}

  bool owned() const { return service_.owned(); }
  // Returns a copy under the lock, as the handler may add to the list meanwhile.
  std::vector<std::pair<std::string, std::string>> received() {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  GVariant* answer(const std::string& method, GVariant* params) {
    if (method == "Notify") {
      const gchar* summary = nullptr;
      const gchar* body = nullptr;
      // "&s" lends pointers into `params`; storing them as strings below makes the copies that
      // outlive the call.
      g_variant_get_child(params, 3, "&s", &summary);
      g_variant_get_child(params, 4, "&s", &body);
      std::lock_guard lock(mu_);
      received_.emplace_back(summary, body);
      // Notify answers with the notification's id. The same 1 serves for each call, as nothing
      // here looks a notification up again.
      return g_variant_new("(u)", 1u);
    }
    if (method == "GetServerInformation") return g_variant_new("(ssss)", "fake", "test", "1", "1.2");
    // What is left is GetCapabilities, the third method of the interface. `^as` reads the array up
    // to its null entry, so that entry must stay.
    const gchar* caps[] = {"body", nullptr};
    return g_variant_new("(^as)", caps);
  }

  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> received_;
  test::FakeBusService service_;  // last: serves once the members above exist
};

TEST(ShowNotification, ReachesTheServiceOrFailsWithTheBusText) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());

  // Nobody owns the service's name yet.
  Result<void> unanswered = show_notification("Title", "Body");
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error().kind(), AppError::Kind::kShell);
  EXPECT_FALSE(unanswered.error().message().empty());

  // Takes the name on the same bus, so the two calls differ in whether there is an owner and not
  // in how the bus is reached.
  FakeNotificationServer server(bus.address());
  ASSERT_TRUE(server.owned());
  Result<void> shown = show_notification("Your library is up to date", "12 files added to search.");
  ASSERT_TRUE(shown) << shown.error().message();
  const auto received = server.received();
  // Exactly one: the call that failed ended before this server existed and must not turn up late.
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].first, "Your library is up to date");
  EXPECT_EQ(received[0].second, "12 files added to search.");
}

}  // namespace
}  // namespace lumetra::platform
