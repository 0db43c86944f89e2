// What the windows do when the application is asked for from outside, and the rules that keep
// every window's web view on the application's own pages.
//
// Thread contract: main thread only.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

namespace lumetra::shell::windows {

// A second launch of the program: unminimises, shows and focuses the main window.
void on_second_instance(GtkWindow* main_window);

// Lets `view` and all its frames navigate only to the application's own pages; every other
// navigation (another scheme, a dropped file, a remote address) and every new-window request is
// ignored, no new view is ever created, and a response the view cannot show is not downloaded.
void keep_on_own_pages(WebKitWebView* view);

// Cancels every download a view of `context` would start.
void refuse_downloads(WebKitWebContext* context);

}  // namespace lumetra::shell::windows
