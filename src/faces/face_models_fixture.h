// Stand-in face models for the faces tests, loaded once per recogniser for the whole test
// program. The program runs one test at a time, so the models are used without holding the lock.
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "faces/face_runtime.h"
#include "tests/support/face_models.h"
#include "tests/support/temp_dir.h"

namespace lumetra::faces::test {

inline FaceModels& stand_in_models(const std::string& recognizer = "face_recognizer.onnx") {
  struct Loaded {
    lumetra::test::TempDir root;
    FaceRuntime runtime;
  };
  static std::map<std::string, std::unique_ptr<Loaded>> all;
  std::unique_ptr<Loaded>& loaded = all[recognizer];
  if (!loaded) {
    loaded = std::make_unique<Loaded>();
    lumetra::test::install_stand_in_face_models(loaded->root.path(), "face_detector.onnx",
                                                recognizer);
  }
  FaceRuntime::ModelsGuard lock = loaded->runtime.lock_interactive();
  auto result = detect::load_face_models(lock, loaded->root.path(), 1);
  if (!result) throw std::runtime_error(result.error().message());
  return **result;
}

// A `width` × `height` RGB picture of one colour.
inline imaging::Image filled(uint32_t width, uint32_t height, uint8_t r, uint8_t g, uint8_t b) {
  imaging::Image picture{width, height, imaging::PixelFormat::kRgb, {}};
  picture.pixels.reserve(size_t{width} * height * 3);
  for (size_t i = 0; i < size_t{width} * height; ++i)
    picture.pixels.insert(picture.pixels.end(), {r, g, b});
  return picture;
}

}  // namespace lumetra::faces::test
