// The shared state objects a commands test's App takes beside its settings, library, runtime and
// shell: the backup flag, the download state, an unwatched folder watcher and a worker that can
// never start, so that queued folders stay queued.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "commands/app.h"

namespace lumetra::test {

inline void add_idle_state(commands::App& app) {
  app.backup = std::make_shared<backup::BackupState>();
  app.downloads = std::make_shared<model::download::DownloadState>();
  app.folders =
      std::make_shared<watcher::FolderWatcher>(make_channel<watcher::WatchMessage>().first,
                                               [index = app.index] { return index->index_dir(); });
  app.start_thread = [](std::function<void()>) -> Result<void> {
    return fail(AppError::io(std::string("no worker in this test")));
  };
}

}  // namespace lumetra::test
