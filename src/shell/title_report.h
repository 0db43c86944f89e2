// Test builds only: a web view's document titles reported for the window tests. When the
// variable LUMETRA_REPORT_PAGE_TITLES is set, every title the view's page takes is printed as one
// line "page-title <label> <title>" on standard output.
//
// Thread contract: main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

namespace lumetra::shell {

inline constexpr const char* kPageTitlesVariable = "LUMETRA_REPORT_PAGE_TITLES";

// Arranges the report for `view` when kPageTitlesVariable is set; does nothing otherwise.
void report_page_titles(WebKitWebView* view, const std::string& label);

}  // namespace lumetra::shell
