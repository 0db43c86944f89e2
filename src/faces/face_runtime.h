// The face runtime as indexing sees it: the shared handle to the loaded face models (the YuNet
// detector and the SFace recogniser), and whether those models are installed under a data root.
// The detector and recogniser themselves live behind implementations of FaceRuntime.
//
// Thread contract: one FaceRuntime is shared by every command and background thread; its
// implementations guard their loaded models with "face lock", so every member may be called from
// any thread. models_installed only reads file sizes and may run anywhere.
#pragma once

#include <filesystem>

namespace lumetra::faces {

class FaceRuntime {
 public:
  virtual ~FaceRuntime() = default;

  // Drops the loaded detector and recogniser, when loaded, so that no face model file stays open
  // and the next face work loads them again. Never fails.
  virtual void unload() = 0;
};

namespace runtime {

// True when both face models (model::download::kFaceDetectorFile and kFaceRecognizerFile) lie in
// data_layout::face_models_dir(data_root) with exactly their sizes. A missing or
// unreadable file gives false; no digest is compared.
bool models_installed(const std::filesystem::path& data_root);

}  // namespace runtime

}  // namespace lumetra::faces
