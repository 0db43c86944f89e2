// App: the application's wiring, the shared state objects the set-up builds once and every
// command, the indexing worker and the watcher reach. Each part is made and owned here and handed
// out by shared pointer; a command takes only the parts it uses, indexing its narrower view.
//
// Thread contract: cheap to copy; every copy shares the same objects, each of which states its
// own thread contract. The members are set once by the set-up and not changed afterwards.
//
// This folder, header by header (the command bodies carry the commands' own names):
//   app.h (this header): App, the shared state objects; App::indexing, the indexing view.
//   app_setup.h: set_up_app (folders, settings, library, grants, the seven shared state objects
//       in the StateRegistry and their threads), SetupOptions, AppRegistry, SetupStop,
//       start_after_first_page (the rest of the library's open and the start-up check).
//   args.h: CommandError, IpcReply and to_ipc_payload; the argument readers parse_named_args
//       (one object, its size and lists bounded, a member given twice refused), Args,
//       parse_id_list, ArgumentRefusal.
//   backup_commands.h: backup_library, inspect_backup, restore_library, cancel_backup,
//       take_library (BackupHooks).
//   blocking.h: run_blocking, task_pool and blocking_pool (WorkPool).
//   data_root.h: set_model_root, move_data_root.
//   dispatch.h: dispatch of a CommandRequest by its exact name, command_names.
//   duplicate_commands.h: find_duplicates, recycle_files.
//   face_commands.h: image_faces, image_face_crop, add_face, the People settings
//       (set_people_enabled, set_folder_people, ...), queue_people_scan, queue_folder_people_scan,
//       faces_status, remove_face_data.
//   favorite_commands.h: set_favorite, storage_usage.
//   file_commands.h: open_file, reveal_file (FileLauncher).
//   folder_commands.h: add_folder, remove_folder.
//   hold_commands.h: pause_indexing, resume_indexing.
//   model_commands.h: download_model, remove_model, download_face_models, remove_face_models,
//       cancel_model_download, download_video_support, video_support_status.
//   people_commands.h: people_list, rename_person, merge_people, set_person_hidden, set_cover,
//       person_faces, faces_in_file, assign_face, remove_face_from_person, dismiss_face,
//       review_queue, answer_review, read_face_target.
//   picture_view.h: open_picture_view in the library's views folder.
//   quick_commands.h: hide_quick_search, open_in_main, open_image_in_main, stage_pasted_image.
//   recovery_commands.h: in index::, check_library_at_start, recovery_status, restore_folders,
//       reopen_index, rebuild_index.
//   runtime_commands.h: load_model, runtime_status, unload_model, text_reading_available.
//   search_args.h: read_search_request, read_filters.
//   search_commands.h: search_files.
//   settings_commands.h: get_settings, the setters (set_model_variant, set_cpu_limit,
//       set_watch_folders, ...), dismiss_settings_notice.
//   status_commands.h: index_status, index_folders, dequeue_folder, cancel_indexing,
//       index_issues, retry_issues, list_drives, is_store_install.
//   video_preview.h: prepare_video_preview, playable_video.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "backup/backup_state.h"
#include "base/shell.h"
#include "faces/face_runtime.h"
#include "indexing/face_services.h"
#include "indexing/index_job.h"
#include "indexing/progress.h"
#include "indexing/worker.h"
#include "library/search_index.h"
#include "model/download.h"
#include "platform/power.h"
#include "runtime/model_runtime.h"
#include "settings/settings_store.h"
#include "settings/volumes.h"
#include "watcher/folder_watcher.h"

namespace lumetra::commands {

struct App {
  std::shared_ptr<settings::SettingsStore> settings;
  std::shared_ptr<index::SearchIndex> index;
  std::shared_ptr<runtime::ModelRuntime> runtime;
  std::shared_ptr<faces::FaceRuntime> faces;           // may be empty
  std::shared_ptr<faces::FaceServices> face_services;  // the face analysis; may be empty
  std::shared_ptr<ShellServices> shell;  // events, notifications, the main window's focus
  std::shared_ptr<backup::BackupState> backup;
  std::shared_ptr<watcher::FolderWatcher> folders;
  std::shared_ptr<model::download::DownloadState> downloads;
  index::FolderJob index_folder;  // the folder pipeline
  index::MonotonicClock clock = &std::chrono::steady_clock::now;
  index::ThreadStarter start_thread = &index::start_detached_thread;
  // The mounted volumes, asked afresh on every call: list_drives answers them and every check of
  // free space reads them. Tests put a fixed list here, so that no answer depends on the
  // machine's mount table or on how full its disks are.
  std::function<std::vector<volumes::DriveInfo>()> list_volumes = &volumes::list_volumes;
  // Whether the computer has a battery, asked afresh by each runtime status. Tests fix it, so
  // that no answer depends on the machine's power supplies.
  std::function<bool()> battery_present = [] { return platform::battery_present(); };

  // The free space of the listed volume that holds a path (the rule of available_bytes_in); none
  // when no listed volume holds it, which the checks take as room enough.
  index::SearchIndex::AvailableBytes available_bytes() const {
    return [list = list_volumes](const std::filesystem::path& path) {
      return volumes::available_bytes_in(list(), path);
    };
  }

  // The view the indexing worker, regrouping and the debounce thread work with.
  index::IndexingContext indexing() const {
    return {.settings = settings,
            .index = index,
            .runtime = runtime,
            .faces = faces,
            .face_services = face_services,
            .shell = shell,
            .index_folder = index_folder,
            .clock = clock,
            .start_thread = start_thread};
  }
};

}  // namespace lumetra::commands
