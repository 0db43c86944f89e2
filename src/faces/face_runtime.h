// The face runtime as indexing sees it: the shared handle to the loaded face models (the YuNet
// detector and the SFace recogniser), and whether those models are installed under a data root.
// The detector and recogniser themselves live behind implementations of FaceRuntime.
//
// Thread contract: one FaceRuntime is shared by every command and background thread; its
// implementations guard their loaded models with "face lock", so every member may be called from
// any thread. models_installed only reads file sizes and may run anywhere.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace lumetra::faces {

class FaceRuntime {
 public:
  virtual ~FaceRuntime() = default;

  // Drops the loaded detector and recogniser, when loaded, so that no face model file stays open
  // and the next face work loads them again. Never fails.
  virtual void unload() = 0;
};

namespace runtime {

inline constexpr std::string_view kDetectorFile = "face_detection_yunet_2026may.onnx";
inline constexpr uint64_t kDetectorBytes = 229'738;
inline constexpr std::string_view kRecognizerFile = "face_recognition_sface_2021dec.onnx";
inline constexpr uint64_t kRecognizerBytes = 38'696'353;

// The face-model folder: `faces` in `models` of the data root. Touches no file.
std::filesystem::path models_dir(const std::filesystem::path& data_root);

// True when both face models lie in models_dir(data_root) with exactly their sizes. A missing or
// unreadable file gives false; no digest is compared.
bool models_installed(const std::filesystem::path& data_root);

}  // namespace runtime

}  // namespace lumetra::faces
