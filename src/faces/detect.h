// Finding faces in a picture with the loaded detector: one run at a chosen input size, the
// suppression of overlapping detections, and the multi-size search used for whole pictures.
//
// Thread contract: the caller holds "face lock" (FaceRuntime::ModelsGuard) for every call that
// takes FaceModels; suppress_overlaps is a pure function. A detector run resizes the picture on
// the calling thread's task arena (as many threads as it has), in isolation from its other work.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "faces/face_runtime.h"
#include "imaging/image.h"
#include "runtime/model_error.h"

namespace lumetra::faces {

// One detected face in pixels of the picture passed in; not clamped to the picture.
struct DetectedFace {
  float x = 0;
  float y = 0;
  float w = 0;
  float h = 0;
  // Five (x, y) points: the eye on the picture's left, the other eye, the nose tip, the mouth
  // corner on the picture's left, the other mouth corner.
  std::array<float, 10> landmarks{};
  float score = 0;  // 0 to 1
};

namespace detect {

inline constexpr float kMultiscaleThreshold = 0.9f;

// One detector run on an RGB `picture` scaled so its longer side is at most `target` (never
// enlarged; the detector's fixed input size, when it has one, replaces this), in descending
// score order; a candidate with a number in its box or landmarks that is not finite is left out.
// A picture with a side of 0 gives no faces. Errors: the runtime's ModelError;
// kInvalidOutput when the detector lacks one of its twelve outputs.
lumetra::runtime::ModelResult<std::vector<DetectedFace>> detect_faces(FaceModels& models,
                                                                      const imaging::Image& picture,
                                                                      uint32_t target,
                                                                      float threshold);

// The candidates by descending score (equal scores keep their order), at most `max_count` of
// them, without any that overlaps a better kept one by more than 0.3 of their union.
std::vector<DetectedFace> suppress_overlaps(std::vector<DetectedFace> candidates,
                                            std::optional<size_t> max_count);

// The faces of a whole picture whose smaller side is at least `min_face`: runs at 1280 and 640
// merged, and at 320 only when those find none. A picture larger than the 1280 run's input is
// resized once, to that input's size, and the 640 and 320 inputs are made from that copy (within
// a few levels of the ones detect_faces makes from the whole picture). Errors: as for
// detect_faces.
lumetra::runtime::ModelResult<std::vector<DetectedFace>> detect_multiscale(
    FaceModels& models, const imaging::Image& picture, float min_face);

}  // namespace detect
}  // namespace lumetra::faces
