/*
 * Two IPC handlers: one decodes its arguments and runs a single library write through the index,
 * the other sums folder sizes into a JSON object.
 */
#include "commands/favorite_commands.h"

#include <filesystem>
#include <vector>

#include "base/dir_tree.h"
#include "library/db_folders.h"
#include "settings/data_layout.h"

namespace lumetra::commands {

IpcReply set_favorite(index::SearchIndex& index, const Json& args) {
  const Args read("set_favorite", args);
  const std::vector<int64_t> ids = LM_TRY(read.ids("ids"));
  const bool favorite = LM_TRY(read.boolean("favorite"));
  // Both arguments are decoded by now, so a malformed call has returned without touching the
  // library.
  LM_TRY(index.on_library([&](index::db::Database& db) {
    return index::db::set_favorites(db, ids, favorite, index.now_ms());
  }));
  return Json();
}

IpcReply storage_usage(const settings::SettingsStore& settings, const index::SearchIndex& index) {
  const std::filesystem::path root = settings.data_root();
  Json usage = Json::object();
  usage["modelsBytes"] = dir_size(data_layout::embedding_model_dir(root));
  usage["videoBytes"] = dir_size(data_layout::ffmpeg_dir(root));
  usage["facesBytes"] = dir_size(data_layout::face_models_dir(root));
  // The walk runs inside the callback because the folder may move once with_index_dir returns.
  usage["indexBytes"] =
      index.with_index_dir([](const std::filesystem::path& dir) { return dir_size(dir); });
  return usage;
}

}  // namespace lumetra::commands
