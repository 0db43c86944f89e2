// prepare_video_preview: what the page's player should play for a video of the library, found
// through the library and handed to the video layer's preview clips (video/preview_clip.h).
//
// Thread contract: may run on any thread, any number at once; the work runs on a blocking thread.
#pragma once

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

}  // namespace lumetra::commands
