// The asset scheme of the web context: serves the pages the pictures that AssetGrants admits
// (thumbnails, face crops, the library's own pictures), whole or one byte range at a time, and
// answers every other address with a failed load.
//
// Thread contract: register on the main thread; WebKit calls the handler there, and reads the
// answer's body on GIO worker threads, one read at a time.
#pragma once

#include <webkit2/webkit2.h>

#include <string>

#include "shell/asset_grants.h"

namespace lumetra::shell {

// The origin of the application's own pages, the one origin the asset answers admit by CORS.
inline constexpr const char* kPageOrigin = "lumetra://localhost";

// Makes `context` answer the scheme "asset" from `grants` (secure and CORS-enabled, as the page
// scheme is). `grants` must outlive the context.
void register_asset_scheme(WebKitWebContext* context, const AssetGrants& grants);

// Ends `request` with a failed load carrying `text`.
void fail_scheme_request(WebKitURISchemeRequest* request, const std::string& text);

}  // namespace lumetra::shell
