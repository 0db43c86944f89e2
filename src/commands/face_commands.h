// The face commands beside the people ones: the faces of any picture (image_faces) and a face
// drawn by hand (add_face); the People settings (set_people_enabled, set_people_videos,
// set_people_video_detail, set_folder_people, set_folder_video_faces) with the queueing of
// folders for the faces passes; the faces status (faces_status); and removing all face data
// (remove_face_data).
//
// Thread contract: every function may run on any thread; image_faces and add_face belong on the
// blocking pool (they decode pictures and run the face models). Each takes the locks of the
// objects it calls one after the other, never two at once, except "index lock" around the face
// store's lock inside SearchIndex. A poisoned lock throws LockPoisoned, which the dispatcher
// answers with its text.
#pragma once

#include <string>

#include "commands/app.h"
#include "commands/args.h"
#include "imaging/image.h"
#include "library/face_box.h"
#include "library/face_info.h"
#include "settings/settings.h"

namespace lumetra::commands {

// The inline crop of a face found in a picture that is not stored: its thumbnail square, at most
// 96 pixels, as a quality-80 JPEG in a "data:image/jpeg;base64," address; the empty text when no
// JPEG can be made.
index::FaceCrop image_face_crop(const imaging::Image& picture, const index::FaceBox& box);

// image_faces {path}: the faces of the picture at `path` (in the library or not) as a JSON array
// of ImageFace {x, y, w, h, crop}, in the order a picture search numbers them (`face`). Nothing is
// stored. Errors: AppError::PeopleOff (People off, models missing, no active tier) before the
// picture is read; AppError::UnreadableImage (any decode or detection failure); the models' load
// error.
IpcReply image_faces(const App& app, const Json& args);

// add_face {fileId, rect: [x, y, w, h]}: stores the face drawn in the picture `fileId` as a manual
// face with its crop and vector, asks for a regrouping and answers its FaceInfo; a stored face
// overlapping the rectangle by half its union or more is answered instead, with nothing stored.
// Errors: AppError::PeopleOff; AppError::FaceMissing (a width or height not above 0, a corner not
// finite, the new face gone again); AppError::FileMissing and locate_file's errors;
// AppError::UnreadableImage (not a picture, undecodable, a model run failed); the models' load
// error; AppError::Database; AppError::Io (the crop folder), with the face then stored.
IpcReply add_face(const App& app, const Json& args);

// Queues every library folder, in settings order, for the faces passes, when `settings` has
// People on and the face models are installed; else nothing. The face-model download calls it
// after it succeeds.
void queue_people_scan(const App& app, const settings::Settings& settings);
// The same for the one folder `folder_id`, with `people_on` in place of the setting.
void queue_folder_people_scan(const App& app, bool people_on, const std::string& folder_id);

// The People settings. Each saves its change (even an unchanged value) and answers the saved
// settings; a failed save answers its error with nothing else done.
// set_people_enabled {enabled}: then sets the active face tier (reloading the face store), unloads
// the face models when turned off, and queues every folder (queue_people_scan).
IpcReply set_people_enabled(const App& app, const Json& args);
// set_people_videos {enabled}: then queue_people_scan.
IpcReply set_people_videos(const App& app, const Json& args);
// set_people_video_detail {detail}: then queue_people_scan while videos are on.
IpcReply set_people_video_detail(const App& app, const Json& args);
// set_folder_people {id, people, remove}: saves the folder's flag; turned off, it also tells the
// folder's job, when that folder is being indexed, to store no more faces (JobQueue::stop_faces).
// With `remove` the folder's face data is deleted (SearchIndex::remove_folder_faces), after the
// stop when turned off and before the save when on, "people-changed" is emitted and a regrouping
// asked for. Turned on, the folder is queued. Errors: AppError::FolderMissing (no folder has that
// id; checked before anything is deleted); AppError::IndexBusy (removing while the folder is
// being indexed and stays on; nothing changed); AppError::Database (turned off, the flag stays
// saved).
IpcReply set_folder_people(const App& app, const Json& args);
// set_folder_video_faces {id, choice, remove}: as set_folder_people for the folder's videos, a
// choice that does not look at videos (off, or "default" with videos off) being the one that
// stops; the folder is queued when its choice looks at videos (a level, or "default" with videos
// on).
IpcReply set_folder_video_faces(const App& app, const Json& args);

// faces_status: the FacesStatus of the People section. Deletes a face-model file or partial file
// larger than its model's size. Errors: AppError::Database of the counts.
IpcReply faces_status(const App& app);

// remove_face_data: deletes every face, track, dismissed box and person, the crops and the face
// vectors, and marks every file not scanned for faces; answers null. Indexing is kept out
// throughout and started again afterwards for whatever was queued meanwhile. Errors:
// AppError::IndexBusy (indexing runs or waits; nothing changed); AppError::Database.
IpcReply remove_face_data(const App& app);

}  // namespace lumetra::commands
