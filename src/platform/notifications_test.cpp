#include "platform/notifications.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/poll.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace lumetra::platform {
namespace {

// A private session bus: a dbus-daemon of our own, with no services to activate, whose address
// becomes this process's session bus. Stopped by its process id.
class PrivateBus {
 public:
  PrivateBus() {
    const std::string config = (dir_.path() / "bus.conf").string();
    std::ofstream(config) << R"(<busconfig><type>session</type>
      <listen>unix:dir=)" << dir_.path().string()
                          << R"(</listen>
      <policy context="default"><allow send_destination="*" eavesdrop="true"/>
      <allow eavesdrop="true"/><allow own="*"/></policy>
      </busconfig>)";
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    const std::string config_arg = "--config-file=" + config;
    char* argv[] = {const_cast<char*>("dbus-daemon"), const_cast<char*>(config_arg.c_str()),
                    const_cast<char*>("--nofork"), const_cast<char*>("--print-address"), nullptr};
    if (posix_spawnp(&pid_, "dbus-daemon", &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char c = 0;
    while (::read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    ::close(out[0]);
    if (!address_.empty()) ::setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
  }
  ~PrivateBus() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }

  const std::string& address() const { return address_; }

 private:
  test::TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
};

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

// A notification service on the private bus, on a thread of its own; it keeps the summary and
// body of every Notify call.
class FakeNotificationServer {
 public:
  explicit FakeNotificationServer(const std::string& address)
      : thread_([this, address] { serve(address); }) {
    test::poll_until([&] { return owned_.load() || done_.load(); });
  }
  ~FakeNotificationServer() {
    if (owned_) {
      // Queued on the server's context, so a quit cannot come before the loop runs.
      GSource* quit = g_idle_source_new();
      g_source_set_callback(
          quit,
          [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          loop_, nullptr);
      g_source_attach(quit, context_);
      g_source_unref(quit);
    }
    thread_.join();
    g_main_context_unref(context_);
  }

  bool owned() const { return owned_.load(); }
  std::vector<std::pair<std::string, std::string>> received() {
    std::lock_guard lock(mu_);
    return received_;
  }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer self_ptr) {
    auto* self = static_cast<FakeNotificationServer*>(self_ptr);
    const std::string name = method;
    if (name == "Notify") {
      const gchar* summary = nullptr;
      const gchar* body = nullptr;
      g_variant_get_child(params, 3, "&s", &summary);
      g_variant_get_child(params, 4, "&s", &body);
      {
        std::lock_guard lock(self->mu_);
        self->received_.emplace_back(summary, body);
      }
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", 1u));
    } else if (name == "GetServerInformation") {
      g_dbus_method_invocation_return_value(invocation,
                                            g_variant_new("(ssss)", "fake", "test", "1", "1.2"));
    } else {
      const gchar* caps[] = {"body", nullptr};
      g_dbus_method_invocation_return_value(invocation, g_variant_new("(^as)", caps));
    }
  }

  void serve(const std::string& address) {
    GMainContext* context = context_;
    g_main_context_push_thread_default(context);
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(kServerXml, nullptr);
    if (conn && info) {
      const GDBusInterfaceVTable vtable = {&on_call, nullptr, nullptr, {}};
      g_dbus_connection_register_object(conn, "/org/freedesktop/Notifications", info->interfaces[0],
                                        &vtable, this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", "org.freedesktop.Notifications", 4u),
          G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply) {
        g_variant_unref(reply);
        loop_ = g_main_loop_new(context, FALSE);
        owned_ = true;
        g_main_loop_run(loop_);
        g_main_loop_unref(loop_);
      }
    }
    if (info) g_dbus_node_info_unref(info);
    if (conn) g_object_unref(conn);
    g_main_context_pop_thread_default(context);
    done_ = true;
  }

  std::mutex mu_;
  std::vector<std::pair<std::string, std::string>> received_;
  std::atomic<bool> owned_{false};
  std::atomic<bool> done_{false};
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = nullptr;  // set before owned_
  std::thread thread_;         // last: starts once the members above exist
};

TEST(ShowNotification, ReachesTheServiceOrFailsWithTheBusText) {
  PrivateBus bus;
  ASSERT_FALSE(bus.address().empty());

  // Nobody owns the service's name yet.
  Result<void> unanswered = show_notification("Title", "Body");
  ASSERT_FALSE(unanswered);
  EXPECT_EQ(unanswered.error().kind(), AppError::Kind::kShell);
  EXPECT_FALSE(unanswered.error().message().empty());

  FakeNotificationServer server(bus.address());
  ASSERT_TRUE(server.owned());
  Result<void> shown = show_notification("Your library is up to date", "12 files added to search.");
  ASSERT_TRUE(shown) << shown.error().message();
  const auto received = server.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].first, "Your library is up to date");
  EXPECT_EQ(received[0].second, "12 files added to search.");
}

}  // namespace
}  // namespace lumetra::platform
