/*
 * Checks how photos are decoded for the faces passes, and the records and id sets those passes
 * use. Real image files are written to a temporary folder, decoded as a batch, and the results
 * matched to the inputs by position, key and size. One batch runs twice, first directly on a pool
 * and then through a decoding thread started from that pool. The size test gives a small memory
 * limit, so that large pictures must be reduced to be read.
 */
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
  // The temporary stream closes at the end of this statement, so the text is on disk before
  // decoding starts.
  std::ofstream(tmp.path() / "broken.jpg") << "not a picture";
  photos.push_back({200, tmp.path() / "grey.png"});
  photos.push_back({201, tmp.path() / "broken.jpg"});
  // Nothing creates gone.jpg: it stands for a photo that vanished after it was listed.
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
  // 5 × 4 pixels of 3 bytes make 60, so the grey file was widened to three channels without row
  // padding.
  EXPECT_EQ(decoded[12].picture->pixels.size(), 5u * 4 * 3);
  // A file that exists but cannot be decoded must stay distinct from a missing one; only `exists`
  // tells them apart.
  EXPECT_FALSE(decoded[13].picture);
  EXPECT_TRUE(decoded[13].exists);
  EXPECT_FALSE(decoded[14].picture);
  EXPECT_FALSE(decoded[14].exists);

  // The same on a decoding thread of its own, started from the pool.
  Result<std::vector<DecodedPhoto>> threaded = (*pool)->run([&] {
    // start() attaches to the caller's task arena, so it has to be called inside run(). It takes
    // its own copy of the list, which leaves `photos` intact for the key comparison below.
    return indexer::DecodingThread::start(photos).and_then(
        [](std::unique_ptr<indexer::DecodingThread> t) { return t->join(); });
  });
  ASSERT_TRUE(threaded);
  ASSERT_EQ(threaded->size(), photos.size());
  for (size_t i = 0; i < photos.size(); ++i) EXPECT_EQ((*threaded)[i].key, photos[i].key);
}

TEST(DecodeImagesTest, PicturesTooLargeForTheBudgetAreDecodedSmallerButKeepTheFloor) {
  // A 4 MiB budget stands for the real one: the wide and tall photos need 7.2 MB at full size,
  // as a panorama of 180 megapixels needs more than 512 MiB.
  constexpr uint64_t kLimit = uint64_t{4} << 20;
  struct Case {
    uint32_t width, height;
    uint32_t decoded_width, decoded_height;
  };
  // For 6000 pixels, three eighths would give 2250, below the floor, so four eighths gives 3000.
  const Case cases[] = {
      {6000, 400, 3000, 200},  // the least eighth keeping 2560 pixels wide
      {400, 6000, 200, 3000},
      {2560, 300, 2560, 300},  // at the floor: full size
      {1000, 500, 1000, 500},
  };
  test::TempDir tmp;
  std::vector<PhotoToDecode> photos;
  for (const Case& c : cases) {
    const fs::path path =
        tmp.path() / (std::to_string(c.width) + "x" + std::to_string(c.height) + ".jpg");
    ASSERT_TRUE(imaging::write_jpeg({c.width, c.height, imaging::PixelFormat::kRgb,
                                     std::vector<uint8_t>(size_t{c.width} * c.height * 3, 120)},
                                    path));
    photos.push_back({static_cast<int64_t>(photos.size()), path});
  }
  // The limit holds for each decode, not for the batch: the four results together take about 7.4
  // MB.
  const std::vector<DecodedPhoto> decoded = decode_images_in_parallel(photos, kLimit);
  ASSERT_EQ(decoded.size(), photos.size());
  for (size_t i = 0; i < photos.size(); ++i) {
    const Case& c = cases[i];
    ASSERT_TRUE(decoded[i].picture) << c.width << "x" << c.height;
    EXPECT_EQ(decoded[i].picture->width, c.decoded_width) << c.width << "x" << c.height;
    EXPECT_EQ(decoded[i].picture->height, c.decoded_height) << c.width << "x" << c.height;
  }
}

TEST(FacesProgressTest, FacesStepRecords) {
  std::vector<IndexProgress> seen;
  IndexJob job;
  job.progress = [&](IndexProgress p) { seen.push_back(std::move(p)); };
  // With no step passed, the default kFaces applies and yields "faces" in the JSON.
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
