// The quick-search window: a small undecorated, always-on-top window of its own web view in the
// shared web context, on the page "quick", created hidden and then shown and hidden many times.
//
// Thread contract: main thread only.
#pragma once

#include <gtk/gtk.h>

#include "base/result.h"
#include "shell/windows.h"

namespace lumetra::shell::windows {

inline constexpr int kQuickWidth = 680;
inline constexpr int kQuickHeight = 460;

// Creates the quick-search window hidden, its view still without its page, and records it in
// `windows`. Returns the window. Errors: AppError::Shell when the window or its view cannot be
// made.
Result<GtkWindow*> build_quick_window(WindowSet& windows);

// Starts loading the quick page into the quick-search window's view unless it has its page
// already; nothing when there is no such window. The shell calls it once the main window's page
// has painted, so that a second page does not load beside the main window's first one.
void load_quick_page(WindowSet& windows);

// Builds the window when there is none (nothing happens when that fails), loads its page when it
// has none, then centres, shows and focuses it with the event time `time` and sends
// "quick-search-shown" to its page.
void show_quick_window(WindowSet& windows, guint32 time);

}  // namespace lumetra::shell::windows
