// App: the application's wiring, the shared state objects the set-up builds once and every
// command, the indexing worker and the watcher reach. Each part is made and owned here and handed
// out by shared pointer; a command takes only the parts it uses, indexing its narrower view.
//
// Thread contract: cheap to copy; every copy shares the same objects, each of which states its
// own thread contract. The members are set once by the set-up and not changed afterwards.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "backup/backup_state.h"
#include "base/shell.h"
#include "commands/duplicate_scan.h"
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
  std::shared_ptr<DuplicateScanState> duplicates;  // the similar-shot scan's cancel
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
