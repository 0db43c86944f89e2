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

// Creates the quick-search window hidden and records it in `windows`. Returns the window.
// Errors: AppError::Shell when the window or its view cannot be made.
Result<GtkWindow*> build_quick_window(WindowSet& windows);

// Builds the window when there is none (nothing happens when that fails), then centres, shows and
// focuses it with the event time `time` and sends "quick-search-shown" to its page.
void show_quick_window(WindowSet& windows, guint32 time);

}  // namespace lumetra::shell::windows
