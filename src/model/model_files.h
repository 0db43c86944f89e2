// The model files on disk: the embedding model's built-in file table and the face models' files,
// where the files lie, whether a variant is installed or partly downloaded, and removing a
// variant's files. A file counts only when it has exactly its expected size. The table is a
// parameter of everything that checks it, so tests can install small stand-ins.
//
// Thread contract: plain functions over the disk, callable from any thread; nothing here locks
// the files against a download writing them at the same time.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "settings/settings.h"

namespace lumetra::model {

using settings::ModelVariant;

namespace download {

// One file of a model: its path relative to the model folder, its exact size, and for downloads
// only an expected SHA-256 (lower-case hex). `path` must outlive every table holding it (the
// built-in tables and the tests use string literals).
struct FileEntry {
  std::string_view path;
  uint64_t size = 0;
  std::optional<std::string_view> digest;
};

// The files every variant needs.
inline constexpr std::array<FileEntry, 6> kSharedFiles = {{
    {"config.json", 5031, {}},
    {"config_sentence_transformers.json", 1565, {}},
    {"preprocessor_config.json", 560, {}},
    {"processor_config.json", 1788, {}},
    {"tokenizer.json", 32170510, {}},
    {"tokenizer_config.json", 1599, {}},
}};

// Per variant (indexed by ordinal): the text model, its weights, the vision encoder, its weights.
inline constexpr std::array<std::array<FileEntry, 4>, 3> kVariantFiles = {{
    {{{"onnx/model_q4.onnx", 490742, {}},
      {"onnx/model_q4.onnx_data", 174028800, {}},
      {"onnx/vision_encoder_q4.onnx", 159400, {}},
      {"onnx/vision_encoder_q4.onnx_data", 108957696, {}}}},
    {{{"onnx/model_quantized.onnx", 495165, {}},
      {"onnx/model_quantized.onnx_data", 313724928, {}},
      {"onnx/vision_encoder_quantized.onnx", 162495, {}},
      {"onnx/vision_encoder_quantized.onnx_data", 195228672, {}}}},
    {{{"onnx/model_fp16.onnx", 425780, {}},
      {"onnx/model_fp16.onnx_data", 542085120, {}},
      {"onnx/vision_encoder_fp16.onnx", 112253, {}},
      {"onnx/vision_encoder_fp16.onnx_data", 335513088, {}}}},
}};

// The face models in the face-model folder (data_layout::face_models_dir): the YuNet detector and
// the SFace recogniser. Their digests come with the download configuration.
inline constexpr FileEntry kFaceDetectorFile = {"face_detection_yunet_2026may.onnx", 229'738, {}};
inline constexpr FileEntry kFaceRecognizerFile = {
    "face_recognition_sface_2021dec.onnx", 38'696'353, {}};

// For a file path, the same folder and the name followed by ".part". Never touches the disk.
std::filesystem::path partial_path(const std::filesystem::path& file);

// The model folder: `embeddinggemma-2` in `models` of the data root. Never touches the disk.
std::filesystem::path model_dir(const std::filesystem::path& data_root);

// The size of a regular file (following links); none when it is missing or unreadable.
std::optional<uint64_t> size_of(const std::filesystem::path& path);

// How far one file is on disk. A final or partial file larger than the file counts nothing: the
// download deletes it and starts that file afresh.
struct FileProgress {
  uint64_t bytes = 0;      // the size when complete, else the partial file's
  bool complete = false;   // the final file has exactly the file's size
  bool resumable = false;  // not complete, and the partial file holds some bytes but not all
};

// The progress of the file `file` of exactly `size` bytes, and of its partial file. Only reads
// the disk: a status read never deletes, whatever it finds.
FileProgress file_progress(const std::filesystem::path& file, uint64_t size);

// True when any of `entries` exists under `model_folder` as its final or its partial file (of
// any size).
bool any_file_present(const std::filesystem::path& model_folder,
                      std::span<const FileEntry> entries);

// Deletes one file. A file that does not exist is success. Errors: AppError::Io.
Result<void> remove_if_present(const std::filesystem::path& path);

// Removes the `onnx` subfolder, the model folder and then its parent (`models`), each only when
// empty; every error is ignored.
void remove_empty_model_dirs(const std::filesystem::path& model_folder);

}  // namespace download

// The files that make up the model: the shared ones and each variant's four. Index 0 of a
// variant's list is its text model and index 2 its vision encoder; the shared list holds
// "tokenizer.json".
struct ModelFileTable {
  std::vector<download::FileEntry> shared;
  std::array<std::vector<download::FileEntry>, 3> variants;

  const std::vector<download::FileEntry>& of(ModelVariant variant) const {
    return variants[static_cast<size_t>(variant)];
  }
};

// The real model's table.
const ModelFileTable& builtin_file_table();

struct VariantStatus {
  ModelVariant variant = ModelVariant::kCompact;
  uint64_t size_bytes = 0;        // the shared files and the variant's own
  uint64_t downloaded_bytes = 0;  // the file_progress of each of those files
  bool installed = false;         // every file present with exactly its size

  settings::Json to_json() const;
};

namespace download {
// What the disk holds of `variant` under the data root. Never fails: a missing or unreadable
// file only lowers the downloaded amount and clears `installed`.
VariantStatus variant_status(const std::filesystem::path& data_root, ModelVariant variant,
                             const ModelFileTable& table = builtin_file_table());
}  // namespace download

// The model settings page's view. `downloading` is the variant whose download runs (none while
// nothing or something other than a model variant downloads); `available_bytes` the free space
// of the volume holding the data root, none when no mounted volume holds it. The result holds
// the data root as a text: a root that is not UTF-8 makes dumping it throw, as for settings.
settings::Json model_status(const settings::Settings& snapshot,
                            const std::filesystem::path& data_root,
                            std::optional<ModelVariant> downloading,
                            std::optional<uint64_t> available_bytes,
                            const ModelFileTable& table = builtin_file_table());

// Deletes the files of `variant`: its own four, then the shared ones (final and partial files)
// when no other variant has any final or partial file left, then the folders left empty.
// `downloading` is as for model_status; `unload_if_loaded` is called once, before any file is
// deleted, and must unload the model runtime when it holds `variant`.
// Errors: AppError::Busy while `variant` itself downloads (nothing is touched); AppError::Io for
// the first file that exists and cannot be deleted (files already deleted stay deleted; running
// it again finishes the job).
Result<void> remove_model(const std::filesystem::path& data_root, ModelVariant variant,
                          std::optional<ModelVariant> downloading,
                          const std::function<void()>& unload_if_loaded,
                          const ModelFileTable& table = builtin_file_table());

}  // namespace lumetra::model
