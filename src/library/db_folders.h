// The statements behind the folder, status, health and favourite commands: handing a removed
// folder's rows to an enclosing folder or deleting them, the per-folder counts of the status
// strip, the list of files that are not in search, retrying them, and marking favourites.
//
// Thread contract: every function runs on the caller's connection; for the library connection
// the caller holds "index lock". Nothing here touches a file on disk.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "library/db.h"

namespace lumetra::index::db {

// The four statements of the per-folder counts, in the order folder_counts runs them. All but the
// skipped one read the tallies the schema's triggers keep (a few rows per folder) rather than
// every file; ties among a folder's models come in model and detail order.
inline constexpr const char* kFileCounts =
    "SELECT folder_id, SUM(CASE WHEN failed = 0 THEN files ELSE 0 END), SUM(failed * files), "
    "(SELECT MAX(indexed_at) FROM files WHERE files.folder_id = t.folder_id)\n"
    "FROM folder_tallies t GROUP BY folder_id";
inline constexpr const char* kFaceCounts =
    "SELECT folder_id, SUM(CASE WHEN video THEN 0 ELSE faces END), "
    "SUM(CASE WHEN video THEN faces ELSE 0 END)\n"
    "FROM folder_tallies GROUP BY folder_id HAVING SUM(faces) > 0";
inline constexpr const char* kSkippedCounts =
    "SELECT folder_id, COUNT(*) FROM skipped GROUP BY folder_id";
inline constexpr const char* kModelCounts =
    "SELECT folder_id, model, detail, SUM(files) FROM folder_tallies WHERE failed = 0\n"
    "GROUP BY folder_id, model, detail ORDER BY SUM(files) DESC, folder_id, model, detail";

// The problems whose name or path matches ?1 (U), counted, then listed with the limit ?2. The
// list orders the compound itself, not a subquery of it, so SQLite merges both sides' indexes.
#define LM_ISSUES                                                                            \
  "SELECT id, folder_id, path, name, COALESCE(fail_reason, 'unreadable') AS reason, "        \
  "indexed_at AS at\n"                                                                       \
  "FROM files WHERE failed = 1 AND (name LIKE ?1 ESCAPE '\\' OR path LIKE ?1 ESCAPE '\\')\n" \
  "UNION ALL\n"                                                                              \
  "SELECT NULL, folder_id, path, name, reason, seen_at FROM skipped\n"                       \
  "WHERE name LIKE ?1 ESCAPE '\\' OR path LIKE ?1 ESCAPE '\\'"
inline constexpr const char* kCountIssues = "SELECT COUNT(*) FROM (" LM_ISSUES ")";
inline constexpr const char* kListIssues = LM_ISSUES " ORDER BY at DESC, path LIMIT ?2";
#undef LM_ISSUES

// Gives the `files` rows of folder `from` to folder `to` and deletes the skipped rows of `from`,
// statement after statement.
Result<void> hand_over_folder_rows(Database& db, std::string_view from, std::string_view to);

// Deletes the skipped rows, then the `files` rows of the folder (everything hanging on them goes
// with them; deleted faces are listed in faces_gone). Returns the non-null `thumb` of every
// deleted row.
Result<std::vector<std::string>> delete_folder_rows(Database& db, std::string_view folder_id);

// One model variant and image detail a folder's indexed files were made with.
struct FolderModelCount {
  std::string variant;  // a ModelVariant text
  std::string detail;   // an ImageDetail text
  uint64_t files = 0;
};

// What the library holds of one folder.
struct FolderCounts {
  uint64_t indexed = 0;
  uint64_t failed = 0;
  uint64_t skipped = 0;
  std::optional<int64_t> last_indexed_at;
  std::vector<FolderModelCount> models;  // most used first
  uint64_t faces = 0;                    // on files that are not videos
  uint64_t video_faces = 0;
};

// The counts of every folder id that has rows in `files`, `faces` or `skipped`. Rows whose model
// or detail is not one of the known texts count in `indexed` only.
Result<std::map<std::string, FolderCounts>> folder_counts(Database& db);

// One file that is not in search: a failed `files` row or a `skipped` row.
struct IssueRow {
  std::optional<int64_t> file_id;  // none for a skipped row
  std::string folder_id;
  std::string path;
  std::string name;
  std::string reason;  // as stored; a failed row without a reason reads "unreadable"
  int64_t attempted_at = 0;
};

struct IssueList {
  uint64_t total = 0;  // every match, whatever the limit
  std::vector<IssueRow> rows;
};

// The problems whose name or path matches `like_pattern` (for LIKE ... ESCAPE '\'), newest
// first, equal times by path; at most `limit` rows (a negative limit lists all).
Result<IssueList> list_issues(Database& db, std::string_view like_pattern, int64_t limit);

// Sets `modified` to -1 on the failed rows (all, or those of `paths`, one path after the other)
// so the next scan tries them again. Returns the folder ids of those rows and of the skipped rows
// that are neither "unsupported" nor "unreadableName" (all, or at `paths`), each once, sorted. The
// first error ends it; updates made before it stay.
Result<std::vector<std::string>> mark_issues_for_retry(
    Database& db, const std::optional<std::vector<std::string>>& paths);

// Makes the files `ids` favourites added at `now_ms` (existing favourites keep their time, ids
// without a `files` row are passed over) or, with `favorite` false, no favourites. One
// transaction: on an error nothing changes.
Result<void> set_favorites(Database& db, std::span<const int64_t> ids, bool favorite,
                           int64_t now_ms);

}  // namespace lumetra::index::db
