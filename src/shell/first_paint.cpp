#include "shell/first_paint.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

namespace lumetra::shell {
namespace {

// In a world of its own, so neither the page's scripts nor its policy can touch it.
constexpr const char* kWorld = "lumetra-first-paint";
constexpr const char* kTwoFrames =
    "return new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)));";

void on_painted(GObject* view, GAsyncResult* result, gpointer) {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  if (error) {
    std::fprintf(stderr, "first paint not measured: %s\n", error->message);
    g_error_free(error);
    return;
  }
  std::printf("first-paint %lld\n",
              static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
  std::fflush(stdout);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), nullptr);
  webkit_web_view_call_async_javascript_function(view, kTwoFrames, -1, nullptr, kWorld, nullptr,
                                                 nullptr, on_painted, nullptr);
}

}  // namespace

void report_first_paint(WebKitWebView* view) {
  if (!std::getenv(kFirstPaintVariable)) return;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace lumetra::shell
