// Face-model files of exactly the installed sizes (sparse, their bytes are zeros), so that the
// face models count as installed under a data root.
#pragma once

#include <filesystem>
#include <fstream>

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

}  // namespace lumetra::test
