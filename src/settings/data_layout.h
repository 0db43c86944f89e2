// Where the library and the downloaded programs live under the data root, in one place:
//
//   ROOT/index/              the library (lumetra.db and its side files, lumetra.vectors)
//   ROOT/index/thumbs/       one JPEG per indexed file, named by thumb_path
//   ROOT/index/previews/     cached preview clips of videos
//   ROOT/index/views/        cached full-size views of pictures the web view cannot draw
//   ROOT/index/thumbs/faces/ face crops
//   ROOT/models/embeddinggemma-2/, ROOT/models/faces/, ROOT/models/ffmpeg/
//
// Pure path arithmetic: nothing here touches the disk.
#pragma once

#include <filesystem>

namespace lumetra::data_layout {

inline constexpr const char* kIndexDir = "index";
inline constexpr const char* kThumbsDir = "thumbs";
inline constexpr const char* kPreviewsDir = "previews";
inline constexpr const char* kViewsDir = "views";
inline constexpr const char* kFaceCropsDir = "faces";
inline constexpr const char* kModelsDir = "models";
inline constexpr const char* kEmbeddingModelDir = "embeddinggemma-2";
inline constexpr const char* kFaceModelsDir = "faces";
inline constexpr const char* kFfmpegDir = "ffmpeg";

// ROOT/index.
std::filesystem::path index_dir(const std::filesystem::path& data_root);
// ROOT/models/embeddinggemma-2.
std::filesystem::path embedding_model_dir(const std::filesystem::path& data_root);
// ROOT/models/faces.
std::filesystem::path face_models_dir(const std::filesystem::path& data_root);
// ROOT/models/ffmpeg.
std::filesystem::path ffmpeg_dir(const std::filesystem::path& data_root);

}  // namespace lumetra::data_layout
