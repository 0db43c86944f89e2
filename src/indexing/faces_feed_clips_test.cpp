// The video faces feed on clips made by the distribution's ffmpeg, with a fake tracker.
#include <gtest/gtest.h>

#include <algorithm>

#include "indexing/faces_feed.h"
#include "tests/support/fake_face_services.h"
#include "tests/support/temp_dir.h"
#include "tests/support/video_clips.h"
#include "video/ffmpeg.h"

namespace lumetra::video {
namespace {

namespace fs = std::filesystem;

class FacesFeedClipsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto index = index::SearchIndex::open(tmp_.path() / "data", settings::Settings{});
    ASSERT_TRUE(index);
    index_ = std::move(*index);
    // The feed asks ffmpeg_path() for the program, so it has to be located before any test body
    // runs.
    locate_ffmpeg(ffmpeg_dirs(tmp_.path() / "data"));
    ASSERT_TRUE(ffmpeg_ready());
  }

  fs::path clip(const std::string& name) const { return tmp_.path() / name; }

  VideoResult<VideoFacesRun> track(const fs::path& video, double base_interval) {
    // This cap makes base × cap 1800 s whatever the base, so short clips keep their base interval:
    // 6 s at base 2 gives max(2, 6 / 900) = 2.
    const VideoFacesParams params{base_interval, 1800 / base_interval, 2, 0};
    return track_faces_in_video(video, params, *index_, sink_);
  }

  // The order of the members matters: index_ is destroyed before the directory it was opened in,
  // and sink_ is built from tracking_, which must exist first.
  test::TempDir tmp_;
  std::unique_ptr<index::SearchIndex> index_;
  test::FakeTracking tracking_;
  test::FakeVideoSink sink_{tracking_};
};

// Keyframes come 1 s apart, within the gap limit of 0.75 × 2 = 1.5 s, so the first pass is the
// only one and the sink is reset once.
TEST_F(FacesFeedClipsTest, KeyframesAreEnoughWhenTheyAreCloseTogether) {
  ASSERT_TRUE(test::make_test_pattern(clip("a.mp4"), 6, 10, 10));
  VideoResult<VideoFacesRun> run = track(clip("a.mp4"), 2.0);
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_TRUE(run->keyframes_pass);
  EXPECT_FALSE(run->stopped);
  EXPECT_DOUBLE_EQ(run->interval, 2.0);
  EXPECT_NEAR(run->duration_ms, 6000, 100);
  EXPECT_EQ(sink_.resets, std::vector<double>{2.0});
  // At most one frame of each 2-second slot reaches the tracker, processed or as a repeat.
  std::vector<uint32_t> handed = sink_.processed;
  handed.insert(handed.end(), sink_.repeated.begin(), sink_.repeated.end());
  ASSERT_FALSE(sink_.processed.empty());
  std::vector<uint32_t> slots;
  // Dividing by 2000 gives the selector's slot number, and after sorting two frames of one slot
  // would be neighbours. Six seconds hold slots 0 to 2, hence at most three frames.
  for (uint32_t t : handed) slots.push_back(t / 2000);
  std::sort(slots.begin(), slots.end());
  EXPECT_EQ(std::adjacent_find(slots.begin(), slots.end()), slots.end());
  EXPECT_LE(handed.size(), 3u);
}

TEST_F(FacesFeedClipsTest, SparseKeyframesFallBackToEveryFrame) {
  // Keyframes 10 s apart against a gap limit of 3 s at interval 4.
  ASSERT_TRUE(test::make_test_pattern(clip("sparse.mp4"), 12, 10, 100));
  VideoResult<VideoFacesRun> run = track(clip("sparse.mp4"), 4.0);
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_FALSE(run->keyframes_pass);
  EXPECT_EQ(sink_.resets, (std::vector<double>{4.0, 4.0}));
  EXPECT_FALSE(sink_.processed.empty());
}

// The mean of a black frame stays under kMinBrightness, and the selector drops it before asking
// for a face score, so even the scored count is 0.
TEST_F(FacesFeedClipsTest, ADarkVideoGivesTheTrackerNothing) {
  ASSERT_TRUE(test::make_clip(
      clip("dark.mp4"), {"-f", "lavfi", "-i", "color=c=black:size=160x120:rate=10:d=4", "-c:v",
                         "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}));
  VideoResult<VideoFacesRun> run = track(clip("dark.mp4"), 1.0);
  ASSERT_TRUE(run) << run.error().text();
  EXPECT_EQ(sink_.scored, 0u);
  EXPECT_TRUE(sink_.processed.empty());
  EXPECT_TRUE(sink_.repeated.empty());
}

TEST_F(FacesFeedClipsTest, TheTrackerStoppingOrACancelEndsTheVideo) {
  ASSERT_TRUE(test::make_test_pattern(clip("a.mp4"), 6, 10, 10));
  tracking_.may_continue = [](uint32_t) { return false; };
  // A stop from the tracker is a successful run with stopped set, not an error. The first
  // processed frame is already refused, so no second one follows.
  VideoResult<VideoFacesRun> stopped = track(clip("a.mp4"), 1.0);
  ASSERT_TRUE(stopped) << stopped.error().text();
  EXPECT_TRUE(stopped->stopped);
  EXPECT_EQ(sink_.processed.size(), 1u);

  // The cancel flag is seen by the sampler while it reads frames: the child is killed.
  tracking_.may_continue = nullptr;
  // The score is above 0, so the selector itself would go on; the flag raised in this call ends
  // the run, and that comes back as an error.
  tracking_.score = [this](const imaging::Image&, uint32_t) {
    index_->jobs().cancel_jobs(false);
    return 1.0f;
  };
  VideoResult<VideoFacesRun> canceled = track(clip("a.mp4"), 1.0);
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error().kind(), VideoError::Kind::kCanceled);
}

}  // namespace
}  // namespace lumetra::video
