// The video face tracker: FaceTracks fed analysed faces directly (matching, closing, keeping), and
// the real tracker on the stand-in face models (red squares on 32-pixel cells are faces).
#include "indexing/video_face_sink.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/face_models.h"
#include "tests/support/temp_dir.h"

namespace lumetra::faces {
namespace {

// A face of unit embedding (cos a, sin a) with a box of side 0.1 at (x, y).
AnalyzedFace face(float angle, float x = 0.1f, float y = 0.1f, float quality = 0.5f) {
  // Both embedding components come from one angle, so the cosine similarity of two such faces is
  // the cosine of the difference of their angles.
  return {{std::cos(angle), std::sin(angle)}, x, y, 0.1f, 0.1f, 0.9f, quality};
}
// The angle whose cosine is `similarity` with the face of angle 0.
float alike(float similarity) { return std::acos(similarity); }

// Times alone, so that a test can compare all tracks in one expectation, in the order in which
// take() returns them.
std::vector<std::pair<uint32_t, uint32_t>> spans(const std::vector<FaceTrack>& tracks) {
  std::vector<std::pair<uint32_t, uint32_t>> out;
  for (const FaceTrack& t : tracks) out.emplace_back(t.start_ms, t.end_ms);
  return out;
}

TEST(FaceTracksTest, TheGapClosesTracksAndStartsNewOnes) {
  FaceTracks tracks(5000, kTrackMatchThreshold);
  // Each frame is 2000 ms after the last, well within the gap of 5000, so the three equal faces
  // share one track.
  for (uint32_t t : {0u, 2000u, 4000u}) tracks.add({face(0)}, {}, t);
  EXPECT_EQ(tracks.open_count(), 1u);
  // 10000 - 4000 = 6000 ms is over the gap. The first track is closed before the face is matched,
  // so even an identical embedding starts a new one.
  tracks.add({face(0)}, {}, 10000);
  EXPECT_EQ(tracks.open_count(), 1u);  // the first one was closed by this frame
  // take() hands over the closed track and also the one still open.
  const std::vector<FaceTrack> done = tracks.take();
  EXPECT_EQ(spans(done), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 4000}, {10000, 10000}}));
  EXPECT_EQ(done[0].faces.size(), 3u);

  // Exactly the gap keeps a track open; one millisecond more closes it.
  for (uint32_t later : {5000u, 5001u}) {
    SCOPED_TRACE(later);
    FaceTracks gap(5000, kTrackMatchThreshold);
    gap.add({face(0)}, {}, 0);
    gap.add({face(0)}, {}, later);
    EXPECT_EQ(gap.take().size(), later == 5000 ? 1u : 2u);
  }
}

TEST(FaceTracksTest, FacesJoinByLikenessAndPlace) {
  struct Case {
    float similarity;
    float x;  // the new face's box; the track's is at 0.1
    bool joins;
  };
  // The boxes are equally large, so the distance between centres is the difference in x: 0.25 -
  // 0.1 = 0.15 is within 2 × 0.1, while 0.35 - 0.1 = 0.25 is not. The third row is 0.75 away and
  // joins by likeness alone.
  const Case cases[] = {
      {0.6f, 0.25f, true},   // centres 0.15 apart, within twice the width
      {0.6f, 0.35f, false},  // 0.25 apart
      {0.7f, 0.85f, true},   // sure enough anywhere
      {0.5f, 0.1f, false},   // below the threshold even in place
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.similarity);
    SCOPED_TRACE(c.x);
    FaceTracks tracks(5000, kTrackMatchThreshold);
    tracks.add({face(0)}, {}, 0);
    // The frame comes 1000 ms later, inside the gap, so only likeness and place can decide whether
    // the face joins.
    tracks.add({face(alike(c.similarity), c.x)}, {}, 1000);
    EXPECT_EQ(tracks.take().size(), c.joins ? 1u : 2u);
  }
}

TEST(FaceTracksTest, OfTwoFacesTheMoreAlikeOrTheFirstFoundJoins) {
  struct Case {
    float first, second;
    size_t joining;  // which face joins the track
  };
  // The last row is a tie, which goes to the face that comes first in the frame.
  const Case cases[] = {{0.8f, 0.9f, 1}, {0.9f, 0.8f, 0}, {0.9f, 0.9f, 0}};
  for (const Case& c : cases) {
    FaceTracks tracks(5000, kTrackMatchThreshold);
    tracks.add({face(0)}, {}, 0);
    // The two faces lie on opposite sides of the track's angle, so they are not alike each other.
    tracks.add({face(alike(c.first), 0.1f, 0.1f, 0.1f), face(-alike(c.second), 0.1f, 0.1f, 0.2f)},
               {}, 1000);
    const std::vector<FaceTrack> done = tracks.take();
    ASSERT_EQ(done.size(), 2u);
    ASSERT_EQ(done[0].faces.size(), 2u);
    // The qualities 0.1 and 0.2 serve as labels here: they tell which of the two faces joined the
    // track.
    EXPECT_FLOAT_EQ(done[0].faces[1].quality, c.joining == 0 ? 0.1f : 0.2f);
    // A track takes one face from a frame, so the face that lost starts its own track at that
    // frame's time.
    EXPECT_EQ(done[1].start_ms, 1000u);
  }
}

TEST(FaceTracksTest, ATrackKeepsItsFourBestFaces) {
  FaceTracks tracks(5000, kTrackMatchThreshold);
  // The two faces of 0.5 compete for the fourth and last place, and the two of 0.9 show the order
  // among equals.
  const float qualities[] = {0.5f, 0.9f, 0.5f, 0.7f, 0.9f, 0.1f};
  for (uint32_t i = 0; i < 6; ++i) tracks.add({face(0, 0.1f, 0.1f, qualities[i])}, {}, i * 1000);
  const std::vector<FaceTrack> done = tracks.take();
  ASSERT_EQ(done.size(), 1u);
  std::vector<std::pair<float, uint32_t>> kept;
  for (const TrackFace& f : done[0].faces) kept.emplace_back(f.quality, f.time_ms);
  // Best quality first, and the earlier face first among equals: the 0.5 from 0 ms stays and the
  // 0.5 from 2000 ms goes.
  EXPECT_EQ(kept, (std::vector<std::pair<float, uint32_t>>{
                      {0.9f, 1000}, {0.9f, 4000}, {0.7f, 3000}, {0.5f, 0}}));
  // The face at 5000 ms is too poor to be kept but was still seen, so it moves the end of the
  // track.
  EXPECT_EQ(spans(done), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 5000}}));
}

TEST(FaceTracksTest, ARepeatedFrameExtendsOnlyTheTracksSeenInTheLastOne) {
  FaceTracks tracks(5000, kTrackMatchThreshold);
  tracks.repeat(500);  // nothing analysed yet: nothing changes
  EXPECT_FALSE(tracks.last_frame_ms());
  tracks.add({face(0)}, {}, 1000);
  tracks.add({face(2.0f, 0.8f)}, {}, 2000);  // another person; the first is not seen
  tracks.repeat(2500);
  // A repeated frame counts as the last frame, although nothing was analysed for it.
  EXPECT_EQ(tracks.last_frame_ms(), 2500u);
  EXPECT_EQ(spans(tracks.take()),
            (std::vector<std::pair<uint32_t, uint32_t>>{{1000, 1000}, {2000, 2500}}));
}

TEST(FaceTracksTest, TheGapFollowsTheIntervalSaturating) {
  // The rows fit 2.5 times the interval in seconds: 2.0 gives 5000 ms and 0.0004 gives 1 ms. A
  // negative interval or NaN gives 0, and 1e10 would need 2.5e13 ms, so it stops at the largest
  // uint32_t.
  const std::pair<double, uint32_t> cases[] = {
      {2.0, 5000}, {4.0, 10000},      {0.0004, 1},
      {-1.0, 0},   {std::nan(""), 0}, {1e10, std::numeric_limits<uint32_t>::max()},
  };
  for (const auto& [interval, gap] : cases) EXPECT_EQ(track_gap_ms(interval), gap) << interval;
}

imaging::Image black() {
  return {128, 128, imaging::PixelFormat::kRgb, std::vector<uint8_t>(128 * 128 * 3, 0)};
}

// A 128 × 128 black picture with a red 32-pixel cell at (32 × cell, 32).
imaging::Image frame_with_face(uint32_t cell = 1) {
  imaging::Image picture = black();
  for (uint32_t y = 32; y < 64; ++y) {
    for (uint32_t x = 32 * cell; x < 32 * cell + 32; ++x) {
      // Three bytes make a pixel, and the first is red: cell 1 starts at (32 × 128 + 32) × 3 =
      // 12384. `cell` must be 0 to 3, since a larger one would run on into the next row of pixels.
      picture.pixels[(size_t{y} * 128 + x) * 3] = 255;
    }
  }
  return picture;
}

// Gives each test an open library with the face tier on and a job that points at it. A tracker
// keeps a pointer to job_ and a callback into the fixture, so it must not outlive the test body.
class VideoFaceTrackerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto index = index::SearchIndex::open(tmp_.path() / "lib", settings::Settings{});
    ASSERT_TRUE(index);
    job_.index = std::shared_ptr<index::SearchIndex>(std::move(*index));
    ASSERT_TRUE(job_.index->set_active_face_tier(true));
    job_.data_root = tmp_.path() / "data";
  }

  std::unique_ptr<VideoFaceTracker> tracker(const std::string& detector = "face_detector.onnx",
                                            const std::string& recognizer = "face_recognizer.onnx",
                                            bool install = true) {
    if (install) test::install_stand_in_face_models(job_.data_root, detector, recognizer);
    VideoSinkSetup setup;
    setup.gap_ms = 5000;
    setup.runtime = std::make_shared<FaceRuntime>();
    setup.job = &job_;
    // No other thread is there to lift the user's hold, so the callback lifts it as soon as the
    // tracker reports the pause.
    setup.pause = [this](bool paused) {
      pauses_.push_back(paused);
      if (paused) job_.index->jobs().set_user_hold(false);
    };
    auto made = std::make_unique<VideoFaceTracker>(std::move(setup));
    made->reset(2.0);
    return made;
  }

  // Declared first and so destroyed last, after job_ has let go of the library inside this
  // directory.
  test::TempDir tmp_;
  index::IndexJob job_;
  std::vector<bool> pauses_;
};

TEST_F(VideoFaceTrackerTest, FollowsAFaceAndKeepsItsCropsAsJpeg) {
  auto sink = tracker();
  EXPECT_EQ(sink->tracks().gap_ms(), 5000u);
  ASSERT_TRUE(sink->process_frame(frame_with_face(1), 0));
  // The same face a cell further on; a repeat extends it.
  ASSERT_TRUE(sink->process_frame(frame_with_face(2), 2000));
  ASSERT_TRUE(sink->hold_checkpoint(2500));
  EXPECT_FALSE(sink->frame_failed());
  const std::vector<FaceTrack> tracks = sink->take_tracks();
  ASSERT_EQ(tracks.size(), 1u);
  EXPECT_EQ(spans(tracks), (std::vector<std::pair<uint32_t, uint32_t>>{{0, 2500}}));
  ASSERT_EQ(tracks[0].faces.size(), 2u);
  for (const TrackFace& f : tracks[0].faces) {
    EXPECT_FALSE(f.crop);
    ASSERT_TRUE(f.crop_jpeg);
    // FF D8 are the two bytes that start every JPEG stream.
    EXPECT_EQ(f.crop_jpeg->substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(f.embedding.size(), 128u);
  }
}

TEST_F(VideoFaceTrackerTest, FrameScoresTellFacesNoneAndFailures) {
  struct Case {
    const char* what;
    std::string detector;
    bool install;
    imaging::Image picture;
    float score;
    bool negative_zero;
  };
  // Negative zero means that the frame was analysed and holds no face, plain zero that no analysis
  // was possible. A failed detection scores like a face.
  const Case cases[] = {
      {"a face", "face_detector.onnx", true, frame_with_face(), 1.0f, false},
      {"none", "face_detector.onnx", true, black(), 0.0f, true},
      {"detection fails", "face_detector_no_kps32.onnx", true, frame_with_face(), 1.0f, false},
      {"no models", "", false, frame_with_face(), 0.0f, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Models left by the row before would otherwise be found by the row that installs none. The
    // library lies in "lib", outside this directory.
    std::filesystem::remove_all(job_.data_root);
    auto sink = tracker(c.detector, "face_recognizer.onnx", c.install);
    const float score = sink->score_frame(c.picture);
    EXPECT_EQ(score, c.score);
    // -0.0f == 0.0f is true, so the comparison above cannot tell the two zeros apart; only the
    // sign bit can.
    EXPECT_EQ(std::signbit(score), c.negative_zero);
  }
}

TEST_F(VideoFaceTrackerTest, AFailedFrameChangesNoTrackAndIsRecorded) {
  auto sink = tracker("face_detector.onnx", "face_recognizer_nan.onnx");
  // A failed frame still returns true, so the video goes on; the failure shows only in
  // frame_failed().
  ASSERT_TRUE(sink->process_frame(frame_with_face(), 1000));
  EXPECT_TRUE(sink->frame_failed());
  EXPECT_FALSE(sink->tracks().last_frame_ms());
  EXPECT_TRUE(sink->take_tracks().empty());
  sink->reset(2.0);
  EXPECT_FALSE(sink->frame_failed());

  std::filesystem::remove_all(job_.data_root);
  auto unloadable = tracker("", "", false);
  // Without models the frame is refused with false, which is not recorded as a failed frame.
  EXPECT_FALSE(unloadable->process_frame(frame_with_face(), 0));
  EXPECT_FALSE(unloadable->frame_failed());
}

TEST_F(VideoFaceTrackerTest, TheCheckpointPausesAndStops) {
  auto sink = tracker();
  job_.index->jobs().set_user_hold(true);
  EXPECT_TRUE(sink->process_frame(frame_with_face(), 0));
  // One pause and one resume: the hold is lifted inside the first callback, and the frame is then
  // processed as usual.
  EXPECT_EQ(pauses_, (std::vector<bool>{true, false}));

  ASSERT_TRUE(job_.index->set_active_face_tier(false));
  EXPECT_FALSE(sink->hold_checkpoint(500));
  // The tier is on again, so the next refusal can come only from the cancelled jobs.
  ASSERT_TRUE(job_.index->set_active_face_tier(true));
  job_.index->jobs().cancel_jobs(false);
  EXPECT_FALSE(sink->process_frame(frame_with_face(), 1000));
  EXPECT_EQ(sink->tracks().last_frame_ms(), 0u);  // neither moved the tracks on
  EXPECT_EQ(sink->take_tracks().size(), 1u);
}

}  // namespace
}  // namespace lumetra::faces
