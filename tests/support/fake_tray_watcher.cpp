// A stand-in tray host for tests: owns org.kde.StatusNotifierWatcher on the session bus, takes
// the first item that registers and prints what it offers, then clicks its menu entries on
// request. Output lines: "registered", "title <Title>", "menu <label>|<label>|-|..." ("-" for a
// separator). Input lines on standard input: "click <label>" sends the entry a "clicked" event
// and prints "clicked <label>". Ends when standard input closes.
#include <gio/gio.h>

#include <cstdio>
#include <map>
#include <string>

namespace {

// Plays the desktop side of the tray protocol on one thread, driven by a GLib main loop that
// serves both the bus and standard input. A registration leads to synchronous calls back to the
// item for its title, menu path and menu layout, whose labels and ids are kept in the shared
// Watcher. A later click line looks its label up there and sends the id to the same item, so
// clicks find entries only after the menu has been read.
constexpr const char* kWatcherXml = R"(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)";

// Lives in main's frame and reaches the callbacks as their user data, so it must outlast the main
// loop.
struct Watcher {
  GDBusConnection* bus = nullptr;
  GMainLoop* loop = nullptr;
  // Empty until an item registers; on_call relies on that to ignore later registrations.
  std::string item_bus;
  std::string menu_path;
  std::map<std::string, int> ids;  // menu entries by label
};

// Flushed per line because output to a pipe is block-buffered, and a reader waiting for the line
// would not see it.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// Gives the property's value unwrapped from its variant, as a reference the caller must release,
// or null after printing an error line. Blocks for up to 5 seconds.
GVariant* item_property(Watcher& w, const std::string& path, const char* name) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      w.bus, w.item_bus.c_str(), path.c_str(), "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierItem", name), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    say(std::string("error ") + error->message);
    g_error_free(error);
    return nullptr;
  }
  GVariant* value = nullptr;
  g_variant_get(reply, "(v)", &value);
  g_variant_unref(reply);
  return value;
}

// Asks for the layout from the root entry (0) at unlimited depth (-1) with no property filter, but
// prints only the top level. Entries Open (id 1), a separator and Quit (id 3) give "menu
// Open|-|Quit" and ids {Open: 1, Quit: 3}. When two entries share a label, the later id wins.
void read_menu(Watcher& w) {
  GError* error = nullptr;
  const char* no_names[] = {nullptr};
  GVariant* reply = g_dbus_connection_call_sync(
      w.bus, w.item_bus.c_str(), w.menu_path.c_str(), "com.canonical.dbusmenu", "GetLayout",
      g_variant_new("(ii^as)", 0, -1, no_names), G_VARIANT_TYPE("(u(ia{sv}av))"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!reply) {
    say(std::string("error ") + error->message);
    g_error_free(error);
    return;
  }
  // The reply holds a revision and then the root entry, itself an id, its properties and its
  // children.
  GVariant* layout = g_variant_get_child_value(reply, 1);
  GVariant* children = g_variant_get_child_value(layout, 2);
  std::string line = "menu ";
  for (gsize i = 0; i < g_variant_n_children(children); ++i) {
    GVariant* boxed = g_variant_get_child_value(children, i);
    GVariant* child = g_variant_get_variant(boxed);
    gint32 id = 0;
    g_variant_get_child(child, 0, "i", &id);
    GVariant* props = g_variant_get_child_value(child, 1);
    const char* type = nullptr;
    const char* label = nullptr;
    // The "&s" strings point into `props`, so it is released only after their last use; a missing
    // property leaves the pointer null.
    g_variant_lookup(props, "type", "&s", &type);
    g_variant_lookup(props, "label", "&s", &label);
    if (i > 0) line += "|";
    if (type && std::string(type) == "separator") {
      line += "-";
    } else {
      line += label ? label : "";
      if (label) w.ids[label] = id;
    }
    g_variant_unref(props);
    g_variant_unref(child);
    g_variant_unref(boxed);
  }
  g_variant_unref(children);
  g_variant_unref(layout);
  g_variant_unref(reply);
  say(line);
}

// An item may register with an object path, which belongs to the sender's connection, or with a
// bus name, which is then used with the default path. For example, "/org/app/Item" changes only
// the path, while ":1.42" changes only the bus name.
void on_registered(Watcher& w, const std::string& sender, const std::string& service) {
  std::string path = "/StatusNotifierItem";
  w.item_bus = sender;
  if (!service.empty() && service[0] == '/') {
    path = service;
  } else if (!service.empty()) {
    w.item_bus = service;
  }
  say("registered");
  if (GVariant* title = item_property(w, path, "Title")) {
    say(std::string("title ") + g_variant_get_string(title, nullptr));
    g_variant_unref(title);
  }
  if (GVariant* menu = item_property(w, path, "Menu")) {
    w.menu_path = g_variant_get_string(menu, nullptr);
    g_variant_unref(menu);
    read_menu(w);
  }
}

void on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
             GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& w = *static_cast<Watcher*>(data);
  const char* service = nullptr;
  g_variant_get(parameters, "(&s)", &service);
  const std::string text = service ? service : "";
  // Answered before the item is queried: an item blocked waiting for this reply could not serve
  // the property calls that on_registered makes. Both methods take one string and return nothing,
  // so they share this code.
  g_dbus_method_invocation_return_value(invocation, nullptr);
  if (std::string(method) == "RegisterStatusNotifierItem" && w.item_bus.empty()) {
    on_registered(w, sender, text);
  }
}

// A name other than the two tested here gets the list of registered items, which holds one bus
// name or is empty.
GVariant* on_get(GDBusConnection*, const char*, const char*, const char*, const char* name,
                 GError**, gpointer data) {
  auto& w = *static_cast<Watcher*>(data);
  const std::string property = name;
  if (property == "IsStatusNotifierHostRegistered") return g_variant_new_boolean(TRUE);
  if (property == "ProtocolVersion") return g_variant_new_int32(0);
  GVariantBuilder items;
  g_variant_builder_init(&items, G_VARIANT_TYPE("as"));
  if (!w.item_bus.empty()) g_variant_builder_add(&items, "s", w.item_bus.c_str());
  return g_variant_builder_end(&items);
}

// Handles one line per call. End of input or a read error ends the main loop, and with it the
// program.
gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto& w = *static_cast<Watcher*>(data);
  char* raw = nullptr;
  if (g_io_channel_read_line(channel, &raw, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) {
    g_main_loop_quit(w.loop);
    return G_SOURCE_REMOVE;
  }
  std::string line = raw;
  g_free(raw);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  const std::string prefix = "click ";
  if (line.rfind(prefix, 0) == 0) {
    const std::string label = line.substr(prefix.size());
    const auto found = w.ids.find(label);
    if (found == w.ids.end()) {
      say("no entry " + label);
      return G_SOURCE_CONTINUE;
    }
    // Sent without waiting for an answer, so "clicked" means the event was issued, not that the
    // item has handled it.
    g_dbus_connection_call(
        w.bus, w.item_bus.c_str(), w.menu_path.c_str(), "com.canonical.dbusmenu", "Event",
        g_variant_new("(isvu)", found->second, "clicked", g_variant_new_int32(0), 0u), nullptr,
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr, nullptr);
    say("clicked " + label);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main() {
  Watcher w;
  GError* error = nullptr;
  w.bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (!w.bus) {
    std::fprintf(stderr, "fake_tray_watcher: %s\n", error->message);
    return 1;
  }
  GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kWatcherXml, nullptr);
  static const GDBusInterfaceVTable vtable = {on_call, on_get, nullptr, {}};
  // The object is exported before the name is requested, so a client that reacts to the name
  // appearing finds the interface in place.
  g_dbus_connection_register_object(w.bus, "/StatusNotifierWatcher", node->interfaces[0], &vtable,
                                    &w, nullptr, nullptr);
  GVariant* owned = g_dbus_connection_call_sync(
      w.bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
      g_variant_new("(su)", "org.kde.StatusNotifierWatcher", 4u), G_VARIANT_TYPE("(u)"),
      G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
  if (!owned) {
    std::fprintf(stderr, "fake_tray_watcher: %s\n", error->message);
    return 1;
  }
  g_variant_unref(owned);
  say("watching");
  w.loop = g_main_loop_new(nullptr, FALSE);
  GIOChannel* input = g_io_channel_unix_new(0);
  // G_IO_HUP wakes on_input when the other end closes, even with no data left to read.
  g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), on_input, &w);
  g_main_loop_run(w.loop);
  return 0;
}
