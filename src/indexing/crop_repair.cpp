#include "indexing/crop_repair.h"

#include <tbb/task_arena.h>

#include <algorithm>
#include <charconv>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <system_error>
#include <unordered_set>
#include <utility>

#include "faces/crop.h"
#include "indexing/faces_support.h"
#include "library/db_faces.h"
#include "library/face_store.h"
#include "library/thumbnails.h"

namespace lumetra::index::indexer {

namespace fs = std::filesystem;

namespace {

// The face id a crop file's name gives ("<id>.jpg"), or none for another name.
std::optional<int64_t> crop_file_id(std::string_view name) {
  constexpr std::string_view kSuffix = ".jpg";
  if (name.size() <= kSuffix.size() || !name.ends_with(kSuffix)) return std::nullopt;
  name.remove_suffix(kSuffix.size());
  int64_t id = 0;
  const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), id);
  if (error != std::errc() || end != name.data() + name.size()) return std::nullopt;
  return id;
}

// The ids of the crop files in `dir`, listed once; the temporary files of writes that died are
// deleted on the way. A folder that does not exist holds no crop.
Result<std::unordered_set<int64_t>> list_crops(const fs::path& dir) {
  std::unordered_set<int64_t> ids;
  std::error_code ec;
  fs::directory_iterator entries(dir, ec);
  if (ec == std::errc::no_such_file_or_directory) return ids;
  const auto stale_before = fs::file_time_type::clock::now() - kStaleCropTempAge;
  for (; !ec && entries != fs::directory_iterator(); entries.increment(ec)) {
    const std::string name = entries->path().filename().string();
    if (name.ends_with(".tmp")) {
      std::error_code ignored;
      const fs::file_time_type written = entries->last_write_time(ignored);
      if (!ignored && written < stale_before) fs::remove(entries->path(), ignored);
    } else if (const std::optional<int64_t> id = crop_file_id(name)) {
      ids.insert(*id);
    }
  }
  if (ec) return fail(AppError::io(ec));
  return ids;
}

// A photo with faces to cut again, and those faces.
struct PhotoCrops {
  fs::path path;
  std::vector<std::pair<int64_t, FaceBox>> faces;
};

// Cuts the crops of `photos`, `threads` decoded at a time on an arena of that many threads; the
// ids of the crops written.
std::vector<int64_t> cut_photo_crops(const fs::path& dir, const std::vector<PhotoCrops>& photos,
                                     unsigned threads) {
  tbb::task_arena arena(static_cast<int>(std::max(threads, 1u)));
  std::vector<int64_t> written;
  for (size_t start = 0; start < photos.size(); start += arena.max_concurrency()) {
    const size_t end = std::min(photos.size(), start + arena.max_concurrency());
    std::vector<PhotoToDecode> batch;
    for (size_t i = start; i < end; ++i) batch.push_back({static_cast<int64_t>(i), photos[i].path});
    std::vector<DecodedPhoto> decoded;
    arena.execute([&] { decoded = decode_images_in_parallel(batch); });
    for (const DecodedPhoto& photo : decoded) {
      if (!photo.picture) continue;
      for (const auto& [face_id, box] : photos[static_cast<size_t>(photo.key)].faces) {
        const std::optional<std::vector<uint8_t>> jpeg =
            faces::encode_face_crop(faces::crop_face_thumbnail(*photo.picture, box));
        if (!jpeg) continue;
        const std::string_view bytes(reinterpret_cast<const char*>(jpeg->data()), jpeg->size());
        if (write_face_crop_file(dir, face_id, bytes)) written.push_back(face_id);
      }
    }
  }
  return written;
}

}  // namespace

Result<CropRepair> restore_face_crops(SearchIndex& index, unsigned threads) {
  // The rows before the folder: a faces pass writes a face's crop only after storing its row, so
  // a crop it is about to write is rarely taken as missing (and cutting it too is harmless).
  const std::vector<int64_t> faces = LM_TRY(index.on_library(db::live_face_ids));
  const fs::path dir = face_crops_dir(index);
  const std::unordered_set<int64_t> present = LM_TRY(list_crops(dir));
  std::vector<int64_t> missing;
  for (int64_t id : faces) {
    if (!present.contains(id)) missing.push_back(id);
  }
  CropRepair out;
  if (missing.empty()) return out;

  const std::vector<db::FaceCropSource> sources = LM_TRY(
      index.on_library([&](db::Database& conn) { return db::face_crop_sources(conn, missing); }));
  std::map<int64_t, PhotoCrops> photos;
  std::set<int64_t> videos;
  std::set<std::string> folders;
  for (const db::FaceCropSource& face : sources) {
    if (face.kind == "image") {
      PhotoCrops& photo = photos[face.file_id];
      photo.path = face.path;
      photo.faces.emplace_back(face.face_id, face.box);
    } else if (face.kind == "video") {
      videos.insert(face.file_id);
      folders.insert(face.folder_id);
    }
  }
  if (!videos.empty()) {
    const std::vector<int64_t> ids(videos.begin(), videos.end());
    LM_TRY(index.on_library(
        [&](db::Database& conn) { return people::clear_faces_version(conn, ids); }));
    out.folders.assign(folders.begin(), folders.end());
  }
  if (photos.empty()) return out;

  std::vector<PhotoCrops> to_cut;
  to_cut.reserve(photos.size());
  for (auto& [file_id, photo] : photos) to_cut.push_back(std::move(photo));
  const std::vector<int64_t> written =
      cut_photo_crops(LM_TRY(create_face_crops_dir(index)), to_cut, threads);
  // A face deleted since its row was read has had its crop purged already, or has it purged
  // after this; the crop cut for it would otherwise stay for good.
  const std::vector<int64_t> existing = LM_TRY(
      index.on_library([&](db::Database& conn) { return db::existing_face_ids(conn, written); }));
  const std::unordered_set<int64_t> kept(existing.begin(), existing.end());
  for (int64_t id : written) {
    if (kept.contains(id)) continue;
    std::error_code ignored;
    fs::remove(face_crop_path(dir, id), ignored);
  }
  out.restored = kept.size();
  return out;
}

}  // namespace lumetra::index::indexer
