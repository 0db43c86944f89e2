// The program as a desktop application: `run` builds the application context on its own thread,
// registers the window-shell plugins in their fixed order, creates the main window with its web
// view when the GTK application starts, calls the set-up and hands the main thread to GTK.
//
// Thread contract: call run once, on the main thread; it never returns.
#pragma once

#include <functional>

#include "base/result.h"
#include "shell/app_context.h"

namespace lumetra::shell {

using ContextBuilder = std::function<Result<AppContext>(const AssetTable&)>;

// Ends the process: with status 0 when the application quits, 1 when no display can be opened
// and 101 when `build` fails (each after one line on standard error), and on the fatal start-up
// errors. `argv` is handed to GTK; only a test build accepts "--automation", which lets WebDriver
// drive the main window.
[[noreturn]] void run(int argc, char** argv, const ContextBuilder& build = build_app_context);

}  // namespace lumetra::shell
