// Face-model files of exactly the installed sizes (sparse, their bytes are zeros), so that the
// face models count as installed under a data root.
#pragma once

#include <filesystem>
#include <fstream>

#include "faces/face_runtime.h"

namespace lumetra::test {

inline void install_face_model_files(const std::filesystem::path& data_root) {
  const std::filesystem::path dir = faces::runtime::models_dir(data_root);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / faces::runtime::kDetectorFile);
  std::ofstream(dir / faces::runtime::kRecognizerFile);
  std::filesystem::resize_file(dir / faces::runtime::kDetectorFile, faces::runtime::kDetectorBytes);
  std::filesystem::resize_file(dir / faces::runtime::kRecognizerFile,
                               faces::runtime::kRecognizerBytes);
}

}  // namespace lumetra::test
