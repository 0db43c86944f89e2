// SearchIndex's operations on the rows of the library's files that also touch files on disk or
// the in-memory stores: retiring, purging, deleting a removed folder's rows and reuse by
// fingerprint. The statements are in db_files.cpp and db_folders.cpp; here are the locks, the files
// on disk and the two in-memory stores.
#include <algorithm>
#include <system_error>

#include "base/file_util.h"
#include "base/utf8.h"
#include "library/db_folders.h"
#include "library/face_store.h"
#include "library/search_index.h"
#include "library/thumbnails.h"

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;

bool is_sampled(std::string_view fingerprint) { return fingerprint.starts_with("s:"); }

// Whether the file at `path` is gone: its metadata cannot be read.
bool is_gone(const std::string& path) {
  std::error_code ec;
  (void)fs::symlink_status(path, ec);
  return static_cast<bool>(ec);
}

}  // namespace

Result<void> SearchIndex::retire_file(std::span<const std::string> paths, int64_t retired_at) {
  auto retire = [&](db::Database& db) -> Result<db::RetiredPaths> {
    db::RetiredPaths r = LM_TRY(db::retire_paths(db, paths, retired_at));
    change_chunk_vectors(db, r.removed_file_ids, {});
    return r;
  };
  db::RetiredPaths retired = LM_TRY(on_library(retire));
  delete_thumbnails(*this, retired.unused_thumbs);
  drop_face_vectors(retired.removed_file_ids);
  purge_gone_face_crops(*this);
  return {};
}

Result<void> SearchIndex::delete_folder_files(std::string_view folder_id) {
  const std::vector<std::string> thumbs =
      LM_TRY(on_library([&](db::Database& db) { return db::delete_folder_rows(db, folder_id); }));
  delete_thumbnails(*this, thumbs);
  purge_gone_face_crops(*this);
  LM_TRY(on_library([](db::Database& db) { return db.exec("VACUUM;"); }));
  return reload_vector_stores();
}

Result<void> SearchIndex::purge_retired() {
  const int64_t before = now_ms() - kRetiredKeepMs;
  std::vector<std::string> thumbs =
      LM_TRY(on_library([&](db::Database& db) { return db::purge_retired(db, before); }));
  delete_thumbnails(*this, thumbs);
  purge_gone_face_crops(*this);
  return {};
}

namespace {

// A file found turned is extracted again: every earlier row with its fingerprint, its own
// included, may hold work made from its stored pixels.
bool awaits_redo(const SearchIndex::ReuseRequest& request) {
  return request.existing && request.existing->upright == db::UprightState::kAwaitingRedo;
}

// The own-row shortcut: the file was only touched since its row was made.
bool own_row_unchanged(const SearchIndex::ReuseRequest& request) {
  const db::ExistingRow* own = request.existing;
  const std::string& hash = *request.fingerprint;
  return own && own->hash == hash && !own->failed && own->model == request.model &&
         own->detail == request.detail && !is_sampled(hash);
}

// The rows whose work the file could take, retired ones first (request has a fingerprint).
Result<std::vector<db::ReuseCandidate>> reuse_candidates(SearchIndex& index,
                                                         const SearchIndex::ReuseRequest& request) {
  const std::string& hash = *request.fingerprint;
  const db::ReuseQuery query{hash,           request.kind,     request.model,
                             request.detail, is_sampled(hash), request.modified};
  return index.on_library([&](db::Database& db) { return db::reuse_candidates(db, query); });
}

}  // namespace

Result<bool> SearchIndex::reuse_possible(const ReuseRequest& request) {
  if (!request.fingerprint || awaits_redo(request)) return false;
  if (own_row_unchanged(request)) return true;
  const std::string path = path_utf8(request.path);
  const std::vector<db::ReuseCandidate> candidates = LM_TRY(reuse_candidates(*this, request));
  return std::any_of(candidates.begin(), candidates.end(), [&](const db::ReuseCandidate& c) {
    return c.kind == db::ReuseCandidate::Kind::kRetired || c.path != path;
  });
}

Result<bool> SearchIndex::reuse_by_hash(const ReuseRequest& request) {
  if (!request.fingerprint || awaits_redo(request)) return false;
  const std::string& hash = *request.fingerprint;
  const int64_t now = now_ms();
  const std::string path = path_utf8(request.path);
  if (own_row_unchanged(request)) {
    LM_TRY(on_library([&](db::Database& db) {
      return db::touch_file(db, path, request.size, request.modified, now);
    }));
    return true;
  }

  std::vector<db::ReuseCandidate> candidates = LM_TRY(reuse_candidates(*this, request));

  const db::ReuseCandidate* source = nullptr;
  db::ReuseSource kind = db::ReuseSource::kCopy;
  for (const db::ReuseCandidate& c : candidates) {
    if (c.kind == db::ReuseCandidate::Kind::kRetired) {
      source = &c;
      kind = db::ReuseSource::kRetired;
      break;
    }
    if (c.path != path && request.online_folders && request.online_folders->contains(c.folder_id) &&
        is_gone(c.path)) {
      source = &c;
      kind = db::ReuseSource::kMoved;
      break;
    }
  }
  if (!source) {
    for (const db::ReuseCandidate& c : candidates) {
      if (c.kind == db::ReuseCandidate::Kind::kLive && c.path != path) {
        source = &c;
        kind = db::ReuseSource::kCopy;
        break;
      }
    }
  }
  if (!source) return false;

  const db::ReuseTarget target{request.folder_id,
                               path,
                               path_utf8(request.path.filename()),
                               request.size,
                               request.modified,
                               now,
                               hash};
  const int64_t gone[] = {source->id};
  // The store follows in the same hold of "index lock" as the commit (change_chunk_vectors).
  auto take_over = [&](db::Database& db) -> Result<std::optional<db::ReusedRow>> {
    std::optional<db::ReusedRow> r = LM_TRY(db::take_over(db, kind, source->id, target));
    if (!r) return r;
    if (kind == db::ReuseSource::kMoved) change_chunk_vectors(db, gone, {});
    const int64_t files[] = {r->target_id};
    change_chunk_vectors(db, files, LM_TRY(db::chunk_vectors_of_file(db, r->target_id)));
    return r;
  };
  std::optional<db::ReusedRow> reused = LM_TRY(on_library(take_over));
  if (!reused) return false;
  const int64_t target_id = reused->target_id;

  // The thumbnail goes under the new path's own name, so that a later file at the source's
  // path, which writes the source's name, cannot overwrite what this row shows.
  if (reused->thumb) {
    LM_TRY(rename_reused_thumb(*this, target_id, request.path, *reused->thumb,
                               /*keep_source=*/kind == db::ReuseSource::kCopy));
  }
  if (kind == db::ReuseSource::kCopy) {
    std::vector<std::pair<int64_t, int64_t>> faces = LM_TRY(on_library(
        [&](db::Database& db) { return people::copy_file_faces(db, source->id, target_id); }));
    const fs::path crops = face_crops_dir(*this);
    for (const auto& [from, to] : faces) {
      // A crop that cannot be read or written is left out, as an unreadable picture's would be.
      if (Result<std::string> jpeg = read_file(face_crop_path(crops, from))) {
        (void)write_face_crop_file(crops, to, *jpeg);
      }
    }
  }
  if (kind == db::ReuseSource::kMoved) drop_face_vectors(gone);
  LM_TRY(sync_file_faces(target_id));
  return true;
}

}  // namespace lumetra::index
