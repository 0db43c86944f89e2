// The display tests' pages: a window holding a web view of the program's web context on one of
// the embedded pages, with the page bridge installed under the window's label, and the private
// per-user folders the web context keeps its data in. Main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "shell/bridge.h"
#include "shell/web_context.h"
#include "tests/support/page_script.h"

namespace lumetra::shell::test_pages {

struct Page {
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
};

// Points HOME and the XDG data, cache and config folders at `home`, so that the web context's
// storage and whatever GTK keeps stay in the test's folder. GLib reads HOME once: call this
// before GTK starts where the home folder matters.
inline void use_private_home(const std::filesystem::path& home) {
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_DATA_HOME", (home / "data").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / "cache").c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "config").c_str(), 1);
}

// Opens `page` (a file of the page scheme) in a new web view of `context` in a shown window of
// `width` × `height` and waits for it to load. The bridge's script and its message handler are
// installed for `label` first, as the program does for its windows.
inline Page open_page(WebKitWebContext* context, Bridge& bridge, const std::string& label,
                      std::string_view page, int width = 400, int height = 300) {
  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  bridge.install(ucm, label);
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context,
                                            "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  bridge.attach(view, label);
  GtkWidget* window = test::show_and_load(view, page_uri(page), width, height);
  return {window, view};
}

// Ends the page's web process and destroys its window.
inline void close_page(Page& page) { test::close_page(page.window, page.view); }

}  // namespace lumetra::shell::test_pages
