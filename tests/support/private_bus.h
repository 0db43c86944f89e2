// A private D-Bus session bus for tests, and fake services on it. PrivateBus starts a
// dbus-daemon of its own (no services to activate) and makes its address this process's session
// bus; FakeBusService owns a well-known name on it and answers the calls of one object from a
// thread of its own.
#pragma once

#include <gio/gio.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <thread>

#include "tests/support/poll.h"
#include "tests/support/temp_dir.h"

extern char** environ;

namespace lumetra::test {

// Stopped by its process id when destroyed.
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
    // Not the test's own standard error: a test that dies before stopping the daemon would
    // leave that pipe open, and ctest waiting on it until its timeout.
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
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
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;

  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::string address_;
};

// Owns `name` on the bus at `address` and serves the object `path` of the interface described by
// `xml` (introspection XML with one interface). `answer` runs on the service's thread for every
// call and returns the reply's value (a floating GVariant tuple, or null for an empty reply).
class FakeBusService {
 public:
  using Answer = std::function<GVariant*(const std::string& method, GVariant* params)>;

  FakeBusService(const std::string& address, std::string name, std::string path, std::string xml,
                 Answer answer)
      : name_(std::move(name)),
        path_(std::move(path)),
        xml_(std::move(xml)),
        answer_(std::move(answer)),
        thread_([this, address] { serve(address); }) {
    poll_until([&] { return owned_.load() || done_.load(); });
  }
  ~FakeBusService() {
    if (owned_) {
      // Queued on the service's context, so a quit cannot come before the loop runs.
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
  FakeBusService(const FakeBusService&) = delete;
  FakeBusService& operator=(const FakeBusService&) = delete;

  bool owned() const { return owned_.load(); }

 private:
  static void on_call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                      const gchar* method, GVariant* params, GDBusMethodInvocation* invocation,
                      gpointer self) {
    g_dbus_method_invocation_return_value(
        invocation, static_cast<FakeBusService*>(self)->answer_(method, params));
  }

  void serve(const std::string& address) {
    GMainContext* context = context_;
    g_main_context_push_thread_default(context);
    GDBusConnection* conn = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, nullptr);
    GDBusNodeInfo* info = g_dbus_node_info_new_for_xml(xml_.c_str(), nullptr);
    if (conn && info) {
      const GDBusInterfaceVTable vtable = {&on_call, nullptr, nullptr, {}};
      const guint object = g_dbus_connection_register_object(
          conn, path_.c_str(), info->interfaces[0], &vtable, this, nullptr, nullptr);
      GVariant* reply = g_dbus_connection_call_sync(
          conn, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
          "RequestName", g_variant_new("(su)", name_.c_str(), 4u), G_VARIANT_TYPE("(u)"),
          G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
      if (reply) {
        g_variant_unref(reply);
        loop_ = g_main_loop_new(context, FALSE);
        owned_ = true;
        g_main_loop_run(loop_);
        g_main_loop_unref(loop_);
      }
      // A call handed to this thread after the loop's last turn holds the connection, and the
      // object this context: that cycle would keep the connection, and the name, until the
      // process ends. Closing lets the name go now; the calls left then run, and their answers go
      // nowhere.
      g_dbus_connection_unregister_object(conn, object);
      g_dbus_connection_close_sync(conn, nullptr, nullptr);
      while (g_main_context_iteration(context, FALSE)) {
      }
    }
    if (info) g_dbus_node_info_unref(info);
    if (conn) g_object_unref(conn);
    g_main_context_pop_thread_default(context);
    done_ = true;
  }

  const std::string name_;
  const std::string path_;
  const std::string xml_;
  const Answer answer_;
  std::atomic<bool> owned_{false};
  std::atomic<bool> done_{false};
  GMainContext* context_ = g_main_context_new();
  GMainLoop* loop_ = nullptr;  // set before owned_
  std::thread thread_;         // last: starts once the members above exist
};

}  // namespace lumetra::test
