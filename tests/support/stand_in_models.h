// The generated stand-in models (tests/models/make_models.py) and a model folder laid out like
// the real one, for tests that build sessions or load the model. Tests using it are declared
// with lumetra_test(... STAND_IN_MODELS).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "model/model_files.h"

namespace lumetra::test {

inline std::filesystem::path stand_in_model(const std::string& name) {
  return std::filesystem::path(LUMETRA_TEST_MODELS_DIR) / name;
}

// Installs `variant` under `data_root` with the stand-ins (or the given model files) in the
// places of the real files, and returns a file table whose sizes match what was written. The
// other shared files and the weight files are small placeholders.
inline model::ModelFileTable install_stand_in_variant(
    const std::filesystem::path& data_root, settings::ModelVariant variant,
    const std::string& tokenizer_json, const std::string& text_model = "text.onnx",
    const std::string& vision_model = "vision.onnx",
    model::ModelFileTable table = model::builtin_file_table()) {
  namespace fs = std::filesystem;
  const fs::path folder = model::download::model_dir(data_root);
  fs::create_directories(folder / "onnx");
  auto place = [&](model::download::FileEntry& entry, const std::string& bytes) {
    std::ofstream(folder / entry.path, std::ios::binary | std::ios::trunc) << bytes;
    entry.size = bytes.size();
  };
  auto read = [](const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  for (auto& entry : table.shared) {
    place(entry, entry.path == "tokenizer.json" ? tokenizer_json : std::string("{}"));
  }
  auto& own = table.variants[static_cast<size_t>(variant)];
  place(own[0], read(stand_in_model(text_model)));
  place(own[1], "weights");
  place(own[2], read(stand_in_model(vision_model)));
  place(own[3], "weights");
  return table;
}

}  // namespace lumetra::test
