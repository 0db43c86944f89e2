// prepare_video_preview: what the page's player should play for a video of the library, found
// through the library and handed to the video layer's preview clips (video/preview_clip.h);
// playable_video: whether a path the player asks for is one such answer can name.
//
// Thread contract: may run on any thread, any number at once; the work runs on a blocking thread.
#pragma once

#include <filesystem>

#include "commands/args.h"
#include "library/search_index.h"
#include "settings/settings_store.h"

namespace lumetra::commands {

// The command: reads `id` (integer), `timeMs` (u32), `force` and `hevc` (booleans; the last
// three null or absent by default) and answers {path, startMs, clip}. Errors: the argument
// error; SearchIndex::locate_file's errors unchanged; video::prepare_preview's errors;
// AppError::PreviewFailed when the path to play is not UTF-8; AppError::Io when the work itself
// aborts.
IpcReply prepare_video_preview(const settings::SettingsStore& settings, index::SearchIndex& index,
                               const Json& args);

// Whether the page's player may load `path`, the path as an answer of prepare_video_preview
// gives it: a file the library holds as a video (its row's path exactly), or a path inside the
// library's previews folder, where the clips are made. Runs on the calling thread, taking
// "index lock" for one query. Errors: AppError::Database (after the damage rule).
Result<bool> playable_video(index::SearchIndex& index, const std::filesystem::path& path);

}  // namespace lumetra::commands
