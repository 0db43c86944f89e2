// The application's set-up, run once on the main thread when the main window exists: the dark
// start of the main window, then the core's set-up (folders, settings, library, grants, the
// seven shared state objects and their threads), then the tray, the quick-search window and the
// global shortcut.
//
// Thread contract: main thread only, before the main loop handles any command.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <optional>

#include <tl/expected.hpp>

#include "base/shell.h"
#include "commands/app_setup.h"
#include "shell/windows.h"

namespace lumetra::shell {

// The resource folder beside the running executable (where PDFium lies), or none when the
// executable's own path cannot be read.
std::optional<std::filesystem::path> resource_dir();

// Runs every step with `services` for grants and events; `windows` gets the settings, the tray,
// the quick-search window and the shortcut. Its main window and `view` may be null. Returns the
// registry, or why the start must stop (the core set-up's stops; the tray or the quick-search
// window failing to be built). A shortcut that cannot be registered is no stop.
tl::expected<commands::AppRegistry, commands::SetupStop> setup(
    windows::WindowSet& windows, WebKitWebView* view,
    const std::shared_ptr<ShellServices>& services);

}  // namespace lumetra::shell
