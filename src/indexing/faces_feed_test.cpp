/*
 * Checks the parts of the feed on drawn pictures and hand-made tracks, without decoding a video.
 * Frames are offered straight to a FrameSelector, and a fake sink counts the scored frames and
 * records the times of those processed or held as repeats. A slot's candidate reaches the sink
 * only when a frame of another slot arrives or flush_slot is called, so the tests do one of these
 * before they look for it. The sorting of tracks and the run without ffmpeg use a stub sink.
 */
#include "indexing/faces_feed.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "tests/support/fake_face_services.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_pictures.h"
#include "video/ffmpeg.h"

namespace lumetra::video {
namespace {

using test::checker_picture;
using test::flat_picture;

TEST(MeasureFrameTest, BrightnessSharpnessAndSignature) {
  const FrameMeasures flat = measure_frame(flat_picture(160, 120, 100));
  EXPECT_FLOAT_EQ(flat.brightness, 100.0f);
  EXPECT_FLOAT_EQ(flat.sharpness, 0.0f);
  ASSERT_EQ(flat.signature.size(), 1024u);
  for (float cell : flat.signature) EXPECT_FLOAT_EQ(cell, 100.0f);

  // 1280 wide: 4 × 4 blocks, so the one-pixel checkerboard averages out to a flat grid.
  const FrameMeasures big = measure_frame(checker_picture(1280, 720, 120, 60));
  EXPECT_FLOAT_EQ(big.brightness, 120.0f);
  EXPECT_FLOAT_EQ(big.sharpness, 0.0f);
  // At full resolution the same pattern is as sharp as a picture gets.
  EXPECT_GT(measure_frame(checker_picture(160, 120, 120, 60)).sharpness, 1000.0f);

  // Half bright, half dark: the signature keeps the halves apart whatever the frame's size.
  for (uint32_t w : {64u, 700u}) {
    // At 64 wide a grid cell is one pixel; at 700 it is 2 × 2, giving 350 columns. In both the
    // middle falls on signature column 16, so indexes 0 and 31, the ends of the top row, lie in
    // different halves.
    const FrameMeasures split = measure_frame(checker_picture(w, 40, 50, 0, true));
    EXPECT_FLOAT_EQ(split.signature[0], 150.0f) << w;
    EXPECT_FLOAT_EQ(split.signature[31], 50.0f) << w;
  }
}

TEST(FrameSelectorTest, DarkAndBlurredFramesNeverReachTheTracker) {
  test::FakeTracking tracking;
  test::FakeVideoSink sink(tracking);
  FrameSelector selector(sink, 2000);
  // This frame fails on brightness, a mean of 5 against the 10 required; the next is bright enough
  // but flat, so its sharpness is 0.
  EXPECT_EQ(selector.offer(checker_picture(160, 120, 5, 5), 0), SelectorAnswer::kContinue);
  EXPECT_EQ(selector.offer(flat_picture(160, 120, 128), 500), SelectorAnswer::kContinue);
  EXPECT_EQ(selector.flush_slot(), SelectorAnswer::kContinue);
  EXPECT_EQ(sink.scored, 0u);
  EXPECT_TRUE(sink.processed.empty());
}

TEST(FrameSelectorTest, FramesWithoutAFaceAreNoCandidates) {
  test::FakeTracking tracking;
  // Negative zero is not above 0, so it is refused like plain 0. The one scored frame shows that
  // the picture passed the measures and failed on its score alone.
  tracking.score = [](const imaging::Image&, uint32_t) { return -0.0f; };
  test::FakeVideoSink sink(tracking);
  FrameSelector selector(sink, 2000);
  selector.offer(checker_picture(160, 120, 120, 60), 0);
  EXPECT_EQ(selector.flush_slot(), SelectorAnswer::kContinue);
  EXPECT_EQ(sink.scored, 1u);
  EXPECT_TRUE(sink.processed.empty());
}

TEST(FrameSelectorTest, TheBestCandidateOfASlotIsProcessedWhenTheSlotEnds) {
  struct Case {
    float first;
    float second;
    bool second_sharper;
    uint32_t processed;
  };
  // The margin is 0.05 around 0.80: 0.83 and 0.76 lie inside it and win only when sharper, 0.86
  // wins although blurrier, and 0.74 loses although sharper. The last field is the time of the
  // frame expected to win.
  const Case cases[] = {
      {0.80f, 0.83f, false, 0},  {0.80f, 0.83f, true, 500}, {0.80f, 0.86f, false, 500},
      {0.80f, 0.76f, true, 500}, {0.80f, 0.74f, true, 0},
  };
  for (const Case& c : cases) {
    test::FakeTracking tracking;
    tracking.score = [&c](const imaging::Image&, uint32_t call) {
      return call == 1 ? c.first : c.second;
    };
    test::FakeVideoSink sink(tracking);
    FrameSelector selector(sink, 2000);
    const imaging::Image sharp = checker_picture(160, 120, 120, 80);
    const imaging::Image soft = checker_picture(160, 120, 120, 10);
    selector.offer(c.second_sharper ? soft : sharp, 0);
    selector.offer(c.second_sharper ? sharp : soft, 500);
    EXPECT_TRUE(sink.processed.empty());
    // The first frame of the next slot ends this one.
    selector.offer(flat_picture(160, 120, 0), 2000);
    // The black frame is itself refused, but offer flushes the old slot before it measures the new
    // frame.
    EXPECT_EQ(sink.processed, std::vector<uint32_t>{c.processed})
        << c.first << " then " << c.second << (c.second_sharper ? " sharper" : "");
  }
}

TEST(FrameSelectorTest, ARepeatedSceneOnlyExtendsTheTracks) {
  test::FakeTracking tracking;
  test::FakeVideoSink sink(tracking);
  FrameSelector selector(sink, 2000);
  const imaging::Image scene = checker_picture(160, 120, 120, 60);
  // The times fall in slots 0, 1 and 2. The frame at 0 is processed; the next two are compared
  // with it and only hold the tracks.
  for (uint32_t t : {0u, 2000u, 4100u}) selector.offer(scene, t);
  selector.offer(checker_picture(160, 120, 60, 40, true), 6000);
  EXPECT_EQ(selector.flush_slot(), SelectorAnswer::kContinue);
  EXPECT_EQ(sink.processed, (std::vector<uint32_t>{0, 6000}));
  EXPECT_EQ(sink.repeated, (std::vector<uint32_t>{2000, 4100}));
}

TEST(FrameSelectorTest, AStopFromTheTrackerEndsTheFeed) {
  test::FakeTracking tracking;
  tracking.may_continue = [](uint32_t t) { return t < 1000; };
  test::FakeVideoSink sink(tracking);
  const imaging::Image scene = checker_picture(160, 120, 120, 60);
  {
    // Through a repeat: the hold checkpoint says stop.
    FrameSelector selector(sink, 1000);
    EXPECT_EQ(selector.offer(scene, 0), SelectorAnswer::kContinue);
    EXPECT_EQ(selector.offer(scene, 1000), SelectorAnswer::kContinue);
    // This offer flushes the frame at 1000, a repeat of the one at 0. may_continue refuses 1000,
    // so the stop comes from hold_checkpoint and the frame at 2000 is never measured.
    EXPECT_EQ(selector.offer(scene, 2000), SelectorAnswer::kStop);
    EXPECT_EQ(sink.repeated, std::vector<uint32_t>{1000});
  }
  {
    // Through a processed frame, at the end of the stream.
    FrameSelector selector(sink, 1000);
    // A new selector has no last signature, so the same scene is processed here and not held. The
    // sink is shared, which is why 0 is still in its list.
    EXPECT_EQ(selector.offer(scene, 1500), SelectorAnswer::kContinue);
    EXPECT_EQ(selector.flush_slot(), SelectorAnswer::kStop);
    EXPECT_EQ(sink.processed, (std::vector<uint32_t>{0, 1500}));
  }
}

TEST(VideoFacesFeedTest, LongVideosWidenTheInterval) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    double base, duration, cap, interval;
  };
  // The interval widens once a video is longer than base × cap: with 4 × 450 = 1800 s, 7200 / 450
  // = 16 replaces 4. At 60 / 1800 the base of 1 stays, and a NaN duration leaves the base too.
  const Case cases[] = {
      {4.0, 7200, 450, 16.0},   // two hours at "faster"
      {4.0, 10800, 450, 24.0},  // three hours at "faster"
      {2.0, 7200, 900, 8.0},   {1.0, 60, 1800, 1.0}, {2.0, nan, 900, 2.0},
  };
  for (const Case& c : cases) {
    EXPECT_DOUBLE_EQ(face_interval(c.base, c.duration, c.cap), c.interval) << c.duration;
  }
}

class StubSink : public faces::VideoFaceSink {
 public:
  void reset(double) override {}
  float score_frame(const imaging::Image&) override { return 1; }
  bool process_frame(const imaging::Image&, uint32_t) override { return true; }
  bool hold_checkpoint(uint32_t) override { return true; }
  std::vector<faces::FaceTrack> take_tracks() override { return std::exchange(tracks, {}); }
  bool frame_failed() const override { return false; }
  std::vector<faces::FaceTrack> tracks;
};

TEST(VideoFacesFeedTest, FinishedTracksAreSortedStablyAndCopiedIntoRecords) {
  StubSink sink;
  auto track = [](uint32_t start, uint32_t end, float marker) {
    faces::TrackFace face;
    face.time_ms = start;
    face.embedding = {marker};
    face.crop_jpeg = "jpeg";
    return faces::FaceTrack{start, end, {face}};
  };
  // Markers 2 and 4 tie on start and end, so they keep their given order; 3 comes before 1 because
  // it ends at 7, not 9. The marker sits in the embedding, which the records copy.
  sink.tracks = {track(5, 9, 1), track(0, 3, 2), track(5, 7, 3), track(0, 3, 4)};
  const std::vector<faces::FaceTrack> sorted = finish_tracks(sink);
  EXPECT_TRUE(sink.tracks.empty());
  const std::vector<faces::VideoTrackRecord> records = tracks_to_records(sorted);
  ASSERT_EQ(records.size(), 4u);
  std::vector<float> markers;
  for (const auto& r : records) markers.push_back(r.faces.at(0).embedding.at(0));
  EXPECT_EQ(markers, (std::vector<float>{2, 4, 3, 1}));
  EXPECT_EQ(records[2].start_ms, 5u);
  EXPECT_EQ(records[2].end_ms, 7u);
}

TEST(VideoFacesFeedTest, WithoutFfmpegNothingStarts) {
  test::TempDir tmp;
  auto index = index::SearchIndex::open(tmp.path(), settings::Settings{});
  ASSERT_TRUE(index);
  // With no directories given, ffmpeg is not found. The video does not exist either, but the
  // ffmpeg check comes before the probe, so the error is kNoFfmpeg.
  locate_ffmpeg({});
  StubSink sink;
  VideoResult<VideoFacesRun> run =
      track_faces_in_video(tmp.path() / "missing.mp4", VideoFacesParams{}, **index, sink);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().kind(), VideoError::Kind::kNoFfmpeg);
}

}  // namespace
}  // namespace lumetra::video
