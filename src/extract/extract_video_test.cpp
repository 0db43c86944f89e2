/*
 * Runs video extraction end to end, with the system's ffmpeg, on small clips generated for each
 * test. The fixture locates ffmpeg before a test and clears the location after it, and the tests
 * compare frame times, sizes and failure reasons with values worked out from how each clip was
 * made.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "embed/image_prep.h"
#include "extract/extract.h"
#include "extract/extract_fixture.h"
#include "extract/thumbnail.h"
#include "tests/support/file_lease.h"
#include "tests/support/video_clips.h"
#include "video/ffmpeg.h"

namespace lumetra::index {
namespace {

using namespace test_support;

class ExtractVideoTest : public ExtractTest {
 protected:
  // The base class creates the thumbnails folder, so it goes first. A failed assertion here makes
  // GoogleTest skip the test body.
  void SetUp() override {
    ExtractTest::SetUp();
    // A loaded machine may be slow to answer "-version".
    video::locate_ffmpeg({fs::path(test::kSystemFfmpeg).parent_path()}, std::chrono::seconds(60));
    ASSERT_TRUE(video::ffmpeg_ready());
  }
  // The location outlives the fixture object, so it is cleared to keep it from reaching later
  // tests in the same process.
  void TearDown() override { video::locate_ffmpeg({}); }

  // Content other than a video gives an empty list, so callers check the size before looping over
  // the times; otherwise a failed extraction would pass unnoticed.
  std::vector<uint32_t> frame_times(const ExtractedFile& file) {
    std::vector<uint32_t> times;
    if (const auto* v = file.content.get_if<Content::Video>()) {
      for (const VideoFrame& frame : v->frames) times.push_back(frame.time_ms);
    }
    return times;
  }
};

TEST_F(ExtractVideoTest, VideoGivesFramesThumbnailSizeAndDuration) {
  const fs::path clip = dir_.path() / "clip.mp4";
  // Seven seconds at 10 frames a second, with a keyframe every 10 frames.
  ASSERT_TRUE(test::make_test_pattern(clip, 7, 10, 10));
  ExtractedFile file = extract(clip, FileKind::kVideo);
  const auto* v = file.content.get_if<Content::Video>();
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->width, 160u);
  EXPECT_EQ(v->height, 120u);
  EXPECT_EQ(v->duration_ms, 7000u);
  // Interval 3 s over keyframes every second: frames at 0, 3 and 6 s.
  EXPECT_EQ(frame_times(file), (std::vector<uint32_t>{0, 3000, 6000}));
  // Frames come prepared for the encoder, in the shape of the video's 4:3 pictures.
  const embed::image_prep::Size grid = embed::image_prep::target_size(768, 576, 140);
  const embed::image_prep::Patches first = embed::image_prep::to_patches(v->frames[0].prepared);
  // Positions are stored as column and row pairs, row by row. In a grid of 12 by 9 patches, last
  // would be 107, and entries 214 and 215 would hold 11 and 8.
  const size_t last = size_t{grid.width / 16} * (grid.height / 16) - 1;
  ASSERT_GT(first.position_ids.size(), last * 2 + 1);
  EXPECT_EQ(first.position_ids[last * 2], grid.width / 16 - 1);
  EXPECT_EQ(first.position_ids[last * 2 + 1], grid.height / 16 - 1);
  EXPECT_EQ(v->thumb, thumb_of(clip).string());
  EXPECT_TRUE(fs::exists(thumb_of(clip)));
}

TEST_F(ExtractVideoTest, SparseKeyframesAreSampledAgainWithEveryFrame) {
  // A minute at one frame a second. Keyframes every 15 s give 4 frames, fewer than the 5 a
  // minute needs, so every frame is decoded and one is kept every 3 s; keyframes every 12 s give
  // 5 frames, which are enough.
  const fs::path sparse = dir_.path() / "sparse.mp4";
  const fs::path enough = dir_.path() / "enough.mp4";
  ASSERT_TRUE(test::make_test_pattern(sparse, 60, 1, 15, "64x48"));
  ASSERT_TRUE(test::make_test_pattern(enough, 60, 1, 12, "64x48"));

  std::vector<uint32_t> again = frame_times(extract(sparse, FileKind::kVideo));
  ASSERT_GT(again.size(), 4u);
  for (uint32_t t : again) EXPECT_EQ(t % 3000, 0u) << t;
  // Keyframe times such as 15000 are multiples of 3000 too, so only a time between keyframes
  // proves that the second pass ran.
  EXPECT_TRUE(std::any_of(again.begin(), again.end(), [](uint32_t t) { return t % 15000 != 0; }));

  std::vector<uint32_t> once = frame_times(extract(enough, FileKind::kVideo));
  ASSERT_FALSE(once.empty());
  // A second pass would bring times such as 3000, which fail here. The number of frames is left
  // open because near-duplicates may be dropped.
  for (uint32_t t : once) EXPECT_EQ(t % 12000, 0u) << t;
}

TEST_F(ExtractVideoTest, VideosThatCannotBeReadOrWereStopped) {
  const fs::path clip = dir_.path() / "clip.mp4";
  ASSERT_TRUE(test::make_test_pattern(clip, 2));
  write(dir_.path() / "text.mp4", "not a video at all");
  ASSERT_TRUE(test::make_clip(dir_.path() / "tone.mkv",
                              {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "pcm_s16le"}));
  ASSERT_TRUE(test::make_clip(dir_.path() / "tone.mp4",
                              {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"}));
  ASSERT_EQ(::mkfifo((dir_.path() / "fifo.mp4").c_str(), 0600), 0);
  fs::copy_file(clip, dir_.path() / "in-use.mp4");
  // The lease lasts until the end of the test, so the copy is still in use when the loop reaches
  // it.
  test::FileLease lease(dir_.path() / "in-use.mp4");
  ASSERT_TRUE(lease.held());

  struct Case {
    const char* name;
    FailReason reason;
  };
  for (const Case& c :
       {Case{"text.mp4", FailReason::kUnreadable},
        Case{"tone.mkv", FailReason::kNoVideo},  // sound only
        Case{"tone.mp4", FailReason::kNoVideo}, Case{"fifo.mp4", FailReason::kUnreadable},
        Case{"removed.mp4", FailReason::kUnreadable}, Case{"in-use.mp4", FailReason::kLocked}}) {
    EXPECT_EQ(reason(extract(dir_.path() / c.name, FileKind::kVideo)), c.reason) << c.name;
  }

  // The clip itself is readable, so the flag alone accounts for the result.
  cancel_ = true;
  EXPECT_NE(extract(clip, FileKind::kVideo).content.get_if<Content::Canceled>(), nullptr);
  cancel_ = false;

  // Comes last because the cases above need ffmpeg. The missing program is reported before the
  // file is even opened.
  video::locate_ffmpeg({});
  EXPECT_EQ(reason(extract(clip, FileKind::kVideo)), FailReason::kNeedsVideoSupport);
}

}  // namespace
}  // namespace lumetra::index
