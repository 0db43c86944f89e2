// What the faces passes lean on besides SQL: their progress records, sets of face ids, the
// parallel decoding of photos, on the folder's pool or on a decoding thread of its own, and the
// analysis of one picture under "face lock".
//
// Thread contract: report_progress and the id sets are plain. decode_images_in_parallel runs in
// the calling thread's task arena (the folder's pool inside a folder job). A DecodingThread is
// started and joined by the one thread that runs the pass. analyze_picture takes "face lock"
// itself, after interactive callers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include <tbb/task_arena.h>

#include "base/result.h"
#include "faces/face_runtime.h"
#include "faces/quality.h"
#include "imaging/decode.h"
#include "imaging/image.h"
#include "indexing/index_job.h"
#include "indexing/progress.h"
#include "library/face_box.h"

namespace lumetra::index {

// A photo to decode: its file id and path.
struct PhotoToDecode {
  int64_t key = 0;
  std::filesystem::path path;
};

// What decoding a photo gave: the picture as 8-bit RGB (none when the file cannot be opened or
// decoded), the key, and whether the path's metadata could be read (the file still exists).
struct DecodedPhoto {
  std::optional<imaging::Image> picture;
  int64_t key = 0;
  bool exists = false;
};

// The longer side a photo is decoded at, at least, for its faces (when it has that many pixels).
inline constexpr uint32_t kFacesLongSide = 2560;

// Decodes every photo in parallel in the current task arena; the results in the input's order.
// A JPEG larger than kFacesLongSide on its longer side may be decoded at a reduced scale that
// keeps at least that; face boxes are fractions of the picture, so they hold at any scale.
// `memory_limit` bounds each decode (imaging::DecodeOptions). Never fails: an unreadable photo
// has no picture, a vanished one has exists false. The pictures hold no share of the decode
// budget: the caller bounds how many it keeps.
std::vector<DecodedPhoto> decode_images_in_parallel(
    std::span<const PhotoToDecode> photos, uint64_t memory_limit = imaging::kDecodeMemoryLimit);

namespace indexer {

// What a faces step shows when the grouping run that ends it failed.
inline constexpr std::string_view kGroupingFailed = "Faces couldn't be grouped into people.";

// The text a decoding thread that ended without a result reaches the pass with.
inline constexpr std::string_view kDecodingPanicked = "decoding photos panicked";

// Sends a record of a faces pass (`step`) for `folder_id`: the phase and done count, `total`, no
// message, no estimate.
void report_progress(const IndexJob& job, std::string_view folder_id, IndexPhase phase,
                     uint64_t done, uint64_t total, IndexStep step = IndexStep::kFaces);

// Sends a faces pass's (`step`) "failed" record for `folder_id` with kGroupingFailed as its
// message: the grouping run that ends the pass failed.
void report_grouping_failed(const IndexJob& job, std::string_view folder_id, uint64_t done,
                            uint64_t total, IndexStep step = IndexStep::kFaces);

// decode_images_in_parallel's results, gathered in the input's order.
std::vector<DecodedPhoto> collect_decoded_images(std::span<const PhotoToDecode> photos);

// Decodes a list of photos on a thread of its own, in the task arena of the thread that started
// it, while the pass works on the previous batch.
class DecodingThread {
 public:
  // Starts decoding `photos`. Errors: AppError::Io when no thread can be started.
  static Result<std::unique_ptr<DecodingThread>> start(std::vector<PhotoToDecode> photos);

  // For start(), which is the way to build one.
  class Key {
    friend class DecodingThread;
    Key() = default;
  };
  explicit DecodingThread(Key) {}
  ~DecodingThread();
  DecodingThread(const DecodingThread&) = delete;
  DecodingThread& operator=(const DecodingThread&) = delete;

  // Waits for the thread and takes its result. Errors: AppError::Io "decoding photos panicked"
  // when the decoding ended by an exception.
  Result<std::vector<DecodedPhoto>> join();

 private:
  std::optional<std::vector<DecodedPhoto>> result_;
  std::thread thread_;
};

// The faces of an 8-bit RGB picture at least `min_face` pixels on their shorter side, found and
// analysed under "face lock", taken after every waiting interactive caller; the runtime is
// touched unless the models could not be loaded. Nothing when detection or analysis failed (a
// model run's error, which the faces passes must not take for "no faces").
// Errors: load_face_models's (AppError::FaceModelsMissing, AppError::ModelLoad).
Result<std::optional<std::vector<faces::AnalyzedFace>>> analyze_picture(
    faces::FaceRuntime& runtime, const std::filesystem::path& data_root, unsigned threads,
    const imaging::Image& rgb, float min_face);
// The faces the user drew at `boxes` on an 8-bit RGB picture analysed again
// (faces::analyze_drawn_face), in their order, under "face lock" taken as analyze_picture takes
// it. Nothing when one analysis failed. Errors: as analyze_picture.
Result<std::optional<std::vector<faces::AnalyzedFace>>> analyze_drawn_faces(
    faces::FaceRuntime& runtime, const std::filesystem::path& data_root, unsigned threads,
    const imaging::Image& rgb, std::span<const FaceBox> boxes);

}  // namespace indexer

using FaceIdSet = std::unordered_set<int64_t>;
FaceIdSet id_set_from_slice(std::span<const int64_t> ids);
bool id_set_contains(const FaceIdSet& set, int64_t id);

}  // namespace lumetra::index
