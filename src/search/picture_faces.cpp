/*
 * Runs the face models over one picture and returns the detected faces, with their analysis when
 * asked, then reports the use to the runtime. face_areas reduces analyzed faces to box sizes in
 * the same order.
 */
#include "search/picture_faces.h"

#include <utility>

#include "settings/cpu_limit.h"

namespace lumetra::search {

Result<PictureFaces> find_picture_faces(faces::FaceRuntime& runtime,
                                        const std::filesystem::path& data_root,
                                        settings::CpuLimit cpu_limit, const imaging::Image& picture,
                                        bool analyze) {
  const unsigned threads = settings::thread_count(cpu_limit);
  // The lock guard lives inside the lambda, so it is released before the two calls below. A failed
  // load or detection leaves only the lambda, so those calls run then too.
  Result<PictureFaces> found = [&]() -> Result<PictureFaces> {
    faces::FaceRuntime::ModelsGuard lock = runtime.lock_interactive();
    faces::FaceModels* models = LM_TRY(faces::detect::load_face_models(lock, data_root, threads));
    auto detected = faces::detect::detect_multiscale(*models, picture, kPictureMinFace);
    if (!detected) return fail(AppError(AppError::Kind::kUnreadableImage));
    PictureFaces out{std::move(*detected), {}};
    if (analyze) {
      // Analysis reads the list already stored in the result, which keeps positions in both lists
      // aligned.
      auto analyzed = faces::quality::analyze_faces(*models, picture, out.detected);
      if (!analyzed) return fail(AppError(AppError::Kind::kUnreadableImage));
      out.analyzed = std::move(*analyzed);
    }
    return out;
  }();
  runtime.touch();
  runtime.start_idle_unloader();
  return found;
}

std::vector<float> face_areas(std::span<const faces::AnalyzedFace> faces) {
  std::vector<float> areas;
  areas.reserve(faces.size());
  for (const faces::AnalyzedFace& face : faces) areas.push_back(face.w * face.h);
  return areas;
}

}  // namespace lumetra::search
