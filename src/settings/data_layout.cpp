/*
 * Appends fixed directory names to the given root, so a relative root gives a relative path; the
 * model and ffmpeg directories share one parent.
 */
#include "settings/data_layout.h"

namespace fs = std::filesystem;

namespace lumetra::data_layout {

fs::path index_dir(const fs::path& data_root) { return data_root / kIndexDir; }
fs::path embedding_model_dir(const fs::path& data_root) {
  return data_root / kModelsDir / kEmbeddingModelDir;
}
fs::path face_models_dir(const fs::path& data_root) {
  return data_root / kModelsDir / kFaceModelsDir;
}
fs::path ffmpeg_dir(const fs::path& data_root) { return data_root / kModelsDir / kFfmpegDir; }

}  // namespace lumetra::data_layout
