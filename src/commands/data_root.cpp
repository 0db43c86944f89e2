#include "commands/data_root.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/dir_tree.h"
#include "base/file_util.h"
#include "commands/blocking.h"
#include "commands/settings_commands.h"
#include "model/model_files.h"
#include "settings/data_layout.h"
#include "video/ffmpeg.h"

namespace lumetra::commands {
namespace {

namespace fs = std::filesystem;
using settings::Settings;

// The folder of its own that the data gets inside a chosen folder holding other things, the name
// the settings page also gives the data folder on a drive.
constexpr const char* kOwnFolderName = "Lumetra";

// Whether `entry` is one of the things a data root holds: its folders, and what a backup or a
// restore leaves beside them.
bool data_root_entry(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().string();
  std::error_code ec;
  const fs::file_status status = entry.symlink_status(ec);
  if (ec) return false;
  for (const char* folder :
       {data_layout::kIndexDir, data_layout::kModelsDir, index::kBeforeRestoreDirName,
        index::kRestoreDirName, index::kDiscardDirName, index::kBackupPicturesDirName}) {
    if (name == folder) return fs::is_directory(status);
  }
  return name == index::kBackupCopyName && fs::is_regular_file(status);
}

// Where the data goes when the user chose `chosen`: a folder holding anything beyond what a data
// root holds gets a "Lumetra" folder inside it, so that the library never lies loose among the
// user's own files. The current data root and the default one are taken as they are, whatever
// else lies there; so is a folder that is missing or cannot be listed (the writability probe
// then judges it).
fs::path move_target(const fs::path& chosen, const fs::path& from, const fs::path& default_root) {
  if (chosen.is_relative() || same_place(chosen, from) || same_place(chosen, default_root)) {
    return chosen;
  }
  std::error_code ec;
  for (fs::directory_iterator it(chosen, ec), end; !ec && it != end; it.increment(ec)) {
    if (!data_root_entry(*it)) return chosen / kOwnFolderName;
  }
  return chosen;
}

void remove_if_empty_folder(const fs::path& folder) {
  std::error_code ec;
  if (!fs::is_directory(fs::symlink_status(folder, ec)) || !fs::is_empty(folder, ec) || ec) return;
  fs::remove(folder, ec);
}

// After a move away from `from`: the model folders it emptied, and `from` itself once empty when
// it is the program's own folder (the default data root, or a "Lumetra" folder). A folder the
// user chose stays, even empty. Failures leave a folder in place and are not reported.
void remove_emptied_folders(const fs::path& from, const fs::path& default_root) {
  model::download::remove_empty_model_dirs(data_layout::embedding_model_dir(from));
  remove_if_empty_folder(from / data_layout::kModelsDir);
  const fs::path name = (from.has_filename() ? from : from.parent_path()).filename();
  if (name == kOwnFolderName || same_place(from, default_root)) remove_if_empty_folder(from);
}

struct FilePair {
  fs::path source;
  fs::path destination;
};

// Every file of the embedding model, and every partial download of one, that lies under `from`,
// with its place under `to`.
std::vector<FilePair> model_file_pairs(const fs::path& from, const fs::path& to) {
  std::vector<std::string_view> names;
  auto add = [&](const model::download::FileEntry& entry) {
    if (std::find(names.begin(), names.end(), entry.path) == names.end()) {
      names.push_back(entry.path);
    }
  };
  for (const auto& entry : model::download::kSharedFiles) add(entry);
  for (const auto& variant : model::download::kVariantFiles) {
    for (const auto& entry : variant) add(entry);
  }
  std::vector<FilePair> pairs;
  for (std::string_view name : names) {
    const fs::path file = from / name;
    const fs::path moved = to / name;
    for (FilePair pair : {FilePair{file, moved}, FilePair{model::download::partial_path(file),
                                                          model::download::partial_path(moved)}}) {
      std::error_code ec;
      if (fs::exists(fs::symlink_status(pair.source, ec))) pairs.push_back(std::move(pair));
    }
  }
  return pairs;
}

Result<void> move_file(const FilePair& pair) {
  LM_TRY(create_private_dirs(pair.destination.parent_path()));
  std::error_code ec;
  fs::rename(pair.source, pair.destination, ec);
  if (!ec) return {};
  fs::copy_file(pair.source, pair.destination, fs::copy_options::overwrite_existing, ec);
  if (!ec) fs::remove(pair.source, ec);
  if (ec) return fail(AppError::io(ec));
  return {};
}

Result<void> move_model_files(const fs::path& from, const fs::path& to,
                              const AvailableBytes& available_bytes) {
  const fs::path old_dir = model::download::model_dir(from);
  const fs::path new_dir = model::download::model_dir(to);
  std::error_code ec;
  if (old_dir == new_dir || !fs::exists(old_dir, ec)) return {};
  const std::vector<FilePair> pairs = model_file_pairs(old_dir, new_dir);
  uint64_t need = 0;
  for (const FilePair& pair : pairs) need += model::download::size_of(pair.source).value_or(0);
  if (std::optional<uint64_t> free = available_bytes(to); free && *free < need) {
    return fail(AppError::insufficient_space(format_size(need - *free)));
  }
  for (const FilePair& pair : pairs) LM_TRY(move_file(pair));
  model::download::remove_empty_model_dirs(old_dir);
  return {};
}

// Refuses a new root that lies inside a folder the move carries away (the library, the model
// folders, the copy a restore kept): the copy would descend into itself. Real paths are compared
// component by component, so a link or a ".." cannot hide the nesting.
Result<void> check_outside_moved_folders(const index::SearchIndex& index, const fs::path& from,
                                         const fs::path& to) {
  if (to.is_relative()) {
    return fail(AppError::invalid_location("Choose a folder by its full path."));
  }
  const fs::path library = index.index_dir();
  const fs::path moved[] = {data_layout::embedding_model_dir(from),
                            video::ffmpeg_dirs(from).front(), data_layout::face_models_dir(from),
                            library, library.parent_path() / index::kBeforeRestoreDirName};
  std::error_code ec;
  const fs::path target = fs::weakly_canonical(to, ec);
  if (ec) return fail(AppError::io(ec));
  for (const fs::path& folder : moved) {
    const fs::path real = fs::weakly_canonical(folder, ec);
    if (ec) return fail(AppError::io(ec));
    if (path_starts_with(target, real)) {
      return fail(AppError::invalid_location("Choose a folder outside the one being moved."));
    }
  }
  return {};
}

}  // namespace

Result<void> move_data_root(index::SearchIndex& index, ShellServices& shell, const fs::path& from,
                            const fs::path& to, const AvailableBytes& available_bytes) {
  LM_TRY(move_model_files(from, to, available_bytes));
  const fs::path old_ffmpeg = video::ffmpeg_dirs(from).front();
  const fs::path new_ffmpeg = video::ffmpeg_dirs(to).front();
  if (old_ffmpeg != new_ffmpeg) LM_TRY(move_dir(old_ffmpeg, new_ffmpeg));
  const fs::path old_faces = data_layout::face_models_dir(from);
  const fs::path new_faces = data_layout::face_models_dir(to);
  if (old_faces != new_faces) LM_TRY(move_dir(old_faces, new_faces));
  LM_TRY(index.relocate_blocked(to, available_bytes));
  LM_TRY(shell.grant_asset_folder(index.thumbs_dir()));
  LM_TRY(shell.grant_asset_folder(index.previews_dir()));
  return {};
}

Result<Settings> set_model_root(const index::IndexingContext& app,
                                const model::download::DownloadState& downloads,
                                const backup::BackupState& backup,
                                const std::optional<fs::path>& root,
                                const AvailableBytes& available_bytes) {
  if (downloads.current()) return fail(AppError::Kind::kBusy);
  if (backup.busy()) return fail(AppError::Kind::kBackupBusy);
  if (app.index->jobs().indexing_busy()) return fail(AppError::Kind::kIndexBusy);
  const fs::path from = app.settings->data_root();
  const fs::path& default_root = app.settings->default_root();
  const fs::path to = root ? move_target(*root, from, default_root) : default_root;
  LM_TRY(check_outside_moved_folders(*app.index, from, to));
  LM_TRY(model::download::check_writable(to));
  LM_TRY(app.index->check_move_target(to));

  // From before the first file moves until the library is open at its new place: no indexing
  // run and no backup may start on files half moved. Another operation holding the queue (a
  // restore, a rebuild) refuses the move here, before anything moved.
  index::JobsBlock block = LM_TRY(index::JobsBlock::take(app.index->jobs()));
  // No model file may stay open while it moves.
  app.runtime->unload();
  if (app.faces) app.faces->unload();

  const fs::path library_before = app.index->index_dir();
  Result<void> moved = run_blocking([&]() -> Result<void> {
    Result<void> result = move_data_root(*app.index, *app.shell, from, to, available_bytes);
    if (!same_place(from, to)) remove_emptied_folders(from, default_root);
    return result;
  });
  block.release();
  index::enqueue_folders(app, {});

  const std::optional<fs::path> saved_root = root ? std::optional(to) : std::nullopt;
  auto save_root = [&] {
    return app.settings->update([&](Settings& s) { s.model_root = saved_root; });
  };
  if (!moved) {
    // Once the library lies at the new root, only the new root can open it at the next start.
    const fs::path library_now = app.index->index_dir();
    if (library_now != library_before && library_now == data_layout::index_dir(to)) {
      if (save_root()) video::locate_ffmpeg(video::ffmpeg_dirs(to));
    }
    return fail(std::move(moved).error());
  }
  Settings saved = LM_TRY(save_root());
  video::locate_ffmpeg(video::ffmpeg_dirs(to));
  return saved;
}

IpcReply set_model_root_ipc(const index::IndexingContext& app,
                            const model::download::DownloadState& downloads,
                            const backup::BackupState& backup, const Json& args,
                            const AvailableBytes& available_bytes) {
  const auto root = LM_TRY(Args("set_model_root", args).optional_text("root"));
  std::optional<fs::path> folder;
  if (root) folder = fs::path(*root);
  return respond_settings(set_model_root(app, downloads, backup, folder, available_bytes));
}

}  // namespace lumetra::commands
