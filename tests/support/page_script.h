// Driving a real web view's page from a display test: spinning the main loop until a condition
// holds, running an async function in the page and reading what it resolves to as JSON.
// Main thread only.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

namespace lumetra::test {

// Spins the main context until `done()` holds or a generous deadline passes.
template <typename Done>
bool spin_until(Done&& done, std::chrono::seconds patience = std::chrono::seconds(120)) {
  const auto deadline = std::chrono::steady_clock::now() + patience;
  // Wakes the blocking iteration below now and then, so that the deadline is seen.
  const guint tick = g_timeout_add(
      50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  bool held = true;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= deadline) {
      held = false;
      break;
    }
    g_main_context_iteration(nullptr, TRUE);
  }
  g_source_remove(tick);
  return held;
}

// Puts `view` in a window of `width` x `height`, shows it, loads `uri` and waits for the load to
// finish; gives the window.
inline GtkWidget* show_and_load(WebKitWebView* view, const std::string& uri, int width,
                                int height) {
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);
  bool loaded = false;
  const gulong handler = g_signal_connect(
      view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
        if (event == WEBKIT_LOAD_FINISHED) *static_cast<bool*>(data) = true;
      }),
      &loaded);
  webkit_web_view_load_uri(view, uri.c_str());
  EXPECT_TRUE(spin_until([&] { return loaded; })) << uri << " did not load";
  g_signal_handler_disconnect(view, handler);
  return window;
}

// Ends the page's web process and destroys its window; both pointers are cleared.
inline void close_page(GtkWidget*& window, WebKitWebView*& view) {
  if (view) webkit_web_view_terminate_web_process(view);
  if (window) gtk_widget_destroy(window);
  window = nullptr;
  view = nullptr;
}

// Runs `body` as an async function in the page of `view` and gives what its promise resolves
// to, as JSON; a script error comes back as {"script error": message}.
inline nlohmann::json run_in_page(WebKitWebView* view, const std::string& body) {
  struct Call {
    bool done = false;
    nlohmann::json result;
  } call;
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      +[](GObject* source, GAsyncResult* result, gpointer data) {
        auto* c = static_cast<Call*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error);
        if (!value) {
          c->result = {{"script error", error->message}};
          g_error_free(error);
        } else {
          char* text = jsc_value_to_json(value, 0);
          c->result = nlohmann::json::parse(text ? text : "null", nullptr, false);
          g_free(text);
          g_object_unref(value);
        }
        c->done = true;
      },
      &call);
  EXPECT_TRUE(spin_until([&] { return call.done; })) << "no answer to: " << body;
  return call.result;
}

// Page script that settles `promise` into ["resolved", value] or ["rejected", type, reason].
inline std::string settle(const std::string& promise) {
  return "return await " + promise +
         ".then((v) => ['resolved', v], (e) => ['rejected', typeof e, e]);";
}

}  // namespace lumetra::test
