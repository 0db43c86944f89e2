// Opening a file with the desktop's default application, an address with its scheme's handler,
// and showing a file in the file manager, on Linux through GIO: the URI goes to the default
// handler of its type (never a command line or shell, so no name can turn into an option), and
// revealing asks the session bus's org.freedesktop.FileManager1 to show the item, else opens the
// folder that holds it.
//
// Thread contract: every function may be called from any thread; each call uses its own bus
// connection. They return once the launch or the bus call is done, not when the application runs.
#pragma once

#include <filesystem>
#include <string>

#include "base/result.h"

namespace lumetra::platform {

// Opens the absolute `path` with the default application for its type.
// Errors: AppError::NoApplication when no application opens its type; AppError::Shell with GIO's
// text (no such file, the launch failed).
Result<void> open_with_default_app(const std::filesystem::path& path);

// Resolves `path` (absolute, links followed), then asks the file manager to show it selected;
// when no file manager answers on the session bus, opens the parent folder with its default
// application instead. Errors: AppError::NoFileManager when no file manager answers and no
// application opens folders; AppError::Shell (the path cannot be resolved, or both ways fail).
Result<void> reveal_in_file_manager(const std::filesystem::path& path);

// Opens `uri` with the default handler of its scheme (the caller decides which schemes may go).
// Errors: AppError::Shell with GIO's text (no handler, the launch failed).
Result<void> open_uri(const std::string& uri);

}  // namespace lumetra::platform
