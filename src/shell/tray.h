// The tray icon, a StatusNotifierItem through libayatana-appindicator, with its menu "Open
// Lumetra", "Quick search", a separator and "Quit Lumetra". The tray host opens the menu on any
// click of the icon; a middle click runs "Open Lumetra". A session without a tray host shows no
// icon, unless an XEmbed system tray takes the library's stand-in status icon.
//
// Thread contract: main thread only.
#pragma once

#include <string_view>

#include "base/result.h"
#include "shell/windows.h"

namespace lumetra::shell::tray {

// Builds the icon and its menu once; they live until the process ends. The icon is the
// application's icon (its default window icon), written as a PNG into a private folder under the
// user's runtime folder and named app.lumetra.Lumetra, as the installed icon of the theme is.
// From then on `windows.tray_host` follows whether the session bus's StatusNotifierWatcher has a
// host registered, asked without waiting on the bus. Errors:
// AppError::Shell when the menu or the icon cannot be made.
Result<void> build_tray(windows::WindowSet& windows);

// Whether a tray shows the icon now: a StatusNotifier host (`windows.tray_host`) or an XEmbed
// system tray on the display.
bool shown(const windows::WindowSet& windows);

// The menu's handler, by item id: "open", "quick", "quit"; any other id does nothing.
void on_menu_event(windows::WindowSet& windows, std::string_view id);

}  // namespace lumetra::shell::tray
