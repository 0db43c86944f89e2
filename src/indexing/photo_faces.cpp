#include "indexing/photo_faces.h"

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_set>
#include <utility>

#include "base/file_util.h"
#include "extract/file_kind.h"
#include "faces/crop.h"
#include "faces/face_runtime.h"
#include "faces/quality.h"
#include "indexing/faces_support.h"
#include "library/face_store.h"
#include "library/store.h"
#include "library/thumbnails.h"
#include "settings/cpu_limit.h"

namespace lumetra::index::indexer {

namespace fs = std::filesystem;

namespace {

FaceBox box_of(const faces::AnalyzedFace& face) { return {face.x, face.y, face.w, face.h}; }
FaceBox box_of(const BoxRow& row) { return {row.x, row.y, row.w, row.h}; }

Result<std::vector<PhotoToDecode>> photos_needing_faces(db::Database& conn,
                                                        std::string_view folder_id) {
  std::vector<PhotoToDecode> out;
  for (db::IdPath& row : LM_TRY(db::photos_needing_faces(conn, folder_id, kPhotoFacesVersion))) {
    out.push_back({row.id, fs::path(std::move(row.path))});
  }
  return out;
}

// Drops the found faces a dismissed or user-drawn box of the photo blocks.
void drop_blocked(std::vector<faces::AnalyzedFace>& found, std::span<const BoxRow> blocked) {
  std::erase_if(found, [&](const faces::AnalyzedFace& face) {
    for (const BoxRow& b : blocked) {
      if (face_box_overlap(box_of(face), box_of(b)) >= people::kSamePlaceOverlap) return true;
    }
    return false;
  });
}

// A face the user drew on the photo, and what it is analysed as now.
struct DrawnFace {
  int64_t id = 0;
  FaceBox box;
  faces::AnalyzedFace analysed;
};

// The photo's faces stored in place of the old ones, but for those a dismissed or drawn box
// blocks, and its drawn faces as analysed now; the new ids in the order of `found`, or nothing
// when the row is gone. `drawn` keeps only the drawn faces still there.
Result<std::optional<std::vector<int64_t>>> store_photo_faces(
    db::Database& conn, int64_t file_id, std::vector<faces::AnalyzedFace>& found,
    std::vector<DrawnFace>& drawn) {
  drop_blocked(found, LM_TRY(people::blocked_boxes(conn, file_id)));
  people::FileFaces faces{file_id, kPhotoFacesVersion, people::CarryBy::kPlace, {}, {}, {}};
  for (const faces::AnalyzedFace& face : found) {
    faces.faces.push_back({box_of(face), face.score, face.quality, face.embedding, {}, {}});
  }
  for (const DrawnFace& face : drawn) {
    const faces::AnalyzedFace& a = face.analysed;
    faces.drawn.push_back({face.id, {face.box, a.score, a.quality, a.embedding}});
  }
  std::optional<std::vector<int64_t>> ids = LM_TRY(people::replace_file_faces(conn, faces));
  if (drawn.empty()) return ids;
  // A drawn face the user deleted meanwhile gets no crop and no vector.
  const std::vector<std::pair<int64_t, FaceBox>> rows = LM_TRY(people::drawn_faces(conn, file_id));
  std::unordered_set<int64_t> still;
  for (const auto& [id, box] : rows) still.insert(id);
  std::erase_if(drawn, [&](const DrawnFace& face) { return !still.contains(face.id); });
  return ids;
}

struct PassState {
  faces::FaceServices& faces;
  IndexJob& job;
  SearchIndex& index;
  const settings::LibraryFolder& folder;
  fs::path crop_dir;
  unsigned threads = 1;
  uint64_t done = 0;
  uint64_t total = 0;

  void report(IndexPhase phase) const { report_progress(job, folder.id, phase, done, total); }
};

bool photo_faces_stopped(const SearchIndex& index) {
  return index.jobs().faces_stop() == FacesStop::kAll;
}

// The photo's faces stored, their crops written and the face store changed, as one faces step.
// Returns whether it ran: false, with nothing stored, when the job was told to store no more
// faces.
Result<bool> store_photo(PassState& pass, const DecodedPhoto& photo,
                         std::vector<faces::AnalyzedFace>& found, std::vector<DrawnFace>& drawn) {
  if (photo_faces_stopped(pass.index)) return false;
  std::optional<std::vector<int64_t>> ids = LM_TRY(pass.index.on_library(
      [&](db::Database& conn) { return store_photo_faces(conn, photo.key, found, drawn); }));
  if (!ids) return true;
  std::vector<std::pair<int64_t, FaceBox>> crops;
  std::vector<StoreEntry> entries;
  const auto add = [&](int64_t id, const FaceBox& box, const std::vector<float>& embedding) {
    crops.emplace_back(id, box);
    entries.push_back(StoreEntry{std::string(to_text(FileKind::kImage)), store::quantize(embedding),
                                 id, photo.key, false});
  };
  for (size_t i = 0; i < ids->size() && i < found.size(); ++i) {
    add((*ids)[i], box_of(found[i]), found[i].embedding);
  }
  for (const DrawnFace& face : drawn) add(face.id, face.box, face.analysed.embedding);
  faces::write_face_crops(pass.crop_dir, *photo.picture, crops);
  const int64_t file_ids[] = {photo.key};
  pass.index.replace_face_vectors(file_ids, kCompactTier, entries);
  purge_gone_face_crops(pass.index);
  return true;
}

// The photo's drawn faces, analysed again from the picture as it is decoded now: upright,
// changed, or seen by other models than when they were drawn. False when an analysis failed.
Result<bool> analyze_drawn(PassState& pass, const DecodedPhoto& photo,
                           std::vector<DrawnFace>& drawn) {
  const std::vector<std::pair<int64_t, FaceBox>> rows = LM_TRY(pass.index.on_library(
      [&](db::Database& conn) { return people::drawn_faces(conn, photo.key); }));
  if (rows.empty()) return true;
  std::vector<FaceBox> boxes;
  boxes.reserve(rows.size());
  for (const auto& [id, box] : rows) boxes.push_back(box);
  std::optional<std::vector<faces::AnalyzedFace>> analysed =
      LM_TRY(pass.faces.analyze_drawn(pass.job, pass.threads, *photo.picture, boxes));
  if (!analysed || analysed->size() != rows.size()) return false;
  for (size_t i = 0; i < rows.size(); ++i) {
    drawn.push_back({rows[i].first, rows[i].second, std::move((*analysed)[i])});
  }
  return true;
}

Result<void> handle_photo(PassState& pass, const DecodedPhoto& photo) {
  // Told to store no more faces: the photo is left as it was.
  if (photo_faces_stopped(pass.index)) return {};
  // Not decoded: gone, or not readable this time (often still being written; a broken file is
  // stored as failed and never selected). Either way it is left as it was.
  std::optional<std::vector<faces::AnalyzedFace>> found;
  std::vector<DrawnFace> drawn;
  if (photo.picture) {
    found =
        LM_TRY(pass.faces.analyze_picture(pass.job, pass.threads, *photo.picture, kPhotoMinFace));
  }
  if (found && !LM_TRY(analyze_drawn(pass, photo, drawn))) found.reset();
  // A failed detection or analysis is no "no faces": storing it would delete the faces found
  // before with the user's decisions on them, and mark the photo done.
  if (found) {
    const bool ran = LM_TRY(
        pass.index.jobs().in_faces_step([&] { return store_photo(pass, photo, *found, drawn); }));
    if (!ran) return {};
  }
  ++pass.done;
  pass.report(IndexPhase::kIndexing);
  return {};
}

std::vector<PhotoToDecode> batch_at(const std::vector<PhotoToDecode>& photos, size_t start) {
  const size_t end = std::min(photos.size(), start + kPhotoBatch);
  return {photos.begin() + static_cast<std::ptrdiff_t>(start),
          photos.begin() + static_cast<std::ptrdiff_t>(end)};
}

}  // namespace

Result<IndexPhase> index_photo_faces(faces::FaceServices& faces, IndexJob& job,
                                     const settings::LibraryFolder& folder,
                                     const GroupFaces& group) {
  SearchIndex& index = *job.index;
  if (!job.faces || !job.settings.people_enabled || !folder.people || photo_faces_stopped(index) ||
      !faces::runtime::models_installed(job.data_root)) {
    return IndexPhase::kDone;
  }
  const std::vector<PhotoToDecode> photos = LM_TRY(
      index.on_library([&](db::Database& conn) { return photos_needing_faces(conn, folder.id); }));
  if (photos.empty()) {
    const bool ungrouped = LM_TRY(index.on_library(
        [](db::Database& conn) { return db::has_ungrouped_faces(conn, kCompactTier); }));
    if (ungrouped && !group(index)) report_grouping_failed(job, folder.id, 0, 0);
    return IndexPhase::kDone;
  }

  PassState pass{faces,
                 job,
                 index,
                 folder,
                 LM_TRY(create_face_crops_dir(index)),
                 settings::thread_count(job.settings.cpu_limit),
                 0,
                 photos.size()};
  pass.report(IndexPhase::kIndexing);

  std::vector<DecodedPhoto> batch = collect_decoded_images(batch_at(photos, 0));
  for (size_t start = 0;;) {
    if (index.jobs().user_hold()) {
      pass.report(IndexPhase::kPaused);
      index.jobs().wait_while_held();
      pass.report(IndexPhase::kIndexing);
    }
    if (index.jobs().cancelled()) {
      pass.report(IndexPhase::kCanceled);
      return IndexPhase::kCanceled;
    }
    if (index.active_face_tier() != kCompactTier || photo_faces_stopped(index)) break;

    const size_t next_start = start + kPhotoBatch;
    std::unique_ptr<DecodingThread> next;
    if (next_start < photos.size())
      next = LM_TRY(DecodingThread::start(batch_at(photos, next_start)));
    for (const DecodedPhoto& photo : batch) {
      if (Result<void> handled = handle_photo(pass, photo); !handled) {
        if (next) (void)next->join();
        return fail(std::move(handled.error()));
      }
    }
    if (!next) break;
    batch = LM_TRY(next->join());
    start = next_start;
  }

  if (index.active_face_tier() == kCompactTier && !group(index)) {
    report_grouping_failed(job, folder.id, pass.done, pass.total);
  } else {
    pass.report(IndexPhase::kDone);
  }
  return IndexPhase::kDone;
}

}  // namespace lumetra::index::indexer
