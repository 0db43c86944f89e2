/*
 * Opens files and URIs with the desktop's default application and shows files in the file manager.
 * Opening goes through GIO, while revealing first asks the file manager over D-Bus and falls back
 * to opening the parent folder. GLib errors are turned into AppError values, and a missing
 * application for a path keeps its own kind, which the reveal fallback relies on.
 */
#include "platform/file_opener.h"

#include <gio/gio.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>

#include <string>

#include "base/c_handle.h"

namespace lumetra::platform {
namespace {

using GText = CHandle<char, g_free>;
using GErrorHandle = CHandle<GError, g_error_free>;
using ObjectHandle = CHandle<GObject, g_object_unref>;
using VariantHandle = CHandle<GVariant, g_variant_unref>;

// Takes ownership of `raw` and frees it once the message is copied; null gives "unknown error".
AppError gio_error(GError* raw, const char* what) {
  GErrorHandle error(raw);
  return AppError::shell(std::string(what) + ": " + (error ? error->message : "unknown error"));
}

// GLib makes URIs from absolute paths only, so a relative path fails here.
Result<GText> file_uri(const std::filesystem::path& path) {
  GError* error = nullptr;
  GText uri(g_filename_to_uri(path.c_str(), nullptr, &error));
  if (!uri) return fail(gio_error(error, "no URI for the file"));
  return uri;
}

// Launches the default handler of `uri`: none when it started, else GIO's error.
GErrorHandle try_launch(const char* uri) {
  GError* error = nullptr;
  g_app_info_launch_default_for_uri(uri, nullptr, &error);
  return GErrorHandle(error);
}

Result<void> launch_default_for_uri(const char* uri) {
  GErrorHandle error = try_launch(uri);
  if (error) return fail(gio_error(error.release(), "launching the default application failed"));
  return {};
}

// GIO answers G_IO_ERROR_NOT_SUPPORTED when no application is registered for the file's type.
Result<void> launch_default(const std::filesystem::path& path) {
  GText uri = LM_TRY(file_uri(path));
  GErrorHandle error = try_launch(uri.get());
  if (!error) return {};
  if (g_error_matches(error.get(), G_IO_ERROR, G_IO_ERROR_NOT_SUPPORTED)) {
    return fail(AppError::Kind::kNoApplication);
  }
  return fail(gio_error(error.release(), "launching the default application failed"));
}

Result<void> show_items(const std::string& uri) {
  // Shared by the three calls below; each failure returns at once, so it is still null when the
  // next call needs it.
  GError* error = nullptr;
  GText address(g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, &error));
  if (!address) return fail(gio_error(error, "no session bus"));
  ObjectHandle conn(G_OBJECT(g_dbus_connection_new_for_address_sync(
      address.get(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error)));
  if (!conn) return fail(gio_error(error, "no session bus"));
  // The ^as format reads strings up to the null that ends the array.
  const char* uris[] = {uri.c_str(), nullptr};
  VariantHandle reply(g_dbus_connection_call_sync(
      G_DBUS_CONNECTION(conn.get()), "org.freedesktop.FileManager1",
      "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1", "ShowItems",
      g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error));
  if (!reply) return fail(gio_error(error, "the file manager did not answer"));
  return {};
}

}  // namespace

Result<void> open_with_default_app(const std::filesystem::path& path) {
  return launch_default(path);
}

Result<void> reveal_in_file_manager(const std::filesystem::path& path) {
  // Resolves symbolic links, so the folder shown is the one that really holds the file; a missing
  // file fails here. realpath allocates with malloc, hence free rather than g_free.
  CHandle<char, ::free> resolved(::realpath(path.c_str(), nullptr));
  if (!resolved) {
    return fail(
        AppError::shell("the path cannot be resolved: " + std::string(std::strerror(errno))));
  }
  const std::filesystem::path real(resolved.get());
  GText uri = LM_TRY(file_uri(real));
  // Any failure here only leads to the fallback, and its error is dropped.
  if (show_items(uri.get())) return {};
  // For /home/u/a.txt this opens /home/u, without pointing out the file.
  Result<void> opened = launch_default(real.parent_path());
  // Nothing opens folders either: the user is missing a file manager, not an app for the file.
  if (!opened && opened.error() == AppError::Kind::kNoApplication) {
    return fail(AppError::Kind::kNoFileManager);
  }
  return opened;
}

Result<void> open_uri(const std::string& uri) { return launch_default_for_uri(uri.c_str()); }

}  // namespace lumetra::platform
