#include "watcher/fs_watcher.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "base/thread_name.h"

namespace lumetra::watcher {

namespace fs = std::filesystem;

namespace {

// Everything that changes a folder's entries or a file's content or metadata; opening, reading
// and closing without writing are left out.
constexpr uint32_t kMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB |
                           IN_MOVED_FROM | IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF |
                           IN_ONLYDIR | IN_EXCL_UNLINK;

FsEventKind kind_of(uint32_t mask) {
  if (mask & (IN_CREATE | IN_MOVED_TO)) return FsEventKind::kCreate;
  if (mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) return FsEventKind::kModify;
  if (mask & (IN_DELETE | IN_MOVED_FROM | IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
    return FsEventKind::kRemove;
  }
  return FsEventKind::kOther;
}

}  // namespace

Result<std::unique_ptr<FileSystemWatcher>> FileSystemWatcher::create(
    Handler handler, std::vector<fs::path> excluded) {
  UniqueFd inotify(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (!inotify) return fail(errno_error(errno));
  UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (!wake) return fail(errno_error(errno));
  std::erase_if(excluded, [](const fs::path& p) { return p.empty(); });
  auto watcher = std::make_unique<FileSystemWatcher>(Key{}, std::move(handler), std::move(excluded),
                                                     std::move(inotify), std::move(wake));
  try {
    watcher->thread_ = std::thread(&FileSystemWatcher::run, watcher.get());
  } catch (const std::system_error& e) {
    return fail(AppError::io(e.code()));
  }
  return watcher;
}

FileSystemWatcher::FileSystemWatcher(Key, Handler handler, std::vector<fs::path> excluded,
                                     UniqueFd inotify, UniqueFd wake)
    : handler_(std::move(handler)),
      excluded_(std::move(excluded)),
      inotify_(std::move(inotify)),
      wake_(std::move(wake)) {}

FileSystemWatcher::~FileSystemWatcher() {
  stopping_.store(true, std::memory_order_release);
  wake();
  if (thread_.joinable()) thread_.join();
}

Result<void> FileSystemWatcher::watch(const fs::path& root) {
  if (int err = add_watch(root, 0); err != 0) return fail(errno_error(err));
  {
    NamedMutex::Guard guard(table_mu_);
    pending_roots_.push_back(root);
    roots_.push_back(root);
  }
  wake();
  return {};
}

std::vector<fs::path> FileSystemWatcher::watched_dirs() const {
  NamedMutex::Guard guard(table_mu_);
  std::vector<fs::path> out;
  out.reserve(dirs_.size());
  for (const auto& [wd, dir] : dirs_) out.push_back(dir);
  return out;
}

void FileSystemWatcher::wake() {
  uint64_t one = 1;
  // A full counter already means "wake up"; nothing is lost when this write fails.
  [[maybe_unused]] ssize_t n = ::write(wake_.get(), &one, sizeof one);
}

void FileSystemWatcher::run() {
  set_current_thread_name("lumetra-watch");
  while (!stopping_.load(std::memory_order_acquire)) {
    for (;;) {
      fs::path root;
      {
        NamedMutex::Guard guard(table_mu_);
        if (pending_roots_.empty()) break;
        root = std::move(pending_roots_.front());
        pending_roots_.pop_front();
      }
      walk(root, /*report_contents=*/false);
      if (stopping_.load(std::memory_order_acquire)) return;
    }

    pollfd fds[2] = {{inotify_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      deliver(fail(errno_error(errno)));
      return;
    }
    if (fds[1].revents & POLLIN) {
      uint64_t count;
      [[maybe_unused]] ssize_t n = ::read(wake_.get(), &count, sizeof count);
    }
    if (stopping_.load(std::memory_order_acquire)) return;
    if ((fds[0].revents & (POLLIN | POLLERR | POLLHUP)) && !read_events()) return;
  }
}

bool FileSystemWatcher::read_events() {
  alignas(inotify_event) char buf[64 * 1024];
  for (;;) {
    ssize_t len = ::read(inotify_.get(), buf, sizeof buf);
    if (len < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) return true;
      deliver(fail(errno_error(errno)));
      return false;
    }
    // The paths of one read, grouped by kind: a burst reaches the handler as a few events.
    FsEvent created{FsEventKind::kCreate, {}, false};
    FsEvent modified{FsEventKind::kModify, {}, false};
    FsEvent removed{FsEventKind::kRemove, {}, false};
    std::vector<fs::path> new_dirs;
    auto flush = [&] {
      for (FsEvent* e : {&created, &modified, &removed}) {
        if (e->paths.empty()) continue;
        deliver(*e);
        e->paths.clear();
      }
    };

    for (ssize_t off = 0; off < len;) {
      const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
      off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      if (ev->mask & IN_Q_OVERFLOW) {
        flush();
        // The creation of a folder may be among the lost events: without a watch, nothing
        // inside it would ever be reported.
        rewatch_roots();
        deliver(FsEvent{FsEventKind::kOther, {}, true});
        continue;
      }
      if (ev->mask & IN_IGNORED) {
        NamedMutex::Guard guard(table_mu_);
        dirs_.erase(ev->wd);
        continue;
      }
      fs::path dir = dir_of(ev->wd);
      if (dir.empty()) continue;  // a watch already dropped
      fs::path path = ev->len > 0 ? dir / ev->name : dir;

      if (ev->mask & IN_ISDIR) {
        if (ev->mask & (IN_CREATE | IN_MOVED_TO)) {
          if (!excluded(path)) new_dirs.push_back(path);
        } else if (ev->mask & IN_MOVED_FROM) {
          // Watches follow the folder, not its name: drop them, and watch the folder afresh under
          // its new name if it reappears inside a watched tree.
          forget_tree(path);
        }
      }
      if (ev->mask & IN_MOVE_SELF) forget_tree(dir);

      switch (kind_of(ev->mask)) {
        case FsEventKind::kCreate:
          created.paths.push_back(std::move(path));
          break;
        case FsEventKind::kModify:
          modified.paths.push_back(std::move(path));
          break;
        case FsEventKind::kRemove:
          removed.paths.push_back(std::move(path));
          break;
        default:
          break;
      }
    }
    flush();

    for (const fs::path& dir : new_dirs) {
      if (stopping_.load(std::memory_order_acquire)) return true;
      int err = add_watch(dir, IN_DONT_FOLLOW);
      if (err == ENOSPC) {
        deliver(fail(errno_error(err)));
      } else if (err == 0) {
        walk(dir, /*report_contents=*/true);
      }
    }
  }
}

// Lists `dir` (already watched) and its subfolders, watching each subfolder before listing it,
// so that an entry made at any moment is either listed or reported by its folder's watch. With
// `report_contents`, every entry found is reported as created.
void FileSystemWatcher::walk(const fs::path& dir, bool report_contents) {
  bool limit_hit = false;
  std::vector<fs::path> stack{dir};
  while (!stack.empty() && !stopping_.load(std::memory_order_acquire)) {
    fs::path current = std::move(stack.back());
    stack.pop_back();
    std::error_code ec;
    fs::directory_iterator it(current, fs::directory_options::skip_permission_denied, ec);
    if (ec) continue;
    FsEvent found{FsEventKind::kCreate, {}, false};
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      const fs::directory_entry& entry = *it;
      if (report_contents) found.paths.push_back(entry.path());
      std::error_code type_ec;
      if (entry.symlink_status(type_ec).type() != fs::file_type::directory) continue;
      if (excluded(entry.path())) continue;
      int err = add_watch(entry.path(), IN_DONT_FOLLOW);
      if (err == 0) {
        stack.push_back(entry.path());
      } else if (err == ENOSPC) {
        limit_hit = true;
      }
    }
    if (!found.paths.empty()) deliver(found);
  }
  // Part of the tree is unwatched: changes there may go unseen, so ask for a rescan.
  if (limit_hit) deliver(fail(errno_error(ENOSPC)));
}

// Watches every root and its tree again; a folder already watched keeps its watch.
void FileSystemWatcher::rewatch_roots() {
  std::vector<fs::path> roots;
  {
    NamedMutex::Guard guard(table_mu_);
    roots = roots_;
  }
  for (const fs::path& root : roots) {
    if (stopping_.load(std::memory_order_acquire)) return;
    if (add_watch(root, 0) == 0) walk(root, /*report_contents=*/false);
  }
}

int FileSystemWatcher::add_watch(const fs::path& dir, uint32_t extra_flags) {
  int wd = ::inotify_add_watch(inotify_.get(), dir.c_str(), kMask | extra_flags);
  if (wd < 0) return errno;
  NamedMutex::Guard guard(table_mu_);
  dirs_[wd] = dir;
  return 0;
}

void FileSystemWatcher::forget_tree(const fs::path& dir) {
  NamedMutex::Guard guard(table_mu_);
  for (auto it = dirs_.begin(); it != dirs_.end();) {
    if (path_starts_with(it->second, dir)) {
      ::inotify_rm_watch(inotify_.get(), it->first);
      it = dirs_.erase(it);
    } else {
      ++it;
    }
  }
}

fs::path FileSystemWatcher::dir_of(int wd) const {
  NamedMutex::Guard guard(table_mu_);
  auto it = dirs_.find(wd);
  return it == dirs_.end() ? fs::path() : it->second;
}

bool FileSystemWatcher::excluded(const fs::path& dir) const {
  for (const fs::path& ex : excluded_) {
    if (path_starts_with(dir, ex)) return true;
  }
  return false;
}

void FileSystemWatcher::deliver(const Result<FsEvent>& event) {
  if (stopping_.load(std::memory_order_acquire)) return;
  handler_(event);
}

}  // namespace lumetra::watcher
