/*
 * Downloads and removes models and face models, and reports on and removes video support. Both
 * downloads check the data root, build a list of items, add up the sizes and hand the list with a
 * progress callback to download_files. DownloadState ties the commands together: downloads run on
 * it, a cancel is requested through it, and removals use it to find out what is being fetched.
 * Effects on face models in memory and on the indexer go through the caller's hooks.
 */
#include "commands/model_commands.h"

#include <system_error>

#include "settings/data_layout.h"

namespace lumetra::commands {

namespace fs = std::filesystem;
using model::download::DownloadItem;
using model::download::DownloadKind;
using model::download::ProgressThrottle;

namespace {

uint64_t total_size(const std::vector<DownloadItem>& items) {
  uint64_t total = 0;
  for (const DownloadItem& item : items) total += item.size;
  return total;
}

// A cancelled download is not a failure of the command.
Result<bool> completed(Result<void> outcome) {
  // Three outcomes remain apart: true for finished, false for cancelled, an error for the rest.
  // LM_TRY therefore lets a cancel through, and the caller can still tell it from success.
  if (outcome) return true;
  if (outcome.error() == AppError::Kind::kCanceled) return false;
  return fail(std::move(outcome).error());
}

Result<void> remove_folder(const fs::path& folder) {
  std::error_code ec;
  // A folder that does not exist is no error for remove_all, so removing something twice succeeds.
  fs::remove_all(folder, ec);
  if (ec) return fail(AppError::io(ec));
  return {};
}

}  // namespace

Result<void> download_model(const settings::SettingsStore& store, DownloadState& state,
                            EventSink& events, settings::ModelVariant variant,
                            const DownloadEnv& env) {
  const fs::path root = store.data_root();
  LM_TRY(model::download::check_writable(root));
  const std::vector<DownloadItem> items = model::download::model_items(root, variant, env);
  const uint64_t total = total_size(items);
  ProgressThrottle throttle(env.progress_clock);
  // The callback refers to locals of this call, so download_files must not keep it after it
  // returns.
  auto emit = [&](uint64_t downloaded, bool forced) {
    model::download::emit_model_progress(events, throttle, variant, total, downloaded, forced);
  };
  // The bool is dropped: finished and cancelled both answer success, because no step follows here
  // as it does for face models.
  LM_TRY(completed(
      model::download::download_files(state, items, model::download::kind_of(variant), emit, env)));
  return {};
}

void cancel_model_download(DownloadState& state) { state.request_cancel(); }

Result<void> remove_model(const settings::SettingsStore& store, const DownloadState& state,
                          runtime::ModelRuntime& runtime, settings::ModelVariant variant,
                          const model::ModelFileTable& files) {
  // Passed on as a callback, so model::remove_model picks the moment of the unload. A runtime that
  // has another variant loaded, or none, is left as it is.
  auto unload_if_loaded = [&] {
    if (auto loaded = runtime.status(); loaded && loaded->variant == variant) runtime.unload();
  };
  return model::remove_model(store.data_root(), variant, state.downloading_variant(),
                             unload_if_loaded, files);
}

Result<void> download_face_models(const settings::SettingsStore& store, DownloadState& state,
                                  EventSink& events, settings::FaceTier /*tier*/,
                                  const FaceModelHooks& hooks, const DownloadEnv& env) {
  const fs::path root = store.data_root();
  LM_TRY(model::download::check_writable(root));
  const std::vector<DownloadItem> items = model::download::face_items(root, env.config);
  const uint64_t total = total_size(items);
  ProgressThrottle throttle(env.progress_clock);
  auto emit = [&](uint64_t downloaded, bool forced) {
    model::download::emit_face_progress(events, throttle, total, downloaded, forced);
  };
  bool done = LM_TRY(completed(
      model::download::download_files(state, items, DownloadKind::kFaceModels, emit, env)));
  // A cancel ends here as a success, before the sessions are unloaded, obsolete files are removed
  // or a scan is queued.
  if (!done) return {};
  // Loaded sessions may still hold the files these replaced.
  hooks.unload_face_models();
  model::download::remove_obsolete_face_models(root);
  // Queued last, when the new files are in place and the old sessions have been dropped.
  hooks.queue_people_scan(store.snapshot());
  return {};
}

Result<void> remove_face_models(const settings::SettingsStore& store, const DownloadState& state,
                                const FaceModelHooks& hooks) {
  // Both checks come before the unload, so a refusal leaves sessions and files alone. A download
  // of another kind does not block the removal.
  if (state.current() == DownloadKind::kFaceModels) return fail(AppError::Kind::kBusy);
  if (hooks.indexing_busy()) return fail(AppError::Kind::kIndexBusy);
  hooks.unload_face_models();
  return remove_folder(data_layout::face_models_dir(store.data_root()));
}

settings::Json video_support_status(const DownloadState& state, bool ffmpeg_ready) {
  settings::Json json;
  json["supported"] = false;
  // Comes from the caller and is independent of the fixed `installed`, so a status can be ready
  // and not installed at once.
  json["ready"] = ffmpeg_ready;
  json["installed"] = false;
  json["downloading"] = state.current() == DownloadKind::kVideoSupport;
  json["downloadBytes"] = 0;
  json["downloadedBytes"] = 0;
  return json;
}

Result<void> download_video_support() { return fail(AppError::Kind::kUnsupported); }

Result<void> remove_video_support(const settings::SettingsStore& store, const DownloadState& state,
                                  const VideoSupportHooks& hooks) {
  if (state.current() == DownloadKind::kVideoSupport) return fail(AppError::Kind::kBusy);
  if (hooks.indexing_busy()) return fail(AppError::Kind::kIndexBusy);
  const fs::path root = store.data_root();
  LM_TRY(remove_folder(data_layout::ffmpeg_dir(root)));
  // Runs after the removal, because a search made earlier could still find the files about to be
  // deleted.
  hooks.locate_ffmpeg(root);
  return {};
}

}  // namespace lumetra::commands
