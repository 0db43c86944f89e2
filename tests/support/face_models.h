// Face models under a data root: files of exactly the installed sizes (sparse, their bytes are
// zeros: installed but not loadable), or the generated stand-ins of tests/models (for tests
// declared with STAND_IN_MODELS).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <utility>

#include "faces/face_runtime.h"
#include "model/model_files.h"
#include "settings/data_layout.h"

namespace lumetra::test {

inline void install_face_model_files(const std::filesystem::path& data_root) {
  const std::filesystem::path dir = data_layout::face_models_dir(data_root);
  std::filesystem::create_directories(dir);
  for (const model::download::FileEntry& file :
       {model::download::kFaceDetectorFile, model::download::kFaceRecognizerFile}) {
    std::ofstream(dir / file.path);
    std::filesystem::resize_file(dir / file.path, file.size);
  }
}

#ifdef LUMETRA_TEST_MODELS_DIR
// Links the stand-in detector and recogniser (names in LUMETRA_TEST_MODELS_DIR) into the places
// of the real files, which they match in size.
inline void install_stand_in_face_models(const std::filesystem::path& data_root,
                                         const std::string& detector = "face_detector.onnx",
                                         const std::string& recognizer = "face_recognizer.onnx") {
  namespace fs = std::filesystem;
  const fs::path dir = data_layout::face_models_dir(data_root);
  fs::create_directories(dir);
  const fs::path models(LUMETRA_TEST_MODELS_DIR);
  for (const auto& [file, name] : {std::pair{model::download::kFaceDetectorFile, detector},
                                   std::pair{model::download::kFaceRecognizerFile, recognizer}}) {
    fs::remove(dir / file.path);
    fs::create_symlink(models / name, dir / file.path);
  }
}

// Installs the stand-ins under `data_root` and loads them into `runtime`; false when that fails.
inline bool load_stand_in_face_models(faces::FaceRuntime& runtime,
                                      const std::filesystem::path& data_root) {
  install_stand_in_face_models(data_root);
  faces::FaceRuntime::ModelsGuard lock = runtime.lock_interactive();
  return faces::detect::load_face_models(lock, data_root, 1).has_value();
}
#endif

}  // namespace lumetra::test
