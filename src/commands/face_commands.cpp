/*
 * Answers the commands that detect faces in any picture, store a hand-drawn face, change the
 * People settings, report status and wipe face data. Arguments are parsed first, and LM_TRY hands
 * the first error straight back, so the order of steps decides what has already happened when a
 * command fails. Settings are read as a snapshot or as the copy returned by a save, and later
 * decisions mostly use that copy. The folder commands share change_folder_faces, which orders
 * saving, stopping the running job and deleting. Work for the faces passes is only queued here,
 * never waited for.
 */
#include "commands/face_commands.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>
#include <utility>
#include <vector>

#include "base/dir_tree.h"
#include "base/json_float.h"
#include "commands/settings_commands.h"
#include "embed/image_prep.h"
#include "faces/crop.h"
#include "faces/drawn_face.h"
#include "faces/face_runtime.h"
#include "imaging/decode.h"
#include "imaging/resample.h"
#include "indexing/folder_pipeline.h"
#include "indexing/regroup.h"
#include "indexing/worker.h"
#include "library/db_face_counts.h"
#include "library/db_vectors.h"
#include "library/face_box.h"
#include "library/face_store.h"
#include "library/file_record.h"
#include "library/thumbnails.h"
#include "model/model_files.h"
#include "search/picture_faces.h"
#include "settings/cpu_limit.h"
#include "settings/data_layout.h"

namespace lumetra::commands {
namespace {

namespace fs = std::filesystem;
using settings::Settings;

// An upper bound in pixels, not a fixed size: smaller crops keep their own size.
constexpr uint32_t kImageFaceCropSide = 96;

// The face models the status describes, in the order they are examined.
constexpr model::download::FileEntry kFaceModelFiles[] = {model::download::kFaceDetectorFile,
                                                          model::download::kFaceRecognizerFile};
// 229738 + 38696353 = 38926091 bytes, the full size that faces_status reports beside the bytes
// downloaded so far.
constexpr uint64_t kFaceModelsBytes =
    model::download::kFaceDetectorFile.size + model::download::kFaceRecognizerFile.size;

// People on, the face models installed and the compact tier active; the three ways the face
// commands can run at all.
Result<void> require_people(const App& app, const Settings& snapshot, const fs::path& root) {
  if (!snapshot.people_enabled || !faces::runtime::models_installed(root) || !app.faces) {
    return fail(AppError::Kind::kPeopleOff);
  }
  // The saved setting alone does not prove this: set_people_enabled saves People as on and then
  // ignores a failure to activate the tier.
  if (app.index->active_face_tier() != index::kCompactTier) {
    return fail(AppError::Kind::kPeopleOff);
  }
  return {};
}

// A picture decoded as RGB; every failure, a missing file too, is an unreadable picture.
Result<imaging::Image> read_picture(const fs::path& path) {
  // The decoder's own error is dropped here, so callers see one kind of failure whatever went
  // wrong.
  Result<imaging::Decoded> decoded = imaging::decode_file(path);
  if (!decoded) return fail(AppError::Kind::kUnreadableImage);
  return imaging::to_rgb(std::move(decoded->image));
}

index::FaceBox clamped_box(float x0, float y0, float x1, float y1) {
  const auto unit = [](float v) { return std::clamp(v, 0.0f, 1.0f); };
  return {unit(x0), unit(y0), unit(x1) - unit(x0), unit(y1) - unit(y0)};
}

// `rect`: exactly four JSON numbers, read as single-precision floats.
Reasoned<index::FaceBox> parse_rect(const Json& value) {
  // The texts returned here become the end of the argument refusal the user interface receives.
  // Only the shape is checked; whether the rectangle has an area is left to add_face, which
  // answers with a different error.
  if (!value.is_array()) {
    return tl::unexpected("invalid type: " + describe_json(value) +
                          ", expected an array of length 4");
  }
  if (value.size() != 4) {
    return tl::unexpected("invalid length " + std::to_string(value.size()) +
                          ", expected an array of length 4");
  }
  float numbers[4];
  for (size_t i = 0; i < 4; ++i) {
    // Integers pass as well as fractions, so [0, 0, 1, 1] is accepted, while a number in quotes is
    // refused.
    if (!value[i].is_number()) {
      return tl::unexpected("invalid type: " + describe_json(value[i]) + ", expected f32");
    }
    numbers[i] = value[i].get<float>();
  }
  return index::FaceBox{numbers[0], numbers[1], numbers[2], numbers[3]};
}

Json image_face_json(const index::FaceBox& box, index::FaceCrop crop) {
  Json out = Json::object();
  out["x"] = json_float(box.x);
  out["y"] = json_float(box.y);
  out["w"] = json_float(box.w);
  out["h"] = json_float(box.h);
  out["crop"] = std::move(crop);
  return out;
}

// Whether a library folder has exactly this id.
bool has_folder(const Settings& settings, const std::string& id) {
  return std::any_of(settings.folders.begin(), settings.folders.end(),
                     [&](const settings::LibraryFolder& folder) { return folder.id == id; });
}

// The folder's face data removed, as the folder commands' `remove` asks: refused for a folder
// that is not in the library before anything is deleted, then the pages told and a regrouping
// asked for, whether or not anything was deleted.
Result<void> remove_folder_face_data(const App& app, const std::string& id, bool videos_only) {
  // The index can still hold rows of a folder the settings have dropped, so the deletion itself
  // cannot be relied on to notice an unknown id.
  if (!has_folder(app.settings->snapshot(), id)) return fail(AppError::Kind::kFolderMissing);
  LM_TRY(app.index->remove_folder_faces(id, videos_only));
  (void)app.shell->emit(index::kPeopleChangedEvent, "null");
  // Reached only when the deletion succeeded; an error above returns without the event and without
  // a regrouping.
  index::request_regroup(app.indexing());
  return {};
}

// The saved settings with the folder `id` changed by `change`. Errors: AppError::FolderMissing
// (nothing written); the writer's error.
template <typename F>
Result<Settings> update_folder(const App& app, const std::string& id, F&& change) {
  // The folder is looked up inside the update, in the very settings being changed, so a folder
  // removed by another thread just before is reported as missing instead of being written back.
  return app.settings->update([&](Settings& s) -> Result<void> {
    for (settings::LibraryFolder& folder : s.folders) {
      if (folder.id != id) continue;
      change(folder);
      return {};
    }
    return fail(AppError::Kind::kFolderMissing);
  });
}

// What a folder command does to the folder's faces beside saving its change.
struct FacesChange {
  bool remove = false;                              // the folder's face data goes
  bool videos_only = false;                         // only that of its videos
  index::FacesStop stop = index::FacesStop::kNone;  // what the folder no longer looks for
};

// The folder's change saved, with its face data removed as `faces` says. A folder that goes on
// looking for those faces loses them before the save, so that a removal refused for the folder
// being indexed leaves everything as it was. A folder that stops tells its running job after the
// save (a job started later reads the saved change), then loses them: nothing stored afterwards
// brings them back.
template <typename F>
Result<Settings> change_folder_faces(const App& app, const std::string& id,
                                     const FacesChange& faces, F&& change) {
  // Decides on which side of the save the deletion happens; exactly one of the two removal calls
  // below runs when `remove` is set, and neither otherwise.
  const bool stops = faces.stop != index::FacesStop::kNone;
  if (faces.remove && !stops) LM_TRY(remove_folder_face_data(app, id, faces.videos_only));
  Settings saved = LM_TRY(update_folder(app, id, std::forward<F>(change)));
  if (stops) {
    app.index->jobs().stop_faces(id, faces.stop);
    if (faces.remove) LM_TRY(remove_folder_face_data(app, id, faces.videos_only));
  }
  return saved;
}

// Whether a folder with this choice has its videos looked at for faces under `settings`.
bool looks_at_videos(settings::VideoFacesChoice choice, const Settings& settings) {
  // An explicit level wins over the library-wide setting: kBalanced gives true even with
  // people_videos off, while kDefault then gives false.
  return choice == settings::VideoFacesChoice::kDefault
             ? settings.people_videos
             : choice != settings::VideoFacesChoice::kOff;
}

// Counts come from the database as signed numbers. A negative one is shown as 0, since a plain
// cast would turn -1 into 18446744073709551615.
uint64_t unsigned_count(int64_t value) { return value < 0 ? 0 : static_cast<uint64_t>(value); }

}  // namespace

index::FaceCrop image_face_crop(const imaging::Image& picture, const index::FaceBox& box) {
  imaging::Image crop = faces::crop_face_thumbnail(picture, box);
  // Crops are only ever shrunk. The thumbnail is square, so testing the width covers the height
  // too.
  if (crop.width > kImageFaceCropSide) {
    const uint32_t side = std::min(crop.width, kImageFaceCropSide);
    crop = embed::image_prep::resize_rgb(crop, side, side);
  }
  const std::optional<std::vector<uint8_t>> jpeg = faces::encode_face_crop(crop);
  // A face that cannot be encoded is still listed by image_faces, just with an empty crop.
  if (!jpeg) return {};
  return index::inline_face_crop(*jpeg);
}

IpcReply image_faces(const App& app, const Json& args) {
  const std::string path = LM_TRY(Args("image_faces", args).text("path"));
  const Settings snapshot = app.settings->snapshot();
  const fs::path root = app.settings->data_root();
  LM_TRY(require_people(app, snapshot, root));
  const imaging::Image picture = LM_TRY(read_picture(path));
  const search::PictureFaces found =
      LM_TRY(search::find_picture_faces(*app.faces, root, snapshot.cpu_limit, picture, false));
  // The detector answers in pixels and the pages work in fractions. In a picture 640 pixels wide,
  // a face at x 280 with w 48 becomes x 0.4375 and w 0.075.
  const auto width = static_cast<float>(picture.width);
  const auto height = static_cast<float>(picture.height);
  Json out = Json::array();
  for (const faces::DetectedFace& face : found.detected) {
    const index::FaceBox box = clamped_box(face.x / width, face.y / height,
                                           (face.x + face.w) / width, (face.y + face.h) / height);
    // The crop is cut from the clamped box, so it matches the coordinates sent with it even for a
    // face that runs over the edge.
    out.push_back(image_face_json(box, image_face_crop(picture, box)));
  }
  return out;
}

IpcReply add_face(const App& app, const Json& args) {
  const Args read("add_face", args);
  const int64_t file_id = LM_TRY(read.int64("fileId"));
  const index::FaceBox drawn = LM_TRY(read.parsed("rect", parse_rect));
  const Settings snapshot = app.settings->snapshot();
  const fs::path root = app.settings->data_root();
  LM_TRY(require_people(app, snapshot, root));
  // Written as !(w > 0) rather than w <= 0 so that a NaN size is refused as well, every comparison
  // with NaN being false.
  if (!(drawn.w > 0) || !(drawn.h > 0) || !std::isfinite(drawn.x) || !std::isfinite(drawn.y)) {
    return fail(AppError::Kind::kFaceMissing);
  }
  // Clamped before the overlap test, so the drawn box is compared by its visible part: y 0.3 with
  // h 0.9 reaches 1.2 and is cut to h 0.7.
  const index::FaceBox rect = clamped_box(drawn.x, drawn.y, drawn.x + drawn.w, drawn.y + drawn.h);

  index::SearchIndex& index = *app.index;
  // The single id as an array, the form that both the file lookup and the vector replacement below
  // take.
  const int64_t ids[] = {file_id};
  const std::vector<index::FileRecord> files = LM_TRY(index.on_library(
      [&](index::db::Database& conn) { return index::db::files_by_ids(conn, ids); }));
  if (files.empty()) return fail(AppError::Kind::kFileMissing);
  // Videos have no single picture to cut from, so they get the same answer as an undecodable file,
  // before any file is opened.
  if (files.front().kind != "image") return fail(AppError::Kind::kUnreadableImage);

  const std::vector<index::FaceInfo> stored = LM_TRY(index.faces_in_file(file_id));
  // Guards against drawing the same face twice, and comes before the costly decoding and model
  // run. Boxes 0.1 wide at x 0.4 and 0.41, equal in y and h, share 0.09 of a combined 0.11, about
  // 0.82, so the stored face is answered. The first match in stored order wins, not the best one.
  for (const index::FaceInfo& face : stored) {
    if (index::face_box_overlap({face.x, face.y, face.w, face.h}, rect) >=
        index::people::kSamePlaceOverlap) {
      return Json(index::to_json(face));
    }
  }

  const fs::path path = LM_TRY(index.locate_file(*app.settings, file_id));
  const imaging::Image picture = LM_TRY(read_picture(path));
  // Two layers of failure: LM_TRY returns an error such as the models not loading, while an empty
  // result means this picture could not be analysed and is handled on the next line.
  auto analysed = LM_TRY(faces::analyze_drawn_face(
      *app.faces, root, settings::thread_count(snapshot.cpu_limit), picture, rect));
  if (!analysed) return fail(AppError::Kind::kUnreadableImage);
  // From here on the analysed box is used, not the drawn rectangle, so the stored row and its crop
  // agree.
  const index::FaceBox box{analysed->x, analysed->y, analysed->w, analysed->h};
  const index::people::ManualFace manual{box, analysed->score, analysed->quality,
                                         std::move(analysed->embedding)};
  // The row must come first, because its new id names the crop file. Decoding and analysis are
  // finished by now, so the library is not held while they run.
  const int64_t face_id = LM_TRY(index.on_library([&](index::db::Database& conn) {
    return index::people::insert_manual_face(conn, file_id, manual);
  }));

  const fs::path crops = LM_TRY(index::create_face_crops_dir(index));
  // Written at the full thumbnail size; the 96-pixel bound applies only to the inline crops of
  // image_face_crop.
  faces::write_face_crop(crops, face_id, faces::crop_face_thumbnail(picture, box));

  // All compact vectors of the file are read back, the new one among the older ones, because the
  // face store is updated per file below.
  const std::vector<index::StoreEntry> entries =
      LM_TRY(index.on_library([&](index::db::Database& conn) {
        return index::db::face_vectors_of_file(conn, file_id, index::kCompactTier);
      }));
  index.replace_face_vectors(ids, index::kCompactTier, entries);
  index::request_regroup(app.indexing());

  // Read again so the answer describes the face as stored. Nothing is locked between the insert
  // and this read, so another command may have removed the face meanwhile; the loop then finds no
  // match.
  const std::vector<index::FaceInfo> now = LM_TRY(index.faces_in_file(file_id));
  for (const index::FaceInfo& face : now) {
    if (face.face_id == face_id) return Json(index::to_json(face));
  }
  return fail(AppError::Kind::kFaceMissing);
}

// Judges by the settings passed in, not by a new snapshot, so a command that has just saved acts
// on exactly what it saved.
void queue_people_scan(const App& app, const Settings& settings) {
  if (!settings.people_enabled || !faces::runtime::models_installed(app.settings->data_root())) {
    return;
  }
  // Folders are not filtered by their own people flag here; all of them are queued.
  std::vector<std::string> ids;
  ids.reserve(settings.folders.size());
  for (const settings::LibraryFolder& folder : settings.folders) ids.push_back(folder.id);
  index::enqueue_folders(app.indexing(), std::move(ids));
}

void queue_folder_people_scan(const App& app, bool people_on, const std::string& folder_id) {
  if (!people_on || !faces::runtime::models_installed(app.settings->data_root())) return;
  index::enqueue_folders(app.indexing(), {folder_id});
}

IpcReply set_people_enabled(const App& app, const Json& args) {
  const bool enabled = LM_TRY(Args("set_people_enabled", args).boolean("enabled"));
  const Settings saved =
      LM_TRY(app.settings->update([&](Settings& s) { s.people_enabled = enabled; }));
  // A failed load leaves the face store empty until the next switch; the switch itself stands.
  (void)app.index->set_active_face_tier(saved.people_enabled);
  // Turning People off needs no face models any more, so their memory is released; the queueing
  // call that follows then does nothing by itself.
  if (!enabled && app.faces) app.faces->unload();
  queue_people_scan(app, saved);
  return respond_settings(saved);
}

IpcReply set_people_videos(const App& app, const Json& args) {
  const bool enabled = LM_TRY(Args("set_people_videos", args).boolean("enabled"));
  const Settings saved =
      LM_TRY(app.settings->update([&](Settings& s) { s.people_videos = enabled; }));
  // Queued on turning videos off too, not just on.
  queue_people_scan(app, saved);
  return respond_settings(saved);
}

IpcReply set_people_video_detail(const App& app, const Json& args) {
  const auto detail = LM_TRY(
      Args("set_people_video_detail", args).enumeration<settings::PeopleVideoDetail>("detail"));
  const Settings saved =
      LM_TRY(app.settings->update([&](Settings& s) { s.people_video_detail = detail; }));
  // The detail matters only to video scans, so with videos off the new value is saved and no
  // folder is queued.
  if (saved.people_videos) queue_people_scan(app, saved);
  return respond_settings(saved);
}

IpcReply set_folder_people(const App& app, const Json& args) {
  const Args read("set_folder_people", args);
  const std::string id = LM_TRY(read.text("id"));
  const bool people = LM_TRY(read.boolean("people"));
  const bool remove = LM_TRY(read.boolean("remove"));
  // The false means photos and videos alike. Turning the flag on gives kNone, which makes a
  // requested removal run before the save.
  const FacesChange faces{remove, false, people ? index::FacesStop::kNone : index::FacesStop::kAll};
  const Settings saved = LM_TRY(change_folder_faces(
      app, id, faces, [&](settings::LibraryFolder& folder) { folder.people = people; }));
  if (people) queue_folder_people_scan(app, saved.people_enabled, id);
  return respond_settings(saved);
}

IpcReply set_folder_video_faces(const App& app, const Json& args) {
  const Args read("set_folder_video_faces", args);
  const std::string id = LM_TRY(read.text("id"));
  const auto choice = LM_TRY(read.enumeration<settings::VideoFacesChoice>("choice"));
  const bool remove = LM_TRY(read.boolean("remove"));
  // Judged before the save, since change_folder_faces must know in advance whether to delete first
  // or last. Choosing "default" while people_videos is off counts as stopping. The queueing
  // further down is judged from the saved settings instead.
  const bool stops = !looks_at_videos(choice, app.settings->snapshot());
  const FacesChange faces{remove, true,
                          stops ? index::FacesStop::kVideos : index::FacesStop::kNone};
  const Settings saved = LM_TRY(change_folder_faces(
      app, id, faces, [&](settings::LibraryFolder& folder) { folder.people_videos = choice; }));
  if (looks_at_videos(choice, saved)) queue_folder_people_scan(app, saved.people_enabled, id);
  return respond_settings(saved);
}

IpcReply faces_status(const App& app) {
  const Settings snapshot = app.settings->snapshot();
  const fs::path root = app.settings->data_root();
  const index::db::FaceCounts counts = LM_TRY(app.index->on_library([](index::db::Database& conn) {
    // A video scanned at any detail, "faster" and every denser one.
    return index::db::face_counts(conn, index::kCompactTier, index::video_faces_versions(0));
  }));
  const bool downloading =
      app.downloads && app.downloads->current() == model::download::DownloadKind::kFaceModels;

  const fs::path dir = data_layout::face_models_dir(root);
  uint64_t downloaded = 0;
  bool resumable = false;
  unsigned ready_files = 0;
  // Adds up both model files. With the detector complete at 229738 bytes and 1000 bytes of the
  // recognizer fetched, this gives 230738 downloaded, one ready file and a resumable download.
  for (const model::download::FileEntry& file : kFaceModelFiles) {
    const model::download::FileProgress progress =
        model::download::file_progress(dir / file.path, file.size);
    downloaded += progress.bytes;
    resumable = resumable || progress.resumable;
    if (progress.complete) ++ready_files;
  }
  const bool installed = faces::runtime::models_installed(root);

  Json tier = Json::object();
  tier["tier"] = index::kCompactTier;
  tier["sizeBytes"] = kFaceModelsBytes;
  tier["downloadedBytes"] = downloaded;
  tier["installed"] = installed;
  tier["resumable"] = resumable;
  tier["readyFiles"] = ready_files;
  tier["totalFiles"] = std::size(kFaceModelFiles);

  Json out = Json::object();
  out["enabled"] = snapshot.people_enabled;
  out["tier"] = index::kCompactTier;
  // Holds the name of the tier being downloaded, or null, rather than true or false; a download of
  // another kind leaves it null.
  out["downloading"] = downloading ? Json(index::kCompactTier) : Json(nullptr);
  out["tiers"] = Json::array({std::move(tier)});
  out["facesFound"] = unsigned_count(counts.faces);
  out["photosScanned"] = unsigned_count(counts.photos);
  out["videosScanned"] = unsigned_count(counts.videos);
  // Measured from the directory on disk, so it need not equal downloadedBytes, which counts
  // progress on the two known files.
  out["modelsBytes"] = dir_size(dir);
  out["dataBytes"] = dir_size(index::face_crops_dir(*app.index));
  return out;
}

IpcReply remove_face_data(const App& app) {
  index::SearchIndex& index = *app.index;
  if (index.jobs().indexing_busy()) return fail(AppError::Kind::kIndexBusy);
  // Blocked from the check to the end, so that no faces pass stores faces (or crops) between the
  // wipe and the store's reload; what was queued meanwhile starts afterwards.
  LM_TRY(index.jobs().block_jobs());
  // The wipe runs in a lambda so that an error inside it returns only this far: the jobs are still
  // unblocked and the queue restarted before the error is answered.
  Result<void> removed = [&]() -> Result<void> {
    LM_TRY(index.remove_all_face_rows());
    std::error_code ignored;
    // A crop folder that cannot be deleted does not stop the wipe, because the rows are already
    // gone at this point.
    fs::remove_all(index::face_crops_dir(index), ignored);
    // Reads the ids recorded for the deleted faces and then clears those records, within one
    // library call. If this fails, the faces themselves stay deleted and the command answers the
    // error.
    return index.on_library([](index::db::Database& conn) -> Result<void> {
      const std::vector<int64_t> gone = LM_TRY(index::db::gone_face_ids(conn));
      return index::db::delete_gone_faces(conn, gone);
    });
  }();
  index.jobs().unblock_jobs();
  // The empty list adds no folder; the call is made to start the worker on whatever was queued
  // during the block, after a failed wipe as well.
  index::enqueue_folders(app.indexing(), {});
  LM_TRY(std::move(removed));
  return Json();
}

}  // namespace lumetra::commands
