// The one web context of the program: its website data in the application's own per-user data
// and cache folders, the page scheme "lumetra" that serves the embedded pages and the bridge's
// byte uploads, and the asset scheme that serves the granted pictures.
//
// Thread contract: main thread only. `assets`, `bridge` and `grants` must outlive the context.
#pragma once

#include <webkit2/webkit2.h>

#include "base/result.h"
#include "shell/asset_grants.h"
#include "shell/assets.h"
#include "shell/bridge.h"

namespace lumetra::shell {

inline constexpr const char* kPageScheme = "lumetra";

// The address of a page of the table: "lumetra://localhost/" + `page`.
std::string page_uri(std::string_view page);

// A new web context (owned by the caller) whose page scheme answers from `assets` and `bridge`
// and whose asset scheme from `grants`. Errors: AppError::Shell when the data folders cannot be
// made.
Result<WebKitWebContext*> make_web_context(const AssetTable& assets, Bridge& bridge,
                                           const AssetGrants& grants);

}  // namespace lumetra::shell
