#include "indexing/faces_support.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>
#include <utility>

#include "faces/detect.h"
#include "faces/drawn_face.h"
#include "imaging/decode.h"
#include "imaging/resample.h"
#include "indexing/pool.h"

namespace lumetra::index {

namespace {

// The least size the faces of a photo are looked for at: the detector sees at most 1280 pixels, so
// a larger picture is decoded only as far down as keeps kFacesLongSide on its longer side. A
// panorama or big scan at full size would need more than the decode budget and never be read.
imaging::Size least_faces_size(imaging::Size stored) {
  if (stored.width >= stored.height) return {std::min(stored.width, kFacesLongSide), 0};
  return {0, std::min(stored.height, kFacesLongSide)};
}

DecodedPhoto decode_photo(const PhotoToDecode& photo, uint64_t memory_limit) {
  DecodedPhoto out;
  out.key = photo.key;
  imaging::DecodeOptions options;
  options.least_size = least_faces_size;
  options.memory_limit = memory_limit;
  Result<imaging::Decoded> decoded = imaging::decode_file(photo.path, options);
  if (decoded) {
    imaging::Image& image = decoded->image;
    // A batch keeps every picture until its last is decoded, and the next batch is decoded while
    // the previous one is worked on: holding their shares could leave it waiting on itself.
    image.share.reset();
    out.picture = image.format == imaging::PixelFormat::kRgb ? std::move(image)
                                                             : imaging::to_rgb(std::move(image));
  }
  struct stat st {};
  out.exists = ::stat(photo.path.c_str(), &st) == 0;
  return out;
}

}  // namespace

std::vector<DecodedPhoto> decode_images_in_parallel(std::span<const PhotoToDecode> photos,
                                                    uint64_t memory_limit) {
  return ordered_parallel_map(photos, [memory_limit](const PhotoToDecode& photo) {
    return decode_photo(photo, memory_limit);
  });
}

namespace indexer {

void report_progress(const IndexJob& job, std::string_view folder_id, IndexPhase phase,
                     uint64_t done, uint64_t total, IndexStep step) {
  if (!job.progress) return;
  IndexProgress p;
  p.folder_id = std::string(folder_id);
  p.phase = phase;
  p.done = done;
  p.total = total;
  p.step = step;
  job.progress(std::move(p));
}

void report_grouping_failed(const IndexJob& job, std::string_view folder_id, uint64_t done,
                            uint64_t total, IndexStep step) {
  if (!job.progress) return;
  job.progress(IndexProgress{.folder_id = std::string(folder_id),
                             .phase = IndexPhase::kFailed,
                             .done = done,
                             .total = total,
                             .message = std::string(kGroupingFailed),
                             .step = step});
}

std::vector<DecodedPhoto> collect_decoded_images(std::span<const PhotoToDecode> photos) {
  return decode_images_in_parallel(photos);
}

Result<std::unique_ptr<DecodingThread>> DecodingThread::start(std::vector<PhotoToDecode> photos) {
  auto handle = std::make_unique<DecodingThread>(Key());
  DecodingThread* self = handle.get();
  // The pool of the folder job, so that the decoding thread's work runs on its threads.
  auto arena = std::make_shared<tbb::task_arena>(tbb::task_arena::attach());
  try {
    self->thread_ = std::thread([self, arena, photos = std::move(photos)] {
      try {
        arena->execute([&] { self->result_ = collect_decoded_images(photos); });
      } catch (...) {
        self->result_.reset();
      }
    });
  } catch (const std::system_error& e) {
    return fail(AppError::io(e.code()));
  }
  return handle;
}

DecodingThread::~DecodingThread() {
  if (thread_.joinable()) thread_.join();
}

Result<std::vector<DecodedPhoto>> DecodingThread::join() {
  if (thread_.joinable()) thread_.join();
  if (!result_) return fail(AppError::io(std::string(kDecodingPanicked)));
  std::vector<DecodedPhoto> out = std::move(*result_);
  result_.reset();
  return out;
}

Result<std::optional<std::vector<faces::AnalyzedFace>>> analyze_picture(
    faces::FaceRuntime& runtime, const std::filesystem::path& data_root, unsigned threads,
    const imaging::Image& rgb, float min_face) {
  faces::FaceRuntime::ModelsGuard guard = runtime.lock_background();
  faces::FaceModels* models = LM_TRY(faces::detect::load_face_models(guard, data_root, threads));
  std::optional<std::vector<faces::AnalyzedFace>> found;
  auto detected = faces::detect::detect_multiscale(*models, rgb, min_face);
  if (detected) {
    auto analyzed = faces::quality::analyze_faces(*models, rgb, *detected);
    if (analyzed) found = std::move(*analyzed);
  }
  runtime.touch();
  return found;
}

Result<std::optional<std::vector<faces::AnalyzedFace>>> analyze_drawn_faces(
    faces::FaceRuntime& runtime, const std::filesystem::path& data_root, unsigned threads,
    const imaging::Image& rgb, std::span<const FaceBox> boxes) {
  faces::FaceRuntime::ModelsGuard guard = runtime.lock_background();
  faces::FaceModels* models = LM_TRY(faces::detect::load_face_models(guard, data_root, threads));
  std::optional<std::vector<faces::AnalyzedFace>> analysed(std::in_place);
  for (const FaceBox& box : boxes) {
    auto face = faces::analyze_drawn_face(*models, rgb, box);
    if (!face) {
      analysed.reset();
      break;
    }
    analysed->push_back(std::move(*face));
  }
  runtime.touch();
  return analysed;
}

}  // namespace indexer

FaceIdSet id_set_from_slice(std::span<const int64_t> ids) {
  return FaceIdSet(ids.begin(), ids.end());
}

bool id_set_contains(const FaceIdSet& set, int64_t id) { return set.contains(id); }

}  // namespace lumetra::index
