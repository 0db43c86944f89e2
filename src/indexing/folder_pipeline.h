// The folder pipeline: everything the indexing worker does for one folder, on that folder's
// pool. The folder scan, then the faces pass over the folder's photos, then the faces pass over
// its videos, which ends with a regrouping of faces into people when it stored any. Each stage
// returns an outcome and the next one runs only after "done".
//
// Thread contract: index_folder runs on one thread of the folder's pool and borrows the job for
// the whole call; the face analysis is reached through the shared FaceServices, storing and
// grouping directly.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "indexing/face_services.h"
#include "indexing/index_job.h"
#include "indexing/photo_faces.h"
#include "indexing/progress.h"
#include "indexing/worker.h"
#include "settings/settings.h"

namespace lumetra::index {

// faces_ver of a video scanned at the detail with this ordinal is kVideoFacesVersionBase +
// 100 × ordinal (faster 2113, balanced 2213, detailed 2313).
inline constexpr int64_t kVideoFacesVersionBase = 2113;

// The faces_ver values that satisfy detail `ordinal` (0 to 2): its own first, then those of every
// denser detail.
std::vector<int64_t> video_faces_versions(uint8_t ordinal);

// The detail at which the folder's videos are scanned for faces, or none: the folder's choice,
// and for "default" the settings' detail while the settings' peopleVideos is on.
std::optional<settings::PeopleVideoDetail> folder_video_detail(
    const settings::Settings& settings, const settings::LibraryFolder& folder);

// The sampling interval of a detail before long videos widen it: 4, 2 or 1 seconds.
double base_interval(settings::PeopleVideoDetail detail);

// Sends a record of the video faces pass: the phase and done count, `total` the number of videos
// the pass looks at, no message, no estimate.
void report_faces_progress(const IndexJob& job, std::string_view folder_id, IndexPhase phase,
                           uint64_t done, uint64_t total);

// The folder scan stage.
using FolderScan = std::function<Result<IndexPhase>(IndexJob&, const settings::LibraryFolder&)>;
// The photo faces pass (indexer::index_photo_faces).
using PhotoPass = std::function<Result<IndexPhase>(
    faces::FaceServices&, IndexJob&, const settings::LibraryFolder&, const indexer::GroupFaces&)>;

// The stages of a folder job around its video faces pass, each one a test may put another in the
// place of.
struct FolderStages {
  FolderScan scan;
  PhotoPass photos;
  indexer::GroupFaces group;  // the regrouping that ends a faces pass which stored faces
};

// scan::scan_folder, indexer::index_photo_faces and group_faces.
FolderStages real_stages();

// The faces passes' regrouping: group_faces_with(index, run_grouping_now).
Result<void> group_faces(SearchIndex& index);

// Runs `run` (its counts dropped) unless the last run that failed did so over the same ungrouped
// faces of this library: the folder jobs that follow do not try them again until they change
// (new faces, faces grouped by a regrouping) or the program starts again. A failure is logged
// on standard error and returned; AppError::PeopleOff is no failure. Errors: the run's, and
// AppError::Database of reading the ungrouped faces.
Result<void> group_faces_with(SearchIndex& index, const RunGrouping& run);

// Runs the folder's stages: the outcome of the stage that stopped it ("done" when all ran), or
// the error of the stage that failed (AppError::Database of a video query or of storing after
// the damage rule, AppError::Io when the crop folder cannot be created, the scan's errors...).
// Faces are analysed through `faces`.
Result<IndexPhase> index_folder(faces::FaceServices& faces, IndexJob& job,
                                const settings::LibraryFolder& folder, const FolderStages& stages);

// The video faces pass alone: "done" (at once, reporting nothing, unless the job has a face
// runtime, People is on for the settings and the folder, the folder's videos have a detail, the
// job was not told to stop video faces, job.engines has ffmpeg and the face models are
// installed) or "canceled"; errors as index_folder. Each video's faces replace its old ones
// (people::replace_file_faces by time), their crops are written and the face store follows, as
// one faces step (JobQueue::in_faces_step); once the job is told to stop video faces, the video
// being tracked is left as it was and the pass ends. `group` runs once at the end when any face
// was stored; when it fails, the pass reports "failed" with kGroupingFailed instead of "done".
Result<IndexPhase> index_video_faces(faces::FaceServices& faces, IndexJob& job,
                                     const settings::LibraryFolder& folder,
                                     const indexer::GroupFaces& group);

// The folder job the worker runs, with `faces` for the face analysis.
FolderJob folder_pipeline(std::shared_ptr<faces::FaceServices> faces);

}  // namespace lumetra::index
