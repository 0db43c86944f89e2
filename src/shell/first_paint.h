// Test builds only: a web view's first paint reported for the start-up benchmark. When the
// variable LUMETRA_REPORT_FIRST_PAINT is set, the view, once its page has loaded, waits two
// animation frames and prints one line "first-paint <ns>" on standard output, <ns> being
// CLOCK_MONOTONIC in nanoseconds. The program goes on running; the benchmark ends it.
//
// Thread contract: main thread only.
#pragma once

#include <webkit2/webkit2.h>

namespace lumetra::shell {

inline constexpr const char* kFirstPaintVariable = "LUMETRA_REPORT_FIRST_PAINT";

// Arranges the report for `view` when kFirstPaintVariable is set; does nothing otherwise.
void report_first_paint(WebKitWebView* view);

}  // namespace lumetra::shell
