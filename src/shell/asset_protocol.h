// The asset scheme of the web context: serves the pages the pictures that AssetGrants admits
// (thumbnails, face crops, the library's own pictures), whole or one byte range at a time, and
// answers every other address with a failed load. Once the library is open, a picture the web
// view might not draw as it is seen (a TIFF, which it cannot decode; a PNG or a WebP, whose
// orientation tag it ignores) is served as its full-size JPEG view when the picture needs one.
//
// Thread contract: register on the main thread; WebKit calls the handler there, and reads the
// answer's body on GIO worker threads, one read at a time. Views are made on GLib's worker
// threads; their answers are finished on the main thread.
#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/file_util.h"
#include "base/result.h"
#include "shell/asset_grants.h"

namespace lumetra::shell {

// The origin of the application's own pages, the one origin the asset answers admit by CORS.
inline constexpr const char* kPageOrigin = "lumetra://localhost";

// Whether a picture of `mime` is handed to the ViewMaker: TIFF, which the web view cannot decode,
// and PNG and WebP, whose orientation tags it ignores. It turns a JPEG upright itself, and GIF
// and BMP have no tag.
bool may_need_view(std::string_view mime);

// Finds or makes the full-size JPEG view of the picture `file` was opened on, found at `picture`
// (AssetGrants::resolve's path and file), opened; nothing when the web view draws the file as it
// is seen after all. The view must come from `file`: by now `picture` may lead elsewhere. Called
// on a worker thread, any number at once.
using ViewMaker = std::function<Result<std::optional<RegularFile>>(
    const std::filesystem::path& picture, const RegularFile& file)>;

// Where the asset scheme gets its views: empty until the library is open, and every picture goes
// out as it is until then. Main thread only.
struct PictureViews {
  ViewMaker make;
};

// Makes `context` answer the scheme "asset" from `grants` and `views` (secure and CORS-enabled,
// as the page scheme is). Both must outlive the context.
void register_asset_scheme(WebKitWebContext* context, const AssetGrants& grants,
                           const PictureViews& views);

// Ends `request` with a failed load carrying `text`.
void fail_scheme_request(WebKitURISchemeRequest* request, const std::string& text);

}  // namespace lumetra::shell
