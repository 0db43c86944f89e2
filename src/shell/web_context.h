// The one web context of the program: its website data in the application's own per-user data
// and cache folders, the page scheme "lumetra" that serves the embedded pages and the bridge's
// byte uploads, and the asset scheme that serves the granted pictures.
//
// Thread contract: main thread only. `assets`, `bridge`, `grants` and `views` must outlive the
// context.
#pragma once

#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>

#include "base/result.h"
#include "shell/asset_grants.h"
#include "shell/asset_protocol.h"
#include "shell/assets.h"
#include "shell/bridge.h"

namespace lumetra::shell {

inline constexpr const char* kPageScheme = "lumetra";

// The address of a page of the table: "lumetra://localhost/" + `page`.
std::string page_uri(std::string_view page);

// The memory limit, in MB, against which WebKit reckons the pressure at which a web process
// releases its caches: the first release at a third of it, a thorough one at half.
inline constexpr unsigned kWebProcessMemoryLimitMb = 1024;

// The variable that makes WebKit's web processes paint their pages on the CPU.
inline constexpr const char* kCpuPaintingVariable = "WEBKIT_SKIA_ENABLE_CPU_RENDERING";

// Whether GL can only be Mesa's software rasteriser: LIBGL_ALWAYS_SOFTWARE is set to anything but
// "0", or `dri_dir` (normally /dev/dri) holds no GPU render node ("renderD*").
bool software_gl_only(const std::filesystem::path& dri_dir);

// On software GL, WebKit's GPU painting costs more than it saves: each kind of drawing a page
// uses (gradients, shadows, rounded corners, text) compiles a shader program first, seconds of CPU
// before the first frame of a page as rich as ours. There the web processes paint on the CPU
// instead: sets kCpuPaintingVariable to "1" when software_gl_only("/dev/dri") and the variable is
// not set already (the user's own choice stays). Changes the environment, so call it before the
// program starts any thread.
void choose_page_painting();

// A new web context (owned by the caller) whose page scheme answers from `assets` and `bridge`
// and whose asset scheme from `grants` and `views` (none: pictures go out as they are). Errors:
// AppError::Shell when the data folders cannot be made.
Result<WebKitWebContext*> make_web_context(const AssetTable& assets, Bridge& bridge,
                                           const AssetGrants& grants,
                                           const PictureViews* views = nullptr);

// Releases the caller's reference to `context`, whose views must all be gone, and runs the main
// loop until the network process the context used has ended, or `limit` has passed. That process
// writes the pages' local storage (their theme) on a timer of its own, at the latest as it ends;
// a program that ended before it would leave a start that follows at once reading the storage
// before that write, and whatever ends the program's processes with it losing the write.
void end_web_context(WebKitWebContext* context, std::chrono::milliseconds limit);

}  // namespace lumetra::shell
