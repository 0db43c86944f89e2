// A web view's first paint: its page loaded and two animation frames of it drawn. The shell
// leaves work that would compete with that paint until after it (after_first_paint); test builds
// also report it for the start-up benchmark (report_first_paint): when the variable
// LUMETRA_REPORT_FIRST_PAINT is set, the view prints one line "first-paint <ns>" on standard
// output, <ns> being CLOCK_MONOTONIC in nanoseconds. The program goes on running; the benchmark
// ends it.
//
// Thread contract: main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>

namespace lumetra::shell {

inline constexpr const char* kFirstPaintVariable = "LUMETRA_REPORT_FIRST_PAINT";

// Runs `done` on the main thread once `view` has finished loading its next page and drawn two
// animation frames of it, or once the frames cannot be waited for (the script is refused or the
// page goes away). A view destroyed before its page has loaded never runs `done`.
void after_first_paint(WebKitWebView* view, std::function<void()> done);

// Test builds: arranges the report for `view` when kFirstPaintVariable is set; does nothing
// otherwise.
void report_first_paint(WebKitWebView* view);

}  // namespace lumetra::shell
