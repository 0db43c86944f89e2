/*
 * Prints a web view's title changes to standard output, flushing each so a reader on a pipe sees
 * it at once.
 */
#include "shell/title_report.h"

#include <cstdio>
#include <cstdlib>

namespace lumetra::shell {
namespace {

void on_title(WebKitWebView* view, GParamSpec*, gpointer label) {
  const char* title = webkit_web_view_get_title(view);
  std::printf("page-title %s %s\n", static_cast<const char*>(label), title ? title : "");
  std::fflush(stdout);
}

}  // namespace

void report_page_titles(WebKitWebView* view, const std::string& label) {
  if (!std::getenv(kPageTitlesVariable)) return;
  // The handler owns its copy of the label, freed when the closure is destroyed.
  g_signal_connect_data(
      view, "notify::title", G_CALLBACK(on_title), g_strdup(label.c_str()),
      [](gpointer data, GClosure*) { g_free(data); }, GConnectFlags{});
}

}  // namespace lumetra::shell
