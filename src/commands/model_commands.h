// The bodies of the IPC commands of the model, face-model and video-support downloads and their
// removal. Each takes the shared state it needs; what belongs to subsystems built elsewhere (the
// indexing queue, the face runtime, the people scan, the ffmpeg locator) comes in as callbacks.
//
// Thread contract: every function may run on any thread, any number at once; DownloadState lets
// only one download of any kind run at a time. The download commands block until the download
// ends, so the dispatcher runs them off its main thread.
#pragma once

#include <filesystem>
#include <functional>

#include "base/events.h"
#include "base/result.h"
#include "model/download.h"
#include "runtime/model_runtime.h"
#include "settings/settings.h"
#include "settings/settings_store.h"

namespace lumetra::commands {

using model::download::DownloadEnv;
using model::download::DownloadState;

// What the face-model commands need of the library and the face runtime; every member is
// required.
struct FaceModelHooks {
  // True while the indexing worker runs or a folder waits in its queue, read under the job lock.
  std::function<bool()> indexing_busy;
  // Drops the loaded face models so that no file of them stays open.
  std::function<void()> unload_face_models;
  // Queues every library folder for the faces passes when People is on and the face models are
  // installed; does nothing otherwise.
  std::function<void(const settings::Settings&)> queue_people_scan;
};

// What the video-support commands need of the video subsystem and the library; every member
// is required.
struct VideoSupportHooks {
  std::function<bool()> indexing_busy;
  // Searches the ffmpeg executable again for the data root.
  std::function<void(const std::filesystem::path& data_root)> locate_ffmpeg;
};

// download_model: fetches the ten files of `variant` into the model folder of the data root.
// Returns success when every file is in place or the user cancelled. Errors:
// AppError::InvalidLocation when the data root cannot be written, then those of
// download_files (Busy, InsufficientSpace, Network, Io, Corrupt, UnexpectedFile).
Result<void> download_model(const settings::SettingsStore& store, DownloadState& state,
                            EventSink& events, settings::ModelVariant variant,
                            const DownloadEnv& env = {});

// cancel_model_download: asks whichever download runs to stop. Never fails.
void cancel_model_download(DownloadState& state);

// remove_model: unloads `variant` when the runtime holds it and deletes its files (and the shared
// ones when no other variant keeps any). Errors: AppError::Busy while `variant` itself
// downloads; AppError::Io for a file that cannot be deleted.
Result<void> remove_model(const settings::SettingsStore& store, const DownloadState& state,
                          runtime::ModelRuntime& runtime, settings::ModelVariant variant,
                          const model::ModelFileTable& files = model::builtin_file_table());

// download_face_models: fetches the detector and the recogniser into the face-model folder, each
// checked by size and SHA-256; then unloads the face runtime, deletes obsolete face-model files
// and asks for the people scan. The tier does not change what is fetched. Returns success when
// both files are in place or the user cancelled (then nothing follows). Errors: as for
// download_model.
Result<void> download_face_models(const settings::SettingsStore& store, DownloadState& state,
                                  EventSink& events, settings::FaceTier tier,
                                  const FaceModelHooks& hooks, const DownloadEnv& env = {});

// remove_face_models: deletes the face-model folder. Errors: AppError::Busy while the face
// models download; AppError::IndexBusy while indexing runs or waits (nothing is deleted);
// AppError::Io when the folder cannot be deleted. The face rows and people stay.
Result<void> remove_face_models(const settings::SettingsStore& store, const DownloadState& state,
                                const FaceModelHooks& hooks);

// video_support_status: {supported, ready, installed, downloading, downloadBytes,
// downloadedBytes}; `ffmpeg_ready` is whether an ffmpeg executable is located.
settings::Json video_support_status(const DownloadState& state, bool ffmpeg_ready);

// download_video_support: this release fetches no ffmpeg. Always AppError::Unsupported; touches
// neither the download state, the disk nor the network.
Result<void> download_video_support();

// remove_video_support: deletes the `ffmpeg` folder of `models` of the data root, then has the
// executable searched again. Errors: AppError::Busy while video support downloads;
// AppError::IndexBusy while indexing runs or waits (nothing is deleted); AppError::Io when the
// folder cannot be deleted (the executable is then not searched again).
Result<void> remove_video_support(const settings::SettingsStore& store, const DownloadState& state,
                                  const VideoSupportHooks& hooks);

}  // namespace lumetra::commands
