/*
 * Each command turns its JSON arguments into calls on the job queue or the library and shapes the
 * outcome as JSON. Arguments are read first, so a refused argument leaves the queue and the
 * library untouched. LM_TRY then passes an error straight back as the reply. The commands that
 * steer indexing answer null, so the page learns their effect from its next index_status.
 */
#include "commands/status_commands.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "base/utf8.h"
#include "extract/file_kind.h"
#include "library/db_folders.h"
#include "search/text_search.h"
#include "settings/volumes.h"

namespace lumetra::commands {
namespace {

// Stands in for an absent or null `limit`; an explicit 0 or a negative number is passed on as it
// is.
constexpr int64_t kDefaultIssueLimit = 500;

// A stored reason that matches no FailReason is reported as kUnreadable, so the page gets a known
// word: "strange" becomes "unreadable". `fileId` is null for skipped entries, which have no file
// row.
Json issue_json(const index::db::IssueRow& row) {
  const std::optional<index::FailReason> reason = index::parse_fail_reason(row.reason);
  Json j = Json::object();
  j["fileId"] = row.file_id ? Json(*row.file_id) : Json(nullptr);
  j["folderId"] = row.folder_id;
  j["path"] = row.path;
  j["name"] = row.name;
  j["problem"] = index::to_text(reason.value_or(index::FailReason::kUnreadable));
  j["attemptedAt"] = row.attempted_at;
  return j;
}

// A folder holding nothing but skipped entries has no `last_indexed_at` and no models; it gives
// null and an empty list, so the members are the same for every folder.
Json folder_json(const index::db::FolderCounts& counts) {
  Json models = Json::array();
  for (const index::db::FolderModelCount& model : counts.models) {
    Json entry = Json::object();
    entry["variant"] = model.variant;
    entry["detail"] = model.detail;
    entry["files"] = model.files;
    models.push_back(std::move(entry));
  }
  Json j = Json::object();
  j["indexed"] = counts.indexed;
  j["failed"] = counts.failed;
  j["skipped"] = counts.skipped;
  j["lastIndexedAt"] = counts.last_indexed_at ? Json(*counts.last_indexed_at) : Json(nullptr);
  j["models"] = std::move(models);
  j["faces"] = counts.faces;
  j["videoFaces"] = counts.video_faces;
  return j;
}

// Starts from an array, since a default Json is null and an empty queue must read as [].
Json text_array(const std::deque<std::string>& texts) {
  Json list = Json::array();
  for (const std::string& text : texts) list.push_back(text);
  return list;
}

}  // namespace

IpcReply index_status(const settings::SettingsStore& settings, index::SearchIndex& index) {
  const std::optional<std::string> active = index.jobs().current_job_folder();
  const std::deque<std::string> queued = index.jobs().job_snapshot().queue;

  Json offline = Json::array();
  for (const settings::LibraryFolder& folder : settings.snapshot().folders) {
    // With the error code, a missing or unreachable path gives a status that is no directory
    // instead of throwing. Symbolic links are followed, so a link to a folder is online, while a
    // plain file at the path is offline.
    std::error_code ec;
    if (!std::filesystem::is_directory(std::filesystem::status(folder.path, ec))) {
      offline.push_back(folder.id);
    }
  }
  const bool paused = index.jobs().user_hold();
  const std::map<std::string, index::db::FolderCounts> counts = LM_TRY(
      index.on_library([](index::db::Database& db) { return index::db::folder_counts(db); }));

  Json folders = Json::object();
  for (const auto& [id, folder] : counts) folders[id] = folder_json(folder);
  Json status = Json::object();
  status["active"] = active ? Json(*active) : Json(nullptr);
  status["queued"] = text_array(queued);
  status["offline"] = std::move(offline);
  status["paused"] = paused ? Json("user") : Json(nullptr);
  status["folders"] = std::move(folders);
  return status;
}

IpcReply index_folders(const index::IndexingContext& app, const Json& args) {
  const std::optional<std::vector<std::string>> wanted =
      LM_TRY(Args("index_folders", args).optional_texts("ids"));
  std::vector<std::string> queue;
  for (const settings::LibraryFolder& folder : app.settings->snapshot().folders) {
    // An absent list names every folder, an empty one names none.
    const bool named =
        !wanted || std::find(wanted->begin(), wanted->end(), folder.id) != wanted->end();
    // Repeats in `ids` cannot double an entry, because the loop runs over the settings; this
    // second search guards against two settings entries with one id. With A, B, C in the settings,
    // ["C", "ghost", "A", "A"] gives A, C.
    if (named && std::find(queue.begin(), queue.end(), folder.id) == queue.end()) {
      queue.push_back(folder.id);
    }
  }
  if (!queue.empty()) index::enqueue_folders(app, std::move(queue));
  return Json();
}

IpcReply dequeue_folder(index::SearchIndex& index, const Json& args) {
  const std::string id = LM_TRY(Args("dequeue_folder", args).text("id"));
  // An id that is not queued is no error.
  index.jobs().remove_queued_folder(id);
  return Json();
}

IpcReply cancel_indexing(index::SearchIndex& index, const Json& args) {
  const bool all = LM_TRY(Args("cancel_indexing", args).boolean_or("all", false));
  index.jobs().cancel_jobs(all);
  return Json();
}

IpcReply index_issues(index::SearchIndex& index, const Json& args) {
  const Args read("index_issues", args);
  const std::string query = LM_TRY(read.optional_text("query")).value_or("");
  const int64_t limit = LM_TRY(read.optional_int64("limit")).value_or(kDefaultIssueLimit);
  // Trimmed first, so that blanks around the typed word do not become part of the pattern.
  const std::string pattern = search::like_pattern(trim_white_space(query));
  const index::db::IssueList list = LM_TRY(index.on_library(
      [&](index::db::Database& db) { return index::db::list_issues(db, pattern, limit); }));
  Json issues = Json::array();
  for (const index::db::IssueRow& row : list.rows) issues.push_back(issue_json(row));
  Json answer = Json::object();
  answer["total"] = list.total;
  answer["issues"] = std::move(issues);
  return answer;
}

IpcReply retry_issues(const index::IndexingContext& app, const Json& args) {
  const std::optional<std::vector<std::string>> paths =
      LM_TRY(Args("retry_issues", args).optional_texts("paths"));
  // The marks are written before the folders are queued, so a worker that starts at once already
  // finds them.
  std::vector<std::string> folders = LM_TRY(app.index->on_library(
      [&](index::db::Database& db) { return index::db::mark_issues_for_retry(db, paths); }));
  if (!folders.empty()) index::enqueue_folders(app, std::move(folders));
  return Json();
}

IpcReply list_drives(const std::vector<volumes::DriveInfo>& drives,
                     const std::optional<std::filesystem::path>& home) {
  return volumes::drives_to_json(drives, home);
}

IpcReply is_store_install() { return Json(false); }

}  // namespace lumetra::commands
