// The start-up benchmark's floor: the least WebKitGTK program that shows a page the way the
// application does. A web context with its own website data manager (data and cache folders
// under the XDG folders), a secure, CORS-enabled custom scheme answering one blank page from
// memory, an undecorated window of the main window's size, and the same first-paint report.
//
// Usage: blank_page (with LUMETRA_REPORT_FIRST_PAINT set, as the benchmark starts it)
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <string>

#include "shell/first_paint.h"

namespace {

constexpr const char* kScheme = "blank";
constexpr char kPage[] =
    "<!doctype html><html lang=\"en\"><head><meta charset=\"utf-8\"><title>Blank</title>"
    "</head><body></body></html>";
constexpr int kWidth = 1180, kHeight = 780;

void on_request(WebKitURISchemeRequest* request, gpointer) {
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, sizeof kPage - 1, nullptr);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, sizeof kPage - 1);
  webkit_uri_scheme_response_set_content_type(response, "text/html");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
}

std::string private_dir(const char* base) {
  std::string dir = std::string(base) + "/lumetra-blank-page/webview";
  g_mkdir_with_parents(dir.c_str(), 0700);
  return dir;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  const std::string data = private_dir(g_get_user_data_dir());
  const std::string cache = private_dir(g_get_user_cache_dir());
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_register_uri_scheme(context, kScheme, on_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kScheme);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), kWidth, kHeight);
  gtk_window_set_position(GTK_WINDOW(window), GTK_WIN_POS_CENTER);
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(context));
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  lumetra::shell::report_first_paint(view);
  webkit_web_view_load_uri(view, (std::string(kScheme) + "://localhost/").c_str());
  gtk_widget_show_all(window);
  gtk_main();
  g_object_unref(context);
  return 0;
}
