/*
 * Builds the WebKit context the pages run in and takes it down again. make_web_context creates the
 * private folders, then the data manager and memory settings the context is constructed with, and
 * last the schemes; page requests then reach on_page_request, which hands uploads to the bridge
 * and answers the rest from the embedded assets. end_web_context finds the network process through
 * /proc and runs a main loop until it has ended or the time is up. The choice of CPU painting
 * stands apart and works only through an environment variable.
 */
#include "shell/web_context.h"

#include <glib-unix.h>
#include <libsoup/soup.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "base/app_dirs.h"
#include "base/c_handle.h"
#include "base/file_util.h"
#include "shell/asset_protocol.h"

namespace lumetra::shell {
namespace {

// Both pointers are borrowed. The context owns just this struct and deletes it through the
// callback given when the scheme is registered.
struct PageServer {
  const AssetTable* assets;
  Bridge* bridge;
};

void on_page_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto* server = static_cast<const PageServer*>(data);
  const std::string_view path = webkit_uri_scheme_request_get_path(request);
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  // The method counts too: a GET under the upload prefix is looked up as a page. After an upload
  // is handed over, answering the request is up to the bridge.
  if (path.starts_with(kUploadPrefix) && method && std::string_view(method) == "POST") {
    server->bridge->handle_upload(request, std::string(path.substr(kUploadPrefix.size())));
    return;
  }
  const Asset* asset = resolve_page(*server->assets, webkit_uri_scheme_request_get_uri(request));
  if (!asset) return fail_scheme_request(request, "no page");
  auto bytes = decompress(*asset);
  if (!bytes) return fail_scheme_request(request, bytes.error().message());

  // Moved to the heap so that the GBytes can point at the text without another copy. WebKit may
  // read the stream after this function has returned, so the string is deleted only with the last
  // reference to the bytes.
  auto* body = new std::string(std::move(*bytes));
  GBytes* held = g_bytes_new_with_free_func(
      body->data(), body->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, body);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(held);
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(held)));
  const std::string mime(asset->mime);
  webkit_uri_scheme_response_set_content_type(response, mime.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", mime.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // These drop only this function's references: the response keeps the stream, and the stream
  // keeps the bytes.
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(held);
}

Result<std::filesystem::path> private_dir(std::filesystem::path dir) {
  LM_TRY(create_private_dirs(dir));
  return dir;
}

// The parent of process `stat` describes (the text of /proc/PID/stat), or -1. The parent follows
// the command name, which may itself hold spaces and parentheses.
pid_t parent_in_stat(std::string_view stat) {
  // The last parenthesis is the one that ends the name. In "12 (a) b) S 7 1" it stands before " S
  // ", and four characters on the text starts with the parent, 7.
  const size_t name_end = stat.rfind(')');
  if (name_end == std::string_view::npos || name_end + 4 > stat.size()) return -1;
  // ") S PPID ..."
  const std::string rest(stat.substr(name_end + 4));
  // If no digit follows, strtol leaves `end` at the start of the text, which tells a missing
  // number from a parent of 0.
  char* end = nullptr;
  const long parent = std::strtol(rest.c_str(), &end, 10);
  return end == rest.c_str() ? -1 : static_cast<pid_t>(parent);
}

// Process descriptors of this process's children that run WebKit's network process, directly
// or under its sandbox, whose command line names the program it starts.
std::vector<UniqueFd> network_processes() {
  std::vector<UniqueFd> found;
  const pid_t self = ::getpid();
  std::error_code ec;
  for (std::filesystem::directory_iterator it("/proc", ec), end; !ec && it != end;
       it.increment(ec)) {
    const std::string pid = it->path().filename().string();
    // /proc also holds entries such as "self" and "meminfo"; only names made of digits are
    // processes, and std::stoi below relies on that.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process can end between the listing and this read, so a failed read just skips it.
    Result<std::string> stat = read_file(it->path() / "stat");
    if (!stat || parent_in_stat(*stat) != self) continue;
    Result<std::string> command = read_file(it->path() / "cmdline");
    // The arguments in cmdline are separated by null bytes. The search runs over the whole string,
    // so it also finds the name in a later argument, as under the sandbox.
    if (!command || command->find("WebKitNetworkProcess") == std::string::npos) continue;
    // A process descriptor keeps meaning this one process even if its number is used again, and it
    // becomes readable when the process ends, which is what end_web_context waits for.
    UniqueFd fd(static_cast<int>(::syscall(SYS_pidfd_open, std::stoi(pid), 0)));
    if (fd) found.push_back(std::move(fd));
  }
  return found;
}

struct Ending {
  GMainLoop* loop;
  size_t running;
};

// Removing the source makes each process count once. With two running, the first end leaves 1 and
// the loop goes on; the second stops it.
gboolean on_process_ended(gint, GIOCondition, gpointer data) {
  auto* ending = static_cast<Ending*>(data);
  if (--ending->running == 0) g_main_loop_quit(ending->loop);
  return G_SOURCE_REMOVE;
}

gboolean on_end_limit(gpointer data) {
  g_main_loop_quit(static_cast<Ending*>(data)->loop);
  return G_SOURCE_REMOVE;
}

}  // namespace

bool software_gl_only(const std::filesystem::path& dri_dir) {
  // An empty value counts as unset and "0" as off; in both cases the folder decides.
  if (const char* forced = std::getenv("LIBGL_ALWAYS_SOFTWARE");
      forced && *forced && std::string_view(forced) != "0") {
    return true;
  }
  std::error_code ec;
  // A missing or unreadable folder sets `ec`, so the loop is skipped and the answer is true, as
  // for a folder without render nodes.
  for (std::filesystem::directory_iterator it(dri_dir, ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD")) return false;
  }
  return true;
}

void choose_page_painting() {
  if (software_gl_only("/dev/dri")) setenv(kCpuPaintingVariable, "1", 0);
}

std::string page_uri(std::string_view page) {
  return std::string(kPageScheme) + "://localhost/" + std::string(page);
}

Result<WebKitWebContext*> make_web_context(const AssetTable& assets, Bridge& bridge,
                                           const AssetGrants& grants, const PictureViews* views) {
  // Static because the asset scheme may use it for as long as the context lives, well past this
  // call.
  static const PictureViews kNoViews;
  // Beside the settings' folders, not under the data root, which the user may move.
  auto data_home = LM_TRY(app_data_dir());
  auto data = LM_TRY(private_dir(data_home / "webview"));
  auto cache = LM_TRY(
      private_dir(std::filesystem::path(g_get_user_cache_dir()) / std::string(kAppId) / "webview"));
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  // A web process keeps its caches until WebKit sees memory pressure, reckoned by default
  // against the machine's memory capped at 3 GB: the first release comes at about 1 GB, which
  // a quarter of an hour of busy use of these pages reaches. Against a limit sized for them it
  // comes at about 340 MB.
  using PressureSettings =
      CHandle<WebKitMemoryPressureSettings, webkit_memory_pressure_settings_free>;
  const PressureSettings pressure(webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_memory_limit(pressure.get(), kWebProcessMemoryLimitMb);
  // Both properties can only be given at construction, so the settings have to be complete before
  // this line.
  auto* context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", manager,
                                      "memory-pressure-settings", pressure.get(), nullptr));
  g_object_unref(manager);

  webkit_web_context_register_uri_scheme(context, kPageScheme, on_page_request,
                                         new PageServer{&assets, &bridge},
                                         [](gpointer p) { delete static_cast<PageServer*>(p); });
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kPageScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kPageScheme);
  register_asset_scheme(context, grants, views ? *views : kNoViews);
  return context;
}

void end_web_context(WebKitWebContext* context, std::chrono::milliseconds limit) {
  // Found first: the process may end as soon as the context is gone.
  const std::vector<UniqueFd> running = network_processes();
  g_object_unref(context);
  // With no process to wait for, the loop would only run until the limit.
  if (running.empty()) return;
  using SourceHandle = CHandle<GSource, g_source_unref>;
  const CHandle<GMainLoop, g_main_loop_unref> loop(g_main_loop_new(nullptr, FALSE));
  Ending ending{loop.get(), running.size()};
  std::vector<SourceHandle> sources;
  for (const UniqueFd& fd : running) {
    sources.emplace_back(g_unix_fd_source_new(fd.get(), G_IO_IN));
    g_source_set_callback(sources.back().get(), G_SOURCE_FUNC(on_process_ended), &ending, nullptr);
  }
  sources.emplace_back(g_timeout_source_new(static_cast<guint>(limit.count())));
  g_source_set_callback(sources.back().get(), on_end_limit, &ending, nullptr);
  // Attached to the default context, so the program's other main loop work goes on during the
  // wait.
  for (const SourceHandle& source : sources) g_source_attach(source.get(), nullptr);
  g_main_loop_run(loop.get());
  // After a timeout some sources are still attached and point at `ending` and at descriptors that
  // go away on return, so they must be destroyed here. For a source that already removed itself
  // this does nothing.
  for (const SourceHandle& source : sources) g_source_destroy(source.get());
}

}  // namespace lumetra::shell
