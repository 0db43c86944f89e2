// The application's set-up, in two halves around the main window's first load. The core's half
// (folders, settings, library, grants, the seven shared state objects and their threads) holds no
// GTK work, so it runs beside the page's load; the windows' half (the tray, the quick-search
// window and the global shortcut) runs on the main thread once the core's half has succeeded.
// The main window's dark start (start_dark) comes before both, on the main thread.
#pragma once

#include <gtk/gtk.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include <tl/expected.hpp>

#include "base/shell.h"
#include "commands/app_setup.h"
#include "shell/windows.h"

namespace lumetra::shell {

inline constexpr const char* kSetupGateVariable = "LUMETRA_TEST_SETUP_GATE";

// The resource folder beside the running executable (where PDFium lies), or none when the
// executable's own path cannot be read.
std::optional<std::filesystem::path> resource_dir();

// The core's set-up with `services` for grants and events: first removes what interrupted
// update installs left in the per-user installation of `running_version` (if the program runs
// from one), then commands::set_up_app with PDFium looked for in the resource folder. Returns the
// registry or why the start must stop. Test builds with kSetupGateVariable naming a FIFO first wait
// until a writer has opened it and closed it again, so a test can act while the set-up has not
// ended.
//
// Thread contract: runs once, on any thread, before any command is dispatched. It never waits on
// the main thread, so the main thread may wait for it to end.
tl::expected<commands::AppRegistry, commands::SetupStop> set_up_core(
    const std::shared_ptr<ShellServices>& services, std::string_view running_version);

// The windows' set-up after set_up_core succeeded: `windows` gets the registry's settings, the
// tray, the quick-search window and the shortcut; its main window may be null. Returns why the
// start must stop (the tray or the quick-search window failing to be built), or nothing. A
// shortcut that cannot be registered is no stop.
//
// Thread contract: main thread only, once, before the main loop dispatches any command.
tl::expected<void, commands::SetupStop> set_up_windows(
    windows::WindowSet& windows, const commands::AppRegistry& registry,
    const std::shared_ptr<ShellServices>& services);

}  // namespace lumetra::shell
