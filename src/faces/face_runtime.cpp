#include "faces/face_runtime.h"

#include <system_error>

#include "model/model_files.h"
#include "settings/data_layout.h"

namespace lumetra::faces::runtime {
namespace {

namespace fs = std::filesystem;

bool has_size(const fs::path& path, uint64_t bytes) {
  std::error_code ec;
  const uintmax_t size = fs::file_size(path, ec);
  return !ec && size == bytes;
}

}  // namespace

bool models_installed(const fs::path& data_root) {
  using model::download::kFaceDetectorFile;
  using model::download::kFaceRecognizerFile;
  const fs::path dir = data_layout::face_models_dir(data_root);
  return has_size(dir / kFaceDetectorFile.path, kFaceDetectorFile.size) &&
         has_size(dir / kFaceRecognizerFile.path, kFaceRecognizerFile.size);
}

}  // namespace lumetra::faces::runtime
