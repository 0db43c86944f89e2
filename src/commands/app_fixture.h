// The shared state objects a commands test's App takes beside its settings, library, runtime and
// shell: the backup flag, the download state, an unwatched folder watcher, a worker that can
// never start, so that queued folders stay queued, and a fixed volume list in place of the
// machine's, so that no answer depends on its mount table or on how full its disks are; and a
// computer without a battery, whatever the machine's power supplies.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/app.h"

namespace lumetra::test {

// The root file system with room to spare and a removable disk, each with its own free space.
inline std::vector<volumes::DriveInfo> fixed_volumes() {
  constexpr uint64_t kGiB = uint64_t{1} << 30;
  return {{"Computer", "/", 512 * kGiB, 256 * kGiB, false},
          {"Backup", "/media/backup", 64 * kGiB, 16 * kGiB, true}};
}

inline void add_idle_state(commands::App& app) {
  app.list_volumes = &fixed_volumes;
  app.battery_present = [] { return false; };
  app.backup = std::make_shared<backup::BackupState>();
  app.duplicates = std::make_shared<commands::DuplicateScanState>();
  app.downloads = std::make_shared<model::download::DownloadState>();
  app.folders =
      std::make_shared<watcher::FolderWatcher>(make_channel<watcher::WatchMessage>().first,
                                               [index = app.index] { return index->index_dir(); });
  app.start_thread = [](std::function<void()>) -> Result<void> {
    return fail(AppError::io(std::string("no worker in this test")));
  };
}

}  // namespace lumetra::test
