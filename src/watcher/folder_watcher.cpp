/*
 * Turns changed paths into library folder ids and rebuilds the watcher when the settings ask for
 * other folders. sync_watchers() compares the wanted folders with roots_ and, on a difference,
 * replaces the watcher with one whose handler owns a copy of the sender, index folder and roots.
 * That handler runs handle_event(), which filters each path and picks its root. roots_ holds just
 * the folders whose watch succeeded, so a failed one leaves the maps unequal and the next sync
 * rebuilds.
 */
#include "watcher/folder_watcher.h"

#include <set>
#include <string_view>
#include <system_error>

#include "base/file_util.h"
#include "base/utf8.h"
#include "extract/scan_kind.h"

namespace lumetra::watcher {

namespace fs = std::filesystem;

namespace {

size_t component_count(const fs::path& path) {
  size_t n = 0;
  for (const auto& part : path) {
    // A trailing slash yields an empty last part; skipping it makes "/other" and "/other/" both
    // count 2, the root and the name.
    if (!part.empty()) ++n;
  }
  return n;
}

// The last name of `path`, as bytes.
std::string_view last_name(const fs::path& path) {
  // "/lib/a/" gives "a", and "/" alone gives an empty name. The view points into `path`, which
  // must outlive it.
  std::string_view text(path.native());
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  if (size_t slash = text.rfind('/'); slash != std::string_view::npos)
    text.remove_prefix(slash + 1);
  return text;
}

// Also a path that is not UTF-8: the scan never indexes such a file.
bool is_unsupported_file(const fs::path& path) {
  if (path_utf8(path) != path.native()) return true;
  std::string_view name = last_name(path);
  const index::scan::NameSupport support = index::scan::support_of_name(name);
  return support == index::scan::NameSupport::kUnsupported ||
         support == index::scan::NameSupport::kUnknown;
}

// The root that owns `path`: the deepest root containing it, the later one between equals.
const std::string* owning_root(const EventContext& context, const fs::path& path) {
  const std::string* owner = nullptr;
  size_t owner_depth = 0;
  for (const auto& [id, root] : context.roots) {
    if (!path_starts_with(path, root)) continue;
    size_t depth = component_count(root);
    if (owner == nullptr || depth >= owner_depth) {
      owner = &id;
      owner_depth = depth;
    }
  }
  return owner;
}

}  // namespace

void handle_event(const EventContext& context, const Result<FsEvent>& event) {
  if (!event || event->need_rescan) {
    context.sender.send(Rescan{});
    return;
  }
  switch (event->kind) {
    case FsEventKind::kAny:
    case FsEventKind::kCreate:
    case FsEventKind::kModify:
    case FsEventKind::kRemove:
      break;
    default:
      return;
  }
  std::set<std::string_view> sent;
  for (const fs::path& path : event->paths) {
    if (!context.index_dir.empty() && path_starts_with(path, context.index_dir)) continue;
    if (is_unsupported_file(path)) continue;
    const std::string* id = owning_root(context, path);
    // The insert fails for an id already sent, so ten files of one folder give one message.
    if (id == nullptr || !sent.insert(*id).second) continue;
    context.sender.send(FolderChanged{*id});
  }
}

FolderWatcher::FolderWatcher(WatchSender sender, std::function<fs::path()> index_dir)
    : sender_(std::move(sender)), index_dir_(std::move(index_dir)) {}

std::vector<std::string> FolderWatcher::watched_folder_ids() const {
  NamedMutex::Guard guard(watch_mu_);
  std::vector<std::string> ids;
  ids.reserve(roots_.size());
  for (const auto& [id, path] : roots_) ids.push_back(id);
  return ids;
}

std::vector<fs::path> FolderWatcher::watched_dirs() const {
  NamedMutex::Guard guard(slot_mu_);
  return watcher_ ? watcher_->watched_dirs() : std::vector<fs::path>{};
}

void sync_watchers(const settings::SettingsStore& settings, FolderWatcher& folders) {
  settings::Settings snapshot = settings.snapshot();

  std::vector<std::pair<std::string, fs::path>> wanted_list;
  std::map<std::string, fs::path> wanted;
  if (snapshot.watch_folders) {
    for (const auto& folder : snapshot.folders) {
      std::error_code ec;
      if (!fs::is_directory(folder.path, ec)) continue;
      // Of two folders with one id the first counts. wanted_list keeps the settings' order, which
      // decides between equal roots.
      if (wanted.emplace(folder.id, folder.path).second) {
        wanted_list.emplace_back(folder.id, folder.path);
      }
    }
  }

  NamedMutex::Guard watch_guard(folders.watch_mu_);
  // std::map's == compares the paths component by component.
  if (folders.roots_ == wanted) return;

  // Worked out from the old roots_ before the clear below; afterwards every wanted folder would
  // look changed.
  std::vector<std::string> changed;
  for (const auto& [id, path] : wanted_list) {
    auto it = folders.roots_.find(id);
    if (it == folders.roots_.end() || it->second != path) changed.push_back(id);
  }

  {
    NamedMutex::Guard slot_guard(folders.slot_mu_);
    // Destroying the watcher joins its thread, so no old event is handled after this. The join
    // cannot deadlock on the locks held here, as handle_event() takes neither.
    folders.watcher_.reset();
    folders.roots_.clear();
    if (!wanted.empty()) {
      fs::path index_dir = folders.index_dir_();
      EventContext context{folders.sender_, index_dir, wanted_list};
      auto created = FileSystemWatcher::create(
          [context = std::move(context)](const Result<FsEvent>& event) {
            handle_event(context, event);
          },
          {index_dir});
      if (created) {
        for (const auto& [id, path] : wanted_list) {
          if ((*created)->watch(path)) folders.roots_.emplace(id, path);
        }
        folders.watcher_ = std::move(*created);
      }
    }
  }

  // Sent after the roots are watched, so a file added to a folder just before its watch began is
  // still covered. Folders whose watch failed are sent too.
  for (const std::string& id : changed) folders.sender_.send(FolderChanged{id});
}

}  // namespace lumetra::watcher
