// The faces pass over a folder's photos: finds and analyses the faces of every photo not yet
// scanned (faces_ver other than 13), stores them one photo per transaction through the face store
// (people::replace_file_faces, carrying what the user decided about the faces found before over
// by place) with the faces the user drew on it analysed again, writes their crops, keeps the face
// store in step and ends with a regrouping.
//
// Thread contract: index_photo_faces runs on one thread of the folder's pool and borrows the job
// for the whole call. It takes "index lock" and "face lock" (inside the analysis) only around its
// own steps, never together, and decodes the next two photos on a thread of its own while it
// analyses two.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "base/result.h"
#include "indexing/face_services.h"
#include "indexing/index_job.h"
#include "indexing/progress.h"
#include "library/db_faces.h"
#include "library/face_box.h"
#include "library/search_index.h"
#include "settings/settings.h"

namespace lumetra::index::indexer {

// Photos are decoded and analysed two at a time; pause, cancel, People being switched off and the
// job being told to store no more faces (JobQueue::stop_faces) are looked at between two.
inline constexpr size_t kPhotoBatch = 2;
// Faces smaller than this on their shorter side are not looked for, in pixels.
inline constexpr float kPhotoMinFace = 40.0f;
// Regroups faces into people (a grouping run at the library's clock, its counts dropped); the
// error of a run that failed.
using GroupFaces = std::function<Result<void>(SearchIndex&)>;

// The pass. Returns "done" at once, reporting nothing, unless the job has a face runtime, People
// is on for the settings and the folder, the job was not told to stop faces and the face models
// are installed; with no photo to scan it only regroups when a face of a live file is ungrouped
// (and reports only a failure of that regrouping).
// Otherwise reports "indexing" after each photo, "paused" and "indexing" around a hold, and ends
// with "canceled" (no regrouping) or "done" (regrouping first while People is still on). A
// regrouping that fails is reported instead as "failed" with kGroupingFailed, and the pass still
// ends "done" for the folder job.
// Each photo's faces, crops and face-store entries are stored as one faces step
// (JobQueue::in_faces_step); once the job is told to stop faces, no photo is analysed or stored.
// A photo that vanished, cannot be decoded this time, or whose detection or analysis fails is
// counted and left as it was (its faces, decisions and faces_ver), so the next pass tries again.
// Each photo is analysed through `faces`.
// Errors: AppError::Io when the crop folder cannot be made or no decoding thread starts ("decoding
// photos panicked" when one ended without a result); load_face_models's error; AppError::Database
// (after the damage rule; the photos stored before stay stored).
Result<IndexPhase> index_photo_faces(faces::FaceServices& faces, IndexJob& job,
                                     const settings::LibraryFolder& folder,
                                     const GroupFaces& group);

}  // namespace lumetra::index::indexer
