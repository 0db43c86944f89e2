// SearchIndex::remove_files_by_path: taking files that left the disk for good (moved to the Trash)
// out of the library, with their thumbnails, vectors and face crops.
#include <unordered_set>

#include "library/search_index.h"
#include "library/thumbnails.h"

namespace lumetra::index {
namespace {

struct RemovedRows {
  std::vector<int64_t> file_ids;
  std::vector<std::string> thumbs;  // the thumbnails the removed rows named
  std::optional<AppError> error;    // the deletion that ended the loop, if one failed
};

// Deletes the rows of `paths` one by one; the first failure ends the loop and is kept beside the
// rows removed before it.
RemovedRows delete_paths(db::Database& conn, std::span<const std::string> paths) {
  RemovedRows removed;
  Result<db::Statement> st = conn.prepare("DELETE FROM files WHERE path = ?1 RETURNING id, thumb");
  if (!st) {
    removed.error = std::move(st.error());
    return removed;
  }
  for (const std::string& path : paths) {
    Result<void> done = [&]() -> Result<void> {
      LM_TRY(st->bind(1, std::string_view(path)));
      while (LM_TRY(st->step())) {
        removed.file_ids.push_back(st->column_int64(0));
        if (std::optional<std::string> thumb = st->column_optional_text(1)) {
          removed.thumbs.push_back(std::move(*thumb));
        }
      }
      return {};
    }();
    if (!done) {
      removed.error = std::move(done.error());
      break;
    }
  }
  return removed;
}

}  // namespace

Result<void> SearchIndex::remove_files_by_path(std::span<const std::string> paths) {
  if (paths.empty()) return {};
  struct Outcome {
    RemovedRows rows;
    Result<std::vector<std::string>> unused;
  };
  Outcome outcome = on_library([&](db::Database& conn) {
    RemovedRows rows = delete_paths(conn, paths);
    change_chunk_vectors(conn, rows.file_ids, {});
    // A copy found by fingerprint, or a retired row, may still show the same thumbnail.
    Result<std::vector<std::string>> unused = db::unused_thumbs(conn, rows.thumbs);
    return Outcome{std::move(rows), std::move(unused)};
  });
  // The damage rule runs once "index lock" is released.
  if (outcome.rows.error) apply_damage_rule(*outcome.rows.error);
  if (!outcome.unused) apply_damage_rule(outcome.unused.error());

  if (outcome.unused) delete_thumbnails(*this, *outcome.unused);
  drop_face_vectors(outcome.rows.file_ids);
  purge_gone_face_crops(*this);
  if (outcome.rows.error) return fail(std::move(*outcome.rows.error));
  if (!outcome.unused) return fail(std::move(outcome.unused.error()));
  return {};
}

}  // namespace lumetra::index
