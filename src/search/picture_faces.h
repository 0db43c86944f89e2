// The faces of a picture the user looks at, found the one way that both the picture search and
// the list of a picture's faces use: a face's position in this list is what an image search's
// `face` names, so both must run exactly this sequence.
//
// Thread contract: call from a blocking worker thread. Takes the face runtime's "face lock" as
// an interactive caller for the model work only, then records the use and starts the idle
// unloader.
#pragma once

#include <filesystem>
#include <span>
#include <vector>

#include "base/result.h"
#include "faces/detect.h"
#include "faces/face_runtime.h"
#include "faces/quality.h"
#include "imaging/image.h"
#include "settings/settings.h"

namespace lumetra::search {

// The least face size, in pixels of the shorter side, looked for in a whole picture.
inline constexpr float kPictureMinFace = 40.0f;

struct PictureFaces {
  std::vector<faces::DetectedFace> detected;  // highest detection score first
  std::vector<faces::AnalyzedFace> analyzed;  // the same faces in the same order, when asked
};

// Loads the face models (threads by `cpu_limit`), detects the faces of the RGB `picture` and,
// with `analyze`, aligns, embeds and scores them. Errors: the models' load error
// (AppError::FaceModelsMissing, AppError::ModelLoad); AppError::UnreadableImage when detection
// or analysis fails.
Result<PictureFaces> find_picture_faces(faces::FaceRuntime& runtime,
                                        const std::filesystem::path& data_root,
                                        settings::CpuLimit cpu_limit, const imaging::Image& picture,
                                        bool analyze);

// One area per face, in order: the box's width times its height, as fractions of the picture.
std::vector<float> face_areas(std::span<const faces::AnalyzedFace> faces);

}  // namespace lumetra::search
