// The quick-search window's hand-over to the main window: hiding the quick window, carrying a
// text query or a picture's path over to the main window, and staging a pasted picture as a file
// in the library's `pasted` folder so a search by image can read it.
//
// Thread contract: the dispatcher runs all four inline on the main thread, so two pastes are
// staged one after the other; the window operations they call may be called from any thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/shell.h"
#include "commands/args.h"
#include "library/search_index.h"

namespace lumetra::commands {

// The largest pasted picture accepted: 64 MiB.
inline constexpr size_t kMaxPastedImageBytes = 64u << 20;

// The folder of pasted pictures inside the library directory.
inline constexpr std::string_view kPastedDir = "pasted";

// hide_quick_search: hides the quick window. Answers null; never fails.
IpcReply hide_quick_search(ShellServices& shell);

// open_in_main {query}: hides the quick window, brings the main window forward and sends it
// "open-search" with the query, unchecked (an empty query is handed over as it is). Answers null;
// fails only for its argument.
IpcReply open_in_main(ShellServices& shell, const Json& args);

// open_image_in_main {path}: as open_in_main with "open-image-search" and the path, which is not
// looked up.
IpcReply open_image_in_main(ShellServices& shell, const Json& args);

// The extension of the picture format whose leading bytes `bytes` starts with ("png", "jpg",
// ...), or none when no known format matches. Only the leading bytes are looked at.
std::optional<std::string_view> pasted_image_extension(std::string_view bytes);

// Writes the raw picture `body` into `index_dir`/pasted as "pasted-" + the milliseconds since
// the epoch at `now`, zero-padded to 15 digits, + "." + its extension, after deleting all but the
// four last entries of the folder in path order. Returns the written file's path.
// Errors: AppError::UnreadableImage for a JSON body (none), an empty body, one longer than
// kMaxPastedImageBytes or one of no known format (nothing is written or deleted then);
// AppError::Io when the folder cannot be made or listed or the file cannot be written. Failed
// deletions are not errors.
Result<std::filesystem::path> stage_pasted_image(
    const std::filesystem::path& index_dir, const std::optional<std::string>& body,
    std::chrono::system_clock::time_point now = std::chrono::system_clock::now());

// stage_pasted_image as a command over the library's directory: answers the path as text.
IpcReply stage_pasted_image(const index::SearchIndex& index,
                            const std::optional<std::string>& body);

}  // namespace lumetra::commands
