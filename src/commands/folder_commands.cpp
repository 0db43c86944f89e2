/*
 * Changes the list of library folders and then brings the rows and the granted scopes into line
 * with it. Both commands save through SettingsStore::update before they refresh the grants, so the
 * grants follow a list that is already stored. Adding does its checks inside the update callback.
 * Removing clears the queue, saves, moves or deletes the rows and then grants; an error at one
 * step leaves the earlier steps done.
 */
#include "commands/folder_commands.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/file_util.h"
#include "commands/settings_commands.h"
#include "library/db_folders.h"
#include "watcher/grants.h"

namespace lumetra::commands {
namespace {

namespace fs = std::filesystem;
using settings::LibraryFolder;
using settings::Settings;

constexpr std::string_view kChooseExistingFolder = "Choose an existing folder.";

// Each path must be a prefix of the other, so a subfolder is not the same folder: /a/b starts with
// /a, but /a does not start with /a/b.
bool same_folder(const fs::path& a, const fs::path& b) {
  return path_starts_with(a, b) && path_starts_with(b, a);
}

// The number of non-empty components of `path`.
size_t depth(const fs::path& path) {
  // The root counts as a component, so /a/b gives 3. A trailing slash adds an empty last part,
  // which is skipped, so /a/b/ gives 3 too.
  return static_cast<size_t>(
      std::count_if(path.begin(), path.end(), [](const fs::path& part) { return !part.empty(); }));
}

// The library folder of `folders` whose path encloses `path` with the most components.
const LibraryFolder* nearest_enclosing(const std::vector<LibraryFolder>& folders,
                                       const fs::path& path) {
  const LibraryFolder* nearest = nullptr;
  for (const LibraryFolder& folder : folders) {
    if (!path_starts_with(path, folder.path)) continue;
    // Folders that get here enclose the same path, so more components means closer: for /a/b/c,
    // /a/b (3) beats /a (2). On a tie the earlier one stays, and with no match the result is null.
    if (nearest == nullptr || depth(folder.path) > depth(nearest->path)) nearest = &folder;
  }
  return nearest;
}

}  // namespace

Result<std::string> new_folder_id() {
  std::array<uint8_t, 16> bytes{};
  size_t filled = 0;
  // getrandom may return fewer bytes than asked or be interrupted by a signal, so the loop asks
  // for the rest until all 16 are filled.
  while (filled < bytes.size()) {
    const ssize_t got = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(errno_error());
    }
    filled += static_cast<size_t>(got);
  }
  // The masks keep the low random bits and fix the high ones: 0xff becomes 0x4f in byte 6 and 0xbf
  // in byte 8.
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0f) | 0x40);  // version 4
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string id;
  id.reserve(36);
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens before these bytes give groups of 8, 4, 4, 4 and 12 digits.
    if (i == 4 || i == 6 || i == 8 || i == 10) id += '-';
    id += kHex[bytes[i] >> 4];
    id += kHex[bytes[i] & 15];
  }
  return id;
}

IpcReply add_folder(settings::SettingsStore& settings, ShellServices& shell,
                    watcher::FolderWatcher& folders, const Json& args) {
  const Args read("add_folder", args);
  const std::string path_text = LM_TRY(read.text("path"));
  const bool people = LM_TRY(read.optional_boolean("people")).value_or(true);

  LibraryFolder added;
  Result<Settings> saved = settings.update([&](Settings& s) -> Result<void> {
    const fs::path path(path_text);
    std::error_code ec;
    if (!fs::is_directory(fs::status(path, ec))) {
      return fail(AppError::invalid_location(std::string(kChooseExistingFolder)));
    }
    // Resolved before the duplicate check, so a link to a library folder counts as that folder. If
    // resolving fails, the path is kept as given.
    fs::path canonical = fs::canonical(path, ec);
    if (ec) canonical = path;
    for (const LibraryFolder& folder : s.folders) {
      if (same_folder(folder.path, canonical)) return fail(AppError::Kind::kDuplicateFolder);
    }
    added.id = LM_TRY(new_folder_id());
    added.path = std::move(canonical);
    added.added_at = unix_seconds();
    added.people = people;
    s.folders.push_back(added);
    return {};
  });
  if (!saved) return tl::unexpected(std::move(saved.error()));
  watcher::grant_folder_scopes(settings, shell, folders);
  return added.serialize();
}

IpcReply remove_folder(const index::IndexingContext& app, watcher::FolderWatcher& folders,
                       const Json& args) {
  const std::string id = LM_TRY(Args("remove_folder", args).text("id"));
  index::SearchIndex& index = *app.index;
  if (index.jobs().current_job_folder() == id) return fail(AppError::Kind::kIndexBusy);
  index.jobs().remove_queued_folder(id);

  std::optional<LibraryFolder> removed;
  // The path is copied before the save, which drops it from the settings. An unknown id leaves
  // `removed` empty, and its rows are then deleted.
  for (LibraryFolder& folder : app.settings->snapshot().folders) {
    if (folder.id == id) {
      removed = std::move(folder);
      break;
    }
  }
  const Settings saved = LM_TRY(app.settings->update([&](Settings& s) {
    std::erase_if(s.folders, [&](const LibraryFolder& f) { return f.id == id; });
  }));

  // Searches the saved list, where the removed folder no longer stands, so it can't become its own
  // heir.
  const LibraryFolder* heir = removed ? nearest_enclosing(saved.folders, removed->path) : nullptr;
  if (heir != nullptr) {
    LM_TRY(index.on_library([&](index::db::Database& db) {
      return index::db::hand_over_folder_rows(db, id, heir->id);
    }));
    index::enqueue_folders(app, {heir->id});
  } else {
    LM_TRY(index.delete_folder_files(id));
  }
  watcher::grant_folder_scopes(*app.settings, *app.shell, folders);
  return respond_settings(saved);
}

}  // namespace lumetra::commands
