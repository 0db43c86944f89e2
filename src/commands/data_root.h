// set_model_root: moving everything the program keeps under the data root (the embedding model
// files with their partial downloads, ffmpeg, the face models, the library and the copy a
// restore kept) to another folder, or back to the default data root, while the program runs;
// then saving that folder as `modelRoot`.
//
// Thread contract: set_model_root may run on any thread; it waits while the move runs on a
// thread of its own. Indexing and backups are blocked during the whole move, and searches wait on
// "index lock" until the library is open again. A poisoned lock throws LockPoisoned with its text.
#pragma once

#include <filesystem>
#include <optional>

#include "backup/backup_state.h"
#include "base/result.h"
#include "base/shell.h"
#include "commands/args.h"
#include "indexing/worker.h"
#include "library/search_index.h"
#include "model/download.h"
#include "settings/settings.h"

namespace lumetra::commands {

using AvailableBytes = index::SearchIndex::AvailableBytes;

// The move itself, for a caller that has blocked the indexing queue (JobQueue::block_jobs) and
// keeps it blocked until this returns, from the data root `from` to `to`: the embedding model
// files and partial downloads file by file (after checking that the volume of `to`, when
// `available_bytes` knows it, has room for them), the ffmpeg and face-model folders, then the
// library
// (SearchIndex::relocate_blocked); finally grants the pages the library's thumbnails and previews
// folders. What moved before a failure stays at `to`; nothing is moved back.
// Errors: AppError::InsufficientSpace (the model files do not fit; nothing moved);
// AppError::Io (a file or folder could not be moved); relocate's errors; AppError::Shell when a
// grant is refused.
Result<void> move_data_root(index::SearchIndex& index, ShellServices& shell,
                            const std::filesystem::path& from, const std::filesystem::path& to,
                            const AvailableBytes& available_bytes);

// Moves the data to `root` (none: the default data root) and saves `modelRoot` as the folder used;
// then locates ffmpeg at the new place. A `root` that holds anything beyond what a data root holds
// (the library and model folders, what a backup or restore leaves) gets a "Lumetra" folder of its
// own inside it, which is then the folder used; the current and the default data root are used as
// they are. After the move the old root's emptied model folders are removed, and the old root
// itself when it is the default one or a "Lumetra" folder and nothing is left in it. Refuses before
// anything moves with AppError::Busy while a download runs, AppError::BackupBusy while a backup or
// restore runs, AppError::IndexBusy while indexing runs or folders wait, AppError::InvalidLocation
// when `root` is relative, when the folder used lies inside a folder the move carries (the library,
// the embedding model, ffmpeg, the face models or the copy a restore kept; compared as real paths),
// cannot be written ("Choose a folder you can write to.") or holds another library, and AppError::IndexBusy when
// another operation holds the indexing queue. The queue stays blocked from then until the move
// ends. Afterwards folders queued meanwhile start indexing, whatever the outcome. On a failure
// `modelRoot` keeps naming the old root unless the library had already moved: then it names the
// folder used (where the library lies now) and the move's error is still returned. Errors: the
// refusals, then those of move_data_root and of saving the settings.
Result<settings::Settings> set_model_root(const index::IndexingContext& app,
                                          const model::download::DownloadState& downloads,
                                          const backup::BackupState& backup,
                                          const std::optional<std::filesystem::path>& root,
                                          const AvailableBytes& available_bytes);

// The IPC command set_model_root {root: text or null}, the free space read from
// `available_bytes` (the App's volumes): answers the saved settings (respond_settings), or the
// argument error when `root` is neither a text nor null.
IpcReply set_model_root_ipc(const index::IndexingContext& app,
                            const model::download::DownloadState& downloads,
                            const backup::BackupState& backup, const Json& args,
                            const AvailableBytes& available_bytes);

}  // namespace lumetra::commands
