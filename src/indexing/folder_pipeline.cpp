#include "indexing/folder_pipeline.h"

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <utility>

#include "base/file_util.h"
#include "base/named_mutex.h"
#include "base/thread_annotations.h"
#include "faces/crop.h"
#include "faces/face_runtime.h"
#include "faces/grouping_run.h"
#include "indexing/faces_feed.h"
#include "indexing/faces_support.h"
#include "indexing/photo_faces.h"
#include "indexing/scan.h"
#include "library/db_faces.h"
#include "library/face_store.h"
#include "library/store.h"
#include "library/thumbnails.h"
#include "settings/cpu_limit.h"
#include "video/ffmpeg.h"

namespace lumetra::index {

namespace fs = std::filesystem;

namespace {

constexpr uint8_t kDensestDetail = 2;
// The tracker gap is this many sampling intervals.
constexpr double kGapIntervals = 2.5;

bool path_exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

uint32_t gap_ms(double interval) { return video::to_time_ms(interval * kGapIntervals); }

// Writes the crops of the stored faces (`ids` in the order of the tracks' faces) and builds their
// face-store entries. A crop that cannot be written is left out; the face keeps its row and its
// vector.
std::vector<StoreEntry> place_stored_faces(const fs::path& crop_dir, int64_t file_id,
                                           const std::vector<faces::FaceTrack>& tracks,
                                           std::span<const int64_t> ids) {
  std::vector<StoreEntry> entries;
  size_t next = 0;
  for (const faces::FaceTrack& track : tracks) {
    for (const faces::TrackFace& face : track.faces) {
      if (next == ids.size()) return entries;
      const int64_t face_id = ids[next++];
      if (face.crop_jpeg) {
        (void)write_face_crop_file(crop_dir, face_id, *face.crop_jpeg);
      } else if (face.crop) {
        faces::write_face_crop(crop_dir, face_id, *face.crop);
      }
      entries.push_back(StoreEntry{std::string(to_text(FileKind::kVideo)),
                                   store::quantize(face.embedding), face_id, file_id, false});
    }
  }
  return entries;
}

bool video_faces_stopped(const SearchIndex& index) {
  return index.jobs().faces_stop() != FacesStop::kNone;
}

}  // namespace

std::vector<int64_t> video_faces_versions(uint8_t ordinal) {
  std::vector<int64_t> versions;
  for (int t = ordinal; t <= kDensestDetail; ++t) {
    versions.push_back(kVideoFacesVersionBase + 100 * t);
  }
  return versions;
}

std::optional<settings::PeopleVideoDetail> folder_video_detail(
    const settings::Settings& settings, const settings::LibraryFolder& folder) {
  using settings::PeopleVideoDetail;
  switch (folder.people_videos) {
    case settings::VideoFacesChoice::kOff:
      return std::nullopt;
    case settings::VideoFacesChoice::kDefault:
      if (!settings.people_videos) return std::nullopt;
      return settings.people_video_detail;
    case settings::VideoFacesChoice::kFaster:
      return PeopleVideoDetail::kFaster;
    case settings::VideoFacesChoice::kBalanced:
      return PeopleVideoDetail::kBalanced;
    case settings::VideoFacesChoice::kDetailed:
      return PeopleVideoDetail::kDetailed;
  }
  return std::nullopt;
}

double base_interval(settings::PeopleVideoDetail detail) {
  switch (detail) {
    case settings::PeopleVideoDetail::kFaster:
      return 4.0;
    case settings::PeopleVideoDetail::kBalanced:
      return 2.0;
    case settings::PeopleVideoDetail::kDetailed:
      return 1.0;
  }
  return 2.0;
}

void report_faces_progress(const IndexJob& job, std::string_view folder_id, IndexPhase phase,
                           uint64_t done, uint64_t total) {
  indexer::report_progress(job, folder_id, phase, done, total, IndexStep::kVideoFaces);
}

Result<IndexPhase> index_video_faces(faces::FaceServices& faces, IndexJob& job,
                                     const settings::LibraryFolder& folder,
                                     const indexer::GroupFaces& group) {
  const std::optional<settings::PeopleVideoDetail> detail =
      folder_video_detail(job.settings, folder);
  // Without a face runtime no tracker can find a face: the videos would be recorded as scanned
  // with none and not looked at again, so the pass waits for a job that has one.
  SearchIndex& index = *job.index;
  if (!job.faces || !job.settings.people_enabled || !folder.people || !detail ||
      video_faces_stopped(index) || !job.engines.video_ready ||
      !faces::runtime::models_installed(job.data_root)) {
    return IndexPhase::kDone;
  }
  const auto ordinal = static_cast<uint8_t>(*detail);
  const int64_t faces_ver = kVideoFacesVersionBase + 100 * ordinal;
  const std::vector<int64_t> satisfied = video_faces_versions(ordinal);

  Result<std::vector<db::IdPath>> rows = index.on_library(
      [&](db::Database& conn) { return db::videos_needing_faces(conn, folder.id, satisfied); });
  if (!rows) return fail(std::move(rows.error()));
  if (rows->empty()) return IndexPhase::kDone;

  const fs::path crop_dir = LM_TRY(create_face_crops_dir(index));

  const uint64_t total = rows->size();
  const unsigned threads = settings::thread_count(job.settings.cpu_limit);
  const double interval = base_interval(*detail);
  const video::VideoFacesParams params{interval, 1800.0 / interval, threads, 0};
  auto report = [&](IndexPhase phase, uint64_t done) {
    report_faces_progress(job, folder.id, phase, done, total);
  };
  auto canceled = [&](uint64_t p) -> Result<IndexPhase> {
    report(IndexPhase::kCanceled, p);
    return IndexPhase::kCanceled;
  };
  report(IndexPhase::kIndexing, 0);

  bool faces_changed = false;
  uint64_t stored_done = 0;
  for (uint64_t p = 0; p < rows->size(); ++p) {
    const db::IdPath& row = (*rows)[p];
    if (index.jobs().cancelled()) return canceled(p);
    if (index.active_face_tier() != kCompactTier || video_faces_stopped(index)) break;
    if (!path_exists(row.path)) continue;

    faces::VideoSinkSetup setup;
    setup.gap_ms = gap_ms(interval);
    setup.runtime = job.faces;
    setup.job = &job;
    setup.threads = threads;
    setup.pause = [&report, p](bool paused) {
      report(paused ? IndexPhase::kPaused : IndexPhase::kIndexing, p);
    };
    std::unique_ptr<faces::VideoFaceSink> sink = faces.video_sink(std::move(setup));

    std::vector<faces::FaceTrack> tracks;
    video::VideoResult<video::VideoFacesRun> run =
        video::track_faces_in_video(row.path, params, index, *sink);
    if (!run) {
      if (run.error().kind() == video::VideoError::Kind::kCanceled) return canceled(p);
      // No ffmpeg, or a video it cannot read this time (often one still being written): storing
      // "no faces" would delete the faces found before and the user's decisions on them, so the
      // video stays as it was and the next pass tries again.
      continue;
    }
    if (index.jobs().cancelled()) return canceled(p);
    if (run->stopped) break;
    // A frame whose analysis failed is missing from the tracks: the same holds.
    if (sink->frame_failed()) continue;
    tracks = video::finish_tracks(*sink);

    const std::vector<faces::VideoTrackRecord> records = video::tracks_to_records(tracks);
    // The faces, their crops and face-store entries stored as one faces step, or the video left
    // as it was once the job is told to store no more video faces.
    bool stopped = false;
    bool stored = false;
    const auto store_video = [&]() -> Result<void> {
      stopped = video_faces_stopped(index);
      if (stopped) return {};
      std::optional<std::vector<int64_t>> ids = LM_TRY(index.on_library([&](db::Database& conn) {
        return people::replace_file_faces(conn,
                                          people::video_file_faces(row.id, faces_ver, records));
      }));
      if (!ids) return {};
      std::vector<StoreEntry> entries = place_stored_faces(crop_dir, row.id, tracks, *ids);
      faces_changed = faces_changed || !entries.empty();
      const int64_t file_ids[] = {row.id};
      index.replace_face_vectors(file_ids, kCompactTier, entries);
      purge_gone_face_crops(index);
      stored = true;
      return {};
    };
    LM_TRY(index.jobs().in_faces_step(store_video));
    if (stopped) break;
    if (!stored) continue;
    stored_done = p + 1;
    report(IndexPhase::kIndexing, stored_done);
  }

  if (faces_changed && !group(index)) {
    indexer::report_grouping_failed(job, folder.id, stored_done, total, IndexStep::kVideoFaces);
  } else {
    report(IndexPhase::kDone, stored_done);
  }
  return IndexPhase::kDone;
}

Result<void> group_faces(SearchIndex& index) { return group_faces_with(index, run_grouping_now); }

namespace {

// The ungrouped faces of the library whose grouping run last failed: a run that ran out of
// memory over them would do so at every folder job, so the faces passes wait for them to change
// (or for the next start) before they try again. A regrouping after an edit is not held back.
struct FailedGrouping {
  std::filesystem::path library;  // the library's index folder
  db::UngroupedFaces faces;
};
NamedMutex g_failed_mu{"failed grouping lock"};
std::optional<FailedGrouping> g_failed LM_GUARDED_BY(g_failed_mu);

}  // namespace

Result<void> group_faces_with(SearchIndex& index, const RunGrouping& run) {
  const db::UngroupedFaces ungrouped = LM_TRY(
      index.on_library([](db::Database& conn) { return db::ungrouped_faces(conn, kCompactTier); }));
  const std::filesystem::path library = index.index_dir();
  {
    NamedMutex::Guard lock(g_failed_mu);
    if (g_failed && g_failed->library == library && g_failed->faces == ungrouped) return {};
  }
  Result<faces::GroupingStats> ran = run(index);
  NamedMutex::Guard lock(g_failed_mu);
  if (ran || ran.error() == AppError::Kind::kPeopleOff) {
    g_failed.reset();
    return {};
  }
  log_grouping_failure(ran.error());
  g_failed = FailedGrouping{library, ungrouped};
  return fail(std::move(ran.error()));
}

FolderStages real_stages() { return {scan::scan_folder, indexer::index_photo_faces, group_faces}; }

Result<IndexPhase> index_folder(faces::FaceServices& faces, IndexJob& job,
                                const settings::LibraryFolder& folder, const FolderStages& stages) {
  if (IndexPhase phase = LM_TRY(stages.scan(job, folder)); phase != IndexPhase::kDone) {
    return phase;
  }
  if (IndexPhase phase = LM_TRY(stages.photos(faces, job, folder, stages.group));
      phase != IndexPhase::kDone) {
    return phase;
  }
  return index_video_faces(faces, job, folder, stages.group);
}

FolderJob folder_pipeline(std::shared_ptr<faces::FaceServices> faces) {
  return [faces = std::move(faces)](IndexJob& job, const settings::LibraryFolder& folder) {
    return index_folder(*faces, job, folder, real_stages());
  };
}

}  // namespace lumetra::index
