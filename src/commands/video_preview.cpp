/*
 * Looks a video up by its id, has the video layer decide what to play for it, and answers with
 * that path. A second function checks a path the player asks for against the same two sources, the
 * library's rows and the previews folder.
 */
#include "commands/video_preview.h"

#include <filesystem>
#include <string>

#include "base/file_util.h"
#include "base/utf8.h"
#include "commands/blocking.h"
#include "video/preview_clip.h"

namespace lumetra::commands {

IpcReply prepare_video_preview(const settings::SettingsStore& settings, index::SearchIndex& index,
                               const Json& args) {
  const Args read("prepare_video_preview", args);
  const auto id = LM_TRY(read.int64("id"));
  const auto time_ms = LM_TRY(read.optional_u32("timeMs"));
  const auto force = LM_TRY(read.optional_boolean("force"));
  const auto hevc = LM_TRY(read.optional_boolean("hevc"));
  const video::PreviewOptions options{time_ms.value_or(0), force.value_or(false),
                                      hevc.value_or(false)};

  // Captures by reference, which is sound because run_blocking hands back the result and so has
  // finished with the locals by then.
  auto work = [&]() -> Result<video::VideoPreview> {
    const std::filesystem::path file = LM_TRY(index.locate_file(settings, id));
    return video::prepare_preview(file, index.previews_dir(), options);
  };
  const video::VideoPreview preview = LM_TRY(run_blocking(work));
  const std::string& path = preview.path.native();
  // A path that is not UTF-8 cannot reach the page intact; a lossy one would name another file.
  if (path_utf8(preview.path) != path) return fail(AppError(AppError::Kind::kPreviewFailed));
  Json answer = Json::object();
  answer["path"] = path;
  answer["startMs"] = preview.start_ms;
  answer["clip"] = preview.clip;
  return answer;
}

Result<bool> playable_video(index::SearchIndex& index, const std::filesystem::path& path) {
  // Checked first, since clips have no row in the library; this branch needs no query. Other paths
  // must equal a row's path byte for byte.
  if (path_starts_with(path, index.previews_dir())) return true;
  return index.on_library(
      [&](index::db::Database& db) { return index::db::holds_video(db, path.native()); });
}

}  // namespace lumetra::commands
