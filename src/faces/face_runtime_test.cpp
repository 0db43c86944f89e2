#include "faces/face_runtime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "model/model_files.h"
#include "settings/data_layout.h"
#include "tests/support/temp_dir.h"

namespace lumetra::faces::runtime {
namespace {

namespace fs = std::filesystem;

using data_layout::face_models_dir;
constexpr std::string_view kDetectorFile = model::download::kFaceDetectorFile.path;
constexpr uint64_t kDetectorBytes = model::download::kFaceDetectorFile.size;
constexpr std::string_view kRecognizerFile = model::download::kFaceRecognizerFile.path;
constexpr uint64_t kRecognizerBytes = model::download::kFaceRecognizerFile.size;

// A sparse file of `size` bytes in the face-model folder; 0 leaves it out.
void put_model(const fs::path& root, std::string_view name, uint64_t size) {
  if (size == 0) return;
  const fs::path path = face_models_dir(root) / name;
  std::ofstream{path};
  fs::resize_file(path, size);
}

TEST(ModelsInstalled, NeedsBothFilesAtTheirExactSizes) {
  struct Case {
    uint64_t detector;    // 0: missing
    uint64_t recognizer;  // 0: missing
    bool installed;
  };
  const Case cases[] = {
      {kDetectorBytes, kRecognizerBytes, true},
      {kDetectorBytes, 0, false},
      {0, kRecognizerBytes, false},
      {kDetectorBytes - 1, kRecognizerBytes, false},
      {kDetectorBytes, kRecognizerBytes + 1, false},
  };
  for (const Case& c : cases) {
    test::TempDir root;
    fs::create_directories(face_models_dir(root.path()));
    put_model(root.path(), kDetectorFile, c.detector);
    put_model(root.path(), kRecognizerFile, c.recognizer);
    EXPECT_EQ(models_installed(root.path()), c.installed) << c.detector << " " << c.recognizer;
  }
}

TEST(ModelsInstalled, FalseWithoutAModelFolderOrWhenANameIsAFolder) {
  test::TempDir root;
  EXPECT_FALSE(models_installed(root.path()));
  fs::create_directories(face_models_dir(root.path()) / kDetectorFile);
  put_model(root.path(), kRecognizerFile, kRecognizerBytes);
  EXPECT_FALSE(models_installed(root.path()));
}

}  // namespace
}  // namespace lumetra::faces::runtime
