#include "library/thumbnails.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/file_util.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index {
namespace {

TEST(ThumbPathTest, NamesAreTheHashOfThePathComponents) {
  // Expected names computed independently with CPython's SipHash-1-3 (keys 0) over the same
  // byte sequence.
  struct Case {
    std::string path, name;
  } cases[] = {
      {"/home/ann/Pictures/beach.jpg", "63e54f9eda04f287.jpg"},
      {"/home//ann/./Pictures/beach.jpg/", "63e54f9eda04f287.jpg"},
      {"/a", "5efaa56e1b6d9df7.jpg"},
      {"relative/x.png", "1f9c3ef0df9631c2.jpg"},
      {"/home/ann/caf\xC3\xA9/\xFF.jpg", "5e33a5031d77b489.jpg"},
  };
  for (const auto& c : cases) EXPECT_EQ(thumb_path("/lib/thumbs", c.path), "/lib/thumbs/" + c.name);
  // The components' boundaries count, not only their bytes.
  EXPECT_NE(thumb_path("/t", "/ab/c"), thumb_path("/t", "/a/bc"));
}

TEST(FaceCropFileTest, ACropIsReplacedWholeUnderItsFaceId) {
  namespace fs = std::filesystem;
  test::TempDir dir;
  EXPECT_EQ(face_crop_path(dir.path(), 42), dir.path() / "42.jpg");
  ASSERT_TRUE(write_face_crop_file(dir.path(), 42, "old"));
  ASSERT_TRUE(write_face_crop_file(dir.path(), 42, "new"));
  EXPECT_EQ(read_file(dir.path() / "42.jpg").value(), "new");

  // Two writers of the same crop at once (a repair beside a faces pass) each replace it whole.
  const std::string kOne(64 * 1024, '1');
  const std::string kTwo(64 * 1024, '2');
  std::atomic<int> failed = 0;
  {
    const auto writes = [&](const std::string& bytes) {
      for (int i = 0; i < 300; ++i) {
        if (!write_face_crop_file(dir.path(), 42, bytes)) ++failed;
      }
    };
    std::jthread one(writes, std::cref(kOne));
    std::jthread two(writes, std::cref(kTwo));
  }
  EXPECT_EQ(failed, 0);
  const std::string last = read_file(dir.path() / "42.jpg").value();
  EXPECT_TRUE(last == kOne || last == kTwo);
  std::vector<fs::path> left;
  for (const fs::directory_entry& entry : fs::directory_iterator(dir.path())) {
    left.push_back(entry.path().filename());
  }
  EXPECT_EQ(left, std::vector<fs::path>{"42.jpg"});

  EXPECT_FALSE(write_face_crop_file(dir.path() / "gone", 42, "new"));
}

}  // namespace
}  // namespace lumetra::index
