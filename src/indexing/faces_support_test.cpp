#include "indexing/faces_support.h"

#include <gtest/gtest.h>

#include <fstream>

#include "imaging/jpeg_writer.h"
#include "indexing/pool.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;

TEST(DecodeImagesTest, ParallelDecodingKeepsTheInputOrder) {
  test::TempDir tmp;
  std::vector<PhotoToDecode> photos;
  // Pictures of distinct widths, so that each result shows which file it came from.
  for (int64_t i = 0; i < 12; ++i) {
    const fs::path path = tmp.path() / (std::to_string(i) + ".jpg");
    const auto w = static_cast<uint32_t>(8 + i);
    ASSERT_TRUE(imaging::write_jpeg(
        {w, 6, imaging::PixelFormat::kRgb, std::vector<uint8_t>(size_t{w} * 6 * 3, 90)}, path));
    photos.push_back({100 + i, path});
  }
  ASSERT_EQ(test::run_tool({"/usr/bin/convert", "-size", "5x4", "xc:gray50",
                            (tmp.path() / "grey.png").string()}),
            0);
  std::ofstream(tmp.path() / "broken.jpg") << "not a picture";
  photos.push_back({200, tmp.path() / "grey.png"});
  photos.push_back({201, tmp.path() / "broken.jpg"});
  photos.push_back({202, tmp.path() / "gone.jpg"});

  Result<std::unique_ptr<IndexPool>> pool = IndexPool::create(4);
  ASSERT_TRUE(pool);
  const std::vector<DecodedPhoto> decoded =
      (*pool)->run([&] { return decode_images_in_parallel(photos); });
  ASSERT_EQ(decoded.size(), photos.size());
  for (size_t i = 0; i < 12; ++i) {
    EXPECT_EQ(decoded[i].key, photos[i].key);
    ASSERT_TRUE(decoded[i].picture);
    EXPECT_EQ(decoded[i].picture->width, 8 + i);
    EXPECT_TRUE(decoded[i].exists);
  }
  ASSERT_TRUE(decoded[12].picture);
  EXPECT_EQ(decoded[12].picture->format, imaging::PixelFormat::kRgb);
  EXPECT_EQ(decoded[12].picture->pixels.size(), 5u * 4 * 3);
  EXPECT_FALSE(decoded[13].picture);
  EXPECT_TRUE(decoded[13].exists);
  EXPECT_FALSE(decoded[14].picture);
  EXPECT_FALSE(decoded[14].exists);

  // The same on a decoding thread of its own, started from the pool.
  Result<std::vector<DecodedPhoto>> threaded = (*pool)->run([&] {
    return indexer::DecodingThread::start(photos).and_then(
        [](std::unique_ptr<indexer::DecodingThread> t) { return t->join(); });
  });
  ASSERT_TRUE(threaded);
  ASSERT_EQ(threaded->size(), photos.size());
  for (size_t i = 0; i < photos.size(); ++i) EXPECT_EQ((*threaded)[i].key, photos[i].key);
}

TEST(FacesProgressTest, FacesStepRecords) {
  std::vector<IndexProgress> seen;
  IndexJob job;
  job.progress = [&](IndexProgress p) { seen.push_back(std::move(p)); };
  indexer::report_progress(job, "folder-1", IndexPhase::kCanceled, 3, 7);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].to_json(),
            R"({"folderId":"folder-1","phase":"canceled","done":3,"total":7,"message":null,)"
            R"("etaMs":null,"step":"faces"})");
  const int64_t ids[] = {4, 9};
  const FaceIdSet set = id_set_from_slice(ids);
  EXPECT_TRUE(id_set_contains(set, 9));
  EXPECT_FALSE(id_set_contains(set, 5));
}

}  // namespace
}  // namespace lumetra::index
