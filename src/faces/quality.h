// Face quality and the analysis of detected faces: each detection aligned, embedded and scored
// (size, sharpness, how frontal) into an AnalyzedFace, plus the sharpness measure shared with
// the video faces feed.
//
// Thread contract: analyze_faces runs with "face lock" (FaceRuntime::ModelsGuard) held by its
// caller; laplacian_variance is a pure function, callable from any thread.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include "faces/detect.h"
#include "faces/face_runtime.h"
#include "imaging/image.h"
#include "runtime/model_error.h"

namespace lumetra::faces {

// One analysed face, as the faces passes store it and a search by a face compares it.
struct AnalyzedFace {
  std::vector<float> embedding;  // 128 values of unit length (all zeros when the model gave those)
  // The box as fractions of the picture's width and height, each edge clamped into the picture.
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  float score = 0;    // the detector's score
  float quality = 0;  // 0 to 1: larger, sharper and more frontal faces score higher
};

}  // namespace lumetra::faces

namespace lumetra::faces::quality {

// The variance of the 4-neighbour Laplacian (up + down + left + right − 4 × centre) over the
// interior cells of a `width` × `height` grey grid stored row by row. 0 when the grid is smaller
// than 3 × 3 or `grid` holds fewer than width × height cells.
float laplacian_variance(std::span<const float> grid, size_t width, size_t height);

// The quality of one detected face from its aligned crop: the size term of its box's smaller side
// in pixels, the sharpness of the crop's grey and how frontal its landmarks are; 0 to 1.
float face_quality(const imaging::Image& aligned_crop, const DetectedFace& face);

// The faces of `picture` found as `detections`, in detection order: each aligned by its
// landmarks, all embedded together (embed::embed_crops), and scored. No detections: no run.
// Errors: embed_crops's ModelError, and then no face at all.
lumetra::runtime::ModelResult<std::vector<AnalyzedFace>> analyze_faces(
    FaceModels& models, const imaging::Image& picture, std::span<const DetectedFace> detections);

}  // namespace lumetra::faces::quality
