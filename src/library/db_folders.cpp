/*
 * Moves or deletes a folder's rows, counts what each folder holds, lists and retries the files
 * that are not in search, and sets favourites, with SQL run on the caller's connection. LM_TRY
 * ends a function at its first error. set_favorites opens its own transaction; the other functions
 * open none themselves, so a caller that needs several of their writes to stand or fall together
 * has to hold one. folder_counts fills one map in four passes, and the last pass adds only to
 * entries the earlier ones made.
 */
#include "library/db_folders.h"

#include <set>
#include <utility>

#include "library/db_files.h"
#include "settings/settings.h"

namespace lumetra::index::db {
namespace {

constexpr const char* kHandOverFiles = "UPDATE files SET folder_id = ?2 WHERE folder_id = ?1";
constexpr const char* kDeleteFiles = "DELETE FROM files WHERE folder_id = ?1 RETURNING thumb";

constexpr const char* kRetryAllFailed =
    "UPDATE files SET modified = -1 WHERE failed = 1 RETURNING folder_id";
// Another scan skips an unsupported type or an unreadable name just the same, so neither queues
// its folder.
constexpr const char* kRetryAllSkipped =
    "SELECT folder_id FROM skipped WHERE reason NOT IN ('unsupported', 'unreadableName')";
constexpr const char* kRetryFailed =
    "UPDATE files SET modified = -1 WHERE failed = 1 AND path = ?1 RETURNING folder_id";
constexpr const char* kRetrySkipped =
    "SELECT folder_id FROM skipped WHERE path = ?1 AND reason NOT IN ('unsupported', "
    "'unreadableName')";

// Selecting from `files` yields no row for an unknown id, so nothing is inserted for it; OR IGNORE
// leaves a row that is already there, with its old added_at.
constexpr const char* kAddFavorite =
    "INSERT OR IGNORE INTO favorites (file_id, added_at) SELECT id, ?2 FROM files WHERE id = ?1";
constexpr const char* kRemoveFavorite = "DELETE FROM favorites WHERE file_id = ?1";

template <typename E>
bool is_enum_text(std::string_view text) {
  for (std::string_view known : settings::EnumTexts<E>::kTexts) {
    if (known == text) return true;
  }
  return false;
}

// A negative value becomes 0, because a plain cast would turn -1 into 18446744073709551615.
uint64_t column_count(const Statement& st, int col) {
  const int64_t value = st.column_int64(col);
  return value < 0 ? 0 : static_cast<uint64_t>(value);
}

// Adds the first column of every row `st` gives to `ids`.
Result<void> collect_ids(Statement& st, std::set<std::string>& ids) {
  while (LM_TRY(st.step())) ids.emplace(st.column_text(0));
  return {};
}

}  // namespace

// The rows are updated in place and keep their ids, so what refers to a file by id still finds it.
// The skipped rows are dropped, not moved.
Result<void> hand_over_folder_rows(Database& db, std::string_view from, std::string_view to) {
  Statement move = LM_TRY(db.prepare(kHandOverFiles));
  LM_TRY(move.bind(1, from));
  LM_TRY(move.bind(2, to));
  LM_TRY(move.run());
  return delete_skipped_rows(db, from);
}

Result<std::vector<std::string>> delete_folder_rows(Database& db, std::string_view folder_id) {
  LM_TRY(delete_skipped_rows(db, folder_id));
  Statement files = LM_TRY(db.prepare(kDeleteFiles));
  LM_TRY(files.bind(1, folder_id));
  std::vector<std::string> thumbs;
  // The loop reads to the end. A row without a thumb is deleted too but adds nothing, so the
  // result can be shorter than the number of deleted rows.
  while (LM_TRY(files.step())) {
    if (!files.is_null(0)) thumbs.emplace_back(files.column_text(0));
  }
  return thumbs;
}

Result<std::map<std::string, FolderCounts>> folder_counts(Database& db) {
  std::map<std::string, FolderCounts> folders;
  {
    Statement st = LM_TRY(db.prepare(kFileCounts));
    while (LM_TRY(st.step())) {
      FolderCounts& counts = folders[std::string(st.column_text(0))];
      counts.indexed = column_count(st, 1);
      counts.failed = column_count(st, 2);
      // A folder whose tallies outlive its last file gives a null MAX; it stays "none" instead of
      // reading as time 0.
      if (!st.is_null(3)) counts.last_indexed_at = st.column_int64(3);
    }
  }
  {
    Statement st = LM_TRY(db.prepare(kFaceCounts));
    while (LM_TRY(st.step())) {
      FolderCounts& counts = folders[std::string(st.column_text(0))];
      counts.faces = column_count(st, 1);
      counts.video_faces = column_count(st, 2);
    }
  }
  {
    Statement st = LM_TRY(db.prepare(kSkippedCounts));
    while (LM_TRY(st.step())) {
      folders[std::string(st.column_text(0))].skipped = column_count(st, 1);
    }
  }
  // Rows come by falling file count across all folders, so appending keeps each folder's list in
  // order: A 50, B 40, A 10 gives A the list 50, 10.
  Statement st = LM_TRY(db.prepare(kModelCounts));
  while (LM_TRY(st.step())) {
    // Uses find, not [], so a model row never creates a folder entry.
    auto entry = folders.find(std::string(st.column_text(0)));
    if (entry == folders.end() || st.is_null(1) || st.is_null(2)) continue;
    const std::string_view model = st.column_text(1);
    const std::string_view detail = st.column_text(2);
    if (!is_enum_text<settings::ModelVariant>(model) ||
        !is_enum_text<settings::ImageDetail>(detail)) {
      continue;
    }
    entry->second.models.push_back({std::string(model), std::string(detail), column_count(st, 3)});
  }
  return folders;
}

Result<IssueList> list_issues(Database& db, std::string_view like_pattern, int64_t limit) {
  // `total` and `rows` come from two statements over the same compound: with 12 matches and a
  // limit of 5, total is 12 and rows holds 5.
  IssueList list;
  {
    Statement count = LM_TRY(db.prepare(kCountIssues));
    LM_TRY(count.bind(1, like_pattern));
    if (LM_TRY(count.step())) list.total = column_count(count, 0);
  }
  Statement st = LM_TRY(db.prepare(kListIssues));
  LM_TRY(st.bind(1, like_pattern));
  LM_TRY(st.bind(2, limit));
  while (LM_TRY(st.step())) {
    IssueRow row;
    if (!st.is_null(0)) row.file_id = st.column_int64(0);
    row.folder_id = st.column_text(1);
    row.path = st.column_text(2);
    row.name = st.column_text(3);
    row.reason = st.column_text(4);
    row.attempted_at = st.column_int64(5);
    list.rows.push_back(std::move(row));
  }
  return list;
}

Result<std::vector<std::string>> mark_issues_for_retry(
    Database& db, const std::optional<std::vector<std::string>>& paths) {
  // The set merges both sources: a folder with a failed and a skipped file comes back once.
  std::set<std::string> folders;
  // No value means every issue; an empty list means none, so the loop does not run and the result
  // is empty.
  if (!paths) {
    Statement failed = LM_TRY(db.prepare(kRetryAllFailed));
    LM_TRY(collect_ids(failed, folders));
    Statement skipped = LM_TRY(db.prepare(kRetryAllSkipped));
    LM_TRY(collect_ids(skipped, folders));
  } else {
    Statement failed = LM_TRY(db.prepare(kRetryFailed));
    Statement skipped = LM_TRY(db.prepare(kRetrySkipped));
    // Both statements are prepared once, and collect_ids reads each to its end before the next
    // path is bound.
    for (const std::string& path : *paths) {
      LM_TRY(failed.bind(1, std::string_view(path)));
      LM_TRY(collect_ids(failed, folders));
      LM_TRY(skipped.bind(1, std::string_view(path)));
      LM_TRY(collect_ids(skipped, folders));
    }
  }
  return std::vector<std::string>(folders.begin(), folders.end());
}

Result<void> set_favorites(Database& db, std::span<const int64_t> ids, bool favorite,
                           int64_t now_ms) {
  // Begun before the first write, so an early return from the loop leaves without reaching the
  // commit.
  Transaction tx = LM_TRY(Transaction::begin(db));
  Statement add = LM_TRY(db.prepare(kAddFavorite));
  Statement remove = LM_TRY(db.prepare(kRemoveFavorite));
  for (int64_t id : ids) {
    if (favorite) {
      LM_TRY(add.bind(1, id));
      LM_TRY(add.bind(2, now_ms));
      LM_TRY(add.run());
    } else {
      LM_TRY(remove.bind(1, id));
      LM_TRY(remove.run());
    }
  }
  return tx.commit();
}

}  // namespace lumetra::index::db
