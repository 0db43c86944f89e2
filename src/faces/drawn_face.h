// A face the user drew by hand, where the detector found none, turned into an analysed face: the
// detector looks again, leniently, in a region around the rectangle (enlarged when small), and the
// detection that fits the rectangle best lends its landmarks, score and quality; without one, the
// landmarks sit where the alignment template puts them inside the rectangle. The drawn rectangle,
// not a detection's box, is the face's box.
//
// Thread contract: call from a worker thread. Takes the face runtime's "face lock" as an
// interactive caller for the whole analysis and no other lock, then records the use and starts
// the idle unloader, whatever the outcome.
#pragma once

#include <array>
#include <filesystem>

#include "base/result.h"
#include "faces/face_runtime.h"
#include "faces/quality.h"
#include "imaging/image.h"
#include "library/face_box.h"
#include "runtime/model_error.h"

namespace lumetra::faces {

// The alignment template's points as fractions of a face's width and height, in landmark order.
inline constexpr std::array<float, 10> kTemplateFractions = {
    0.34191608f, 0.4615741f, 0.6565339f,  0.45983392f, 0.500225f,
    0.6405054f,  0.3709759f, 0.82469195f, 0.63151693f, 0.8232509f};

// The least detector score a face near a drawn rectangle needs.
inline constexpr float kDrawnFaceThreshold = 0.3f;
// A search region whose longer side is shorter than this is enlarged to it.
inline constexpr float kDrawnRegionSide = 320.0f;

// The face inside `rect` (fractions of the RGB `picture`, already clamped into it) as an
// AnalyzedFace: its box the rectangle with each side at least one pixel, clamped into the picture;
// score and quality those of the chosen detection, or 0 and 0 without one; the embedding of the
// aligned crop. Models are loaded with `threads` threads. Errors: outer, the models' load error
// (AppError::FaceModelsMissing, AppError::ModelLoad); inner, the detector's or recogniser's
// ModelError.
Result<lumetra::runtime::ModelResult<AnalyzedFace>> analyze_drawn_face(
    FaceRuntime& runtime, const std::filesystem::path& data_root, unsigned threads,
    const imaging::Image& picture, const index::FaceBox& rect);
// The same with models the caller has loaded and holds "face lock" for; no lock is taken.
lumetra::runtime::ModelResult<AnalyzedFace> analyze_drawn_face(FaceModels& models,
                                                               const imaging::Image& picture,
                                                               const index::FaceBox& rect);

}  // namespace lumetra::faces
