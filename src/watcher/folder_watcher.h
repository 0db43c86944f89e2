// FolderWatcher: while `watchFolders` is on, one file-system watcher over every library folder
// that exists. Each change it sees becomes the id of the library folder it concerns, sent on the
// watch channel to the thread that waits for quiet and queues folders for indexing. Changes
// inside the library's own folder (database, thumbnails, previews) are never reported.
//
// Threads: sync_watchers() runs on the caller's thread (any), handle_event() on the watcher's
// event thread. Lock order: "watch lock", then the watcher slot's lock, then whatever the
// library-folder source takes. handle_event() takes no lock: what it needs was captured when the
// watcher was built.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/channel.h"
#include "base/named_mutex.h"
#include "settings/settings_store.h"
#include "watcher/fs_watcher.h"

namespace lumetra::watcher {

// Something changed in the library folder with this id.
struct FolderChanged {
  std::string id;
  bool operator==(const FolderChanged&) const = default;
};
// Changes may have been missed: every watched folder is to be treated as changed.
struct Rescan {
  bool operator==(const Rescan&) const = default;
};
using WatchMessage = std::variant<FolderChanged, Rescan>;

using WatchSender = Sender<WatchMessage>;
using WatchReceiver = Receiver<WatchMessage>;

// What an event handler knows, fixed when its watcher is built.
struct EventContext {
  WatchSender sender;
  std::filesystem::path index_dir;  // the library folder at that moment
  // Every wanted (folder id, folder path) of that sync, in the settings' order, whether or not
  // its watch succeeded.
  std::vector<std::pair<std::string, std::filesystem::path>> roots;
};

// Turns one file-system notification into channel messages: an error or a lost-events event
// sends Rescan; otherwise each path of a create, modify, remove or unspecified event that is not
// inside the library folder, not a file of an unsupported type, valid UTF-8 and inside a library
// folder sends that folder's id (the innermost folder wins), once per event. Failed sends are
// ignored.
void handle_event(const EventContext& context, const Result<FsEvent>& event);

class FolderWatcher {
 public:
  // `index_dir` yields the library folder as currently open; it is read at each rebuild.
  FolderWatcher(WatchSender sender, std::function<std::filesystem::path()> index_dir);

  // The ids of the folders the current watcher watches successfully (empty without one).
  // Throws LockPoisoned ("watch lock poisoned").
  std::vector<std::string> watched_folder_ids() const LM_EXCLUDES(watch_mu_);

  // The folders the current file-system watcher watches now, subfolders included; empty when
  // none runs. For diagnostics and tests.
  std::vector<std::filesystem::path> watched_dirs() const LM_EXCLUDES(slot_mu_);

 private:
  friend void sync_watchers(const settings::SettingsStore& settings, FolderWatcher& folders);

  const WatchSender sender_;
  const std::function<std::filesystem::path()> index_dir_;
  mutable NamedMutex watch_mu_{"watch lock"};
  std::map<std::string, std::filesystem::path> roots_ LM_GUARDED_BY(watch_mu_);
  // The slot's own lock reports poisoning under the same name.
  mutable NamedMutex slot_mu_{"watch lock"};
  std::unique_ptr<FileSystemWatcher> watcher_ LM_GUARDED_BY(slot_mu_);
};

// Brings the watcher in line with the settings: with `watchFolders` on, every library folder
// whose path is a folder now (following links) is wanted; with it off, none. When the wanted
// folders differ from the watched ones the watcher is dropped and, unless nothing is wanted, a
// new one is built over all of them; a folder whose watch fails is left out silently and tried
// again at the next sync. Every folder that became wanted or changed its path is then sent as
// changed. Does nothing when nothing differs. Throws LockPoisoned ("watch lock poisoned",
// "settings lock poisoned").
void sync_watchers(const settings::SettingsStore& settings, FolderWatcher& folders);

}  // namespace lumetra::watcher
