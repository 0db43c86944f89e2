#include "faces/face_runtime.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/temp_dir.h"

namespace lumetra::faces::runtime {
namespace {

namespace fs = std::filesystem;

// A sparse file of `size` bytes in the face-model folder; 0 leaves it out.
void put_model(const fs::path& root, std::string_view name, uint64_t size) {
  if (size == 0) return;
  const fs::path path = models_dir(root) / name;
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
    fs::create_directories(models_dir(root.path()));
    put_model(root.path(), kDetectorFile, c.detector);
    put_model(root.path(), kRecognizerFile, c.recognizer);
    EXPECT_EQ(models_installed(root.path()), c.installed) << c.detector << " " << c.recognizer;
  }
}

TEST(ModelsInstalled, FalseWithoutAModelFolderOrWhenANameIsAFolder) {
  test::TempDir root;
  EXPECT_FALSE(models_installed(root.path()));
  fs::create_directories(models_dir(root.path()) / kDetectorFile);
  put_model(root.path(), kRecognizerFile, kRecognizerBytes);
  EXPECT_FALSE(models_installed(root.path()));
}

}  // namespace
}  // namespace lumetra::faces::runtime
