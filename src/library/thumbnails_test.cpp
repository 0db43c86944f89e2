#include "library/thumbnails.h"

#include <gtest/gtest.h>

#include <string>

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

}  // namespace
}  // namespace lumetra::index
