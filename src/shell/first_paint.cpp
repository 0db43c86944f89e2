/*
 * Waits for a web view to finish loading, then for two animation frames, and either runs a
 * callback or prints the time. Both public functions hook the load signal, and each handler
 * disconnects itself at the first finished load and starts the same script. They part at the end:
 * the callback runs even if the script failed, while the time is printed only on success. Connect
 * before the load finishes, or the wait is for the next one.
 */
#include "shell/first_paint.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <utility>

namespace lumetra::shell {
namespace {

// In a world of its own, so neither the page's scripts nor its policy can touch it.
constexpr const char* kPaintWorld = "lumetra-first-paint";
// A frame callback runs before its frame is painted, so the second one comes only after the first
// frame has had its turn.
constexpr const char* kTwoFrames =
    "return new Promise(done => requestAnimationFrame(() => requestAnimationFrame(done)));";

void on_painted(GObject* view, GAsyncResult* result, gpointer) {
  // The clock is read before anything else, so that collecting the result does not add to the
  // measured time.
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
  // Output to a pipe is buffered and the program keeps running, so without the flush a reader
  // could wait for the line.
  std::fflush(stdout);
}

// What after_first_paint waits with: owned by the load handler, then by the script's callback.
struct PaintWaiter {
  std::function<void()> done;
  gulong handler = 0;
};

void on_waited_frames(GObject* view, GAsyncResult* result, gpointer data) {
  // Takes back ownership, so the waiter is freed on return, after its callback has run.
  std::unique_ptr<PaintWaiter> waiter(static_cast<PaintWaiter*>(data));
  GError* error = nullptr;
  JSCValue* value =
      webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value) g_object_unref(value);
  // A page that cannot run the script has painted whatever it will: the work goes on.
  if (error) g_error_free(error);
  waiter->done();
}

void on_waiter_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  auto* waiter = static_cast<PaintWaiter*>(data);
  // A later load must not start a second script with this waiter, which the first script's
  // callback frees.
  g_signal_handler_disconnect(view, waiter->handler);
  webkit_web_view_call_async_javascript_function(view, kTwoFrames, -1, nullptr, kPaintWorld,
                                                 nullptr, nullptr, on_waited_frames, waiter);
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  // Matches on function and data together, so the null here must equal the data given when
  // connecting.
  g_signal_handlers_disconnect_by_func(view, reinterpret_cast<gpointer>(on_load_changed), nullptr);
  webkit_web_view_call_async_javascript_function(view, kTwoFrames, -1, nullptr, kPaintWorld,
                                                 nullptr, nullptr, on_painted, nullptr);
}

}  // namespace

void after_first_paint(WebKitWebView* view, std::function<void()> done) {
  auto waiter = std::make_unique<PaintWaiter>();
  waiter->done = std::move(done);
  PaintWaiter* held = waiter.release();
  // The id exists only once connected; the handler reads it later, from the main loop.
  held->handler = g_signal_connect(view, "load-changed", G_CALLBACK(on_waiter_load_changed), held);
}

void report_first_paint(WebKitWebView* view) {
  if (!std::getenv(kFirstPaintVariable)) return;
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
}

}  // namespace lumetra::shell
