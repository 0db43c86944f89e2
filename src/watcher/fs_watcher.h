// FileSystemWatcher: recursive change notification over a set of folders, built on one inotify
// descriptor and one event thread ("lumetra-watch"). Each watched root's whole tree is covered;
// folders that appear later are watched as they appear and listed at once, so files made in
// them before their watch existed are reported too. Nothing that happened before a root was
// watched is reported. When events may have been lost (the kernel's queue overflowed, or the
// per-user watch limit was reached) the handler is told that a rescan is needed; after an
// overflow every root's tree is walked again first, so folders made meanwhile are watched.
//
// Threads: watch() and watched_dirs() may be called from any thread. The handler runs on the
// event thread only, one call at a time, and never after the destructor returns. The handler
// must not destroy its watcher.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <thread>
#include <unordered_map>
#include <vector>

#include "base/file_util.h"
#include "base/named_mutex.h"
#include "base/result.h"

namespace lumetra::watcher {

enum class FsEventKind : uint8_t { kAny, kAccess, kCreate, kModify, kRemove, kOther };

// One notification: what happened to the listed paths. `need_rescan` says that events were
// lost and every watched folder must be treated as changed (`paths` is then empty).
struct FsEvent {
  FsEventKind kind = FsEventKind::kAny;
  std::vector<std::filesystem::path> paths;
  bool need_rescan = false;
};

class FileSystemWatcher {
 public:
  // Called with an event, or with the error of a watch that failed in a way that loses events.
  using Handler = std::function<void(const Result<FsEvent>&)>;

  // Starts the event thread. No folder under any of `excluded` is ever watched.
  // Errors: AppError::Io when the inotify descriptor, the wake-up descriptor or the thread cannot
  // be had (the per-user limit of inotify instances, for example).
  static Result<std::unique_ptr<FileSystemWatcher>> create(
      Handler handler, std::vector<std::filesystem::path> excluded);

  // Stops the event thread; no handler call is running or will run once this returns.
  ~FileSystemWatcher();
  FileSystemWatcher(const FileSystemWatcher&) = delete;
  FileSystemWatcher& operator=(const FileSystemWatcher&) = delete;

  // Watches `root` (following a symbolic link) and, from the event thread, every folder below
  // it (without following links). The root's own watch is in place when this returns; its
  // subfolders are added shortly after, off the caller's thread.
  // Errors: AppError::Io when the root cannot be watched (missing, not a folder, no watches left).
  Result<void> watch(const std::filesystem::path& root);

  // The folders watched right now, in no particular order.
  std::vector<std::filesystem::path> watched_dirs() const;

 private:
  struct Key {};

 public:
  FileSystemWatcher(Key, Handler handler, std::vector<std::filesystem::path> excluded,
                    UniqueFd inotify, UniqueFd wake);

 private:
  void run();
  void wake();
  bool read_events();
  void walk(const std::filesystem::path& dir, bool report_contents);
  void rewatch_roots() LM_EXCLUDES(table_mu_);
  int add_watch(const std::filesystem::path& dir, uint32_t extra_flags) LM_EXCLUDES(table_mu_);
  void forget_tree(const std::filesystem::path& dir) LM_EXCLUDES(table_mu_);
  std::filesystem::path dir_of(int wd) const LM_EXCLUDES(table_mu_);
  bool excluded(const std::filesystem::path& dir) const;
  void deliver(const Result<FsEvent>& event);

  const Handler handler_;
  const std::vector<std::filesystem::path> excluded_;
  const UniqueFd inotify_;
  const UniqueFd wake_;
  std::atomic<bool> stopping_{false};

  mutable NamedMutex table_mu_{"watch table lock"};
  std::unordered_map<int, std::filesystem::path> dirs_ LM_GUARDED_BY(table_mu_);
  // Roots whose trees the event thread has yet to walk.
  std::deque<std::filesystem::path> pending_roots_ LM_GUARDED_BY(table_mu_);
  // Every root watch() accepted.
  std::vector<std::filesystem::path> roots_ LM_GUARDED_BY(table_mu_);

  std::thread thread_;
};

}  // namespace lumetra::watcher
