#include "library/thumbnails.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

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
  EXPECT_FALSE(fs::exists(dir.path() / "42.jpg.tmp"));

  // A folder where the temporary file goes makes the write fail and keeps the crop there was.
  fs::create_directories(dir.path() / "42.jpg.tmp" / "inside");
  EXPECT_FALSE(write_face_crop_file(dir.path(), 42, "newer"));
  EXPECT_EQ(read_file(dir.path() / "42.jpg").value(), "new");
}

}  // namespace
}  // namespace lumetra::index
