// set_favorite and storage_usage: marking files as favourites in the library, and how much disk
// the models, the video support, the face models and the library take.
//
// Thread contract: callable from any thread. set_favorite holds "index lock" for its one
// transaction; storage_usage holds the read side of "index dir lock" while it walks the library
// folder, so a restore or a data-folder move waits for the measurement. A poisoned lock throws
// LockPoisoned with its text.
#pragma once

#include "commands/args.h"
#include "library/search_index.h"
#include "settings/settings_store.h"

namespace lumetra::commands {

// set_favorite {ids, favorite}: adds the files with these ids to the favourites, all with one
// time and keeping the time of those already there (ids not in the library are passed over), or
// removes them. Answers null. Errors: AppError::Database (after the damage rule); nothing changes
// then.
IpcReply set_favorite(index::SearchIndex& index, const Json& args);

// storage_usage: {modelsBytes, videoBytes, facesBytes, indexBytes}, the regular files' sizes of
// the embedding models, ffmpeg, the face models and the library folder; a missing or unreadable
// folder counts 0. Never fails.
IpcReply storage_usage(const settings::SettingsStore& settings, const index::SearchIndex& index);

}  // namespace lumetra::commands
