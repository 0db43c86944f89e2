// Video clips made by the distribution's ffmpeg, probed, sampled and decoded by it. Every ffmpeg
// start costs a fifth of a second, so these run with the slow tests.
#include <gtest/gtest.h>

#include <numeric>

#include "base/file_util.h"
#include "imaging/decode.h"
#include "tests/support/child_processes.h"
#include "tests/support/recording_frame_receiver.h"
#include "tests/support/temp_dir.h"
#include "tests/support/video_clips.h"
#include "video/ffmpeg.h"
#include "video/sampling.h"

namespace lumetra::video {
namespace {

namespace fs = std::filesystem;
using test::kSystemFfmpeg;

// The mean over all channel bytes, from 0 for black to 255 for white. The start value 0.0 makes
// the sum a double; with 0 it would be kept in an int. An empty picture would divide 0 by 0, so
// callers pass decoded ones.
double mean_sample(const imaging::Image& image) {
  return std::accumulate(image.pixels.begin(), image.pixels.end(), 0.0) /
         static_cast<double>(image.pixels.size());
}

// A BMP file's picture, as the frame readers decode it.
Result<imaging::Image> decode_frame(const std::string& bytes) {
  // Goes through the general decoder of the imaging part and not straight to decode_bmp, so the
  // test also covers how that decoder handles BMP bytes.
  auto decoded =
      imaging::decode_bytes({reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()});
  if (!decoded) return fail(std::move(decoded).error());
  return std::move(decoded->image);
}

class ClipsTest : public ::testing::Test {
 protected:
  // Runs after each test, also after a failed ASSERT, and requires that no child process is left,
  // whether sampling completed, was stopped by its receiver or gave up.
  void TearDown() override { EXPECT_TRUE(test::child_pids().empty()); }

  test::TempDir tmp_;
  // Stays false in these tests: a sampling run ends by itself or through its receiver, not by
  // cancelling.
  std::atomic<bool> cancel_{false};
};

TEST_F(ClipsTest, DecodesEveryBmpLayoutFfmpegWrites) {
  // A uniform colour, so every layout must give it back (up to the precision of 16-bit pixels).
  struct Case {
    const char* pix_fmt;
    // How far a channel may be off. 5-bit channels move in steps of about 8 (255 / 31) and 4-bit
    // ones in steps of 17 (255 / 15), so 11 and 19 allow one step and a little rounding.
    int tolerance;
  };
  for (const Case& c : {Case{"bgr24", 2}, Case{"bgra", 2}, Case{"rgb565", 11}, Case{"rgb555", 11},
                        Case{"rgb444", 19}}) {
    const fs::path file = tmp_.path() / (std::string(c.pix_fmt) + ".bmp");
    // A width of 5 makes row padding matter: 15 bytes are padded to 16 at 24 bits, and 10 to 12 at
    // 16 bits. A decoder that ignored the padding would shift the later rows.
    ASSERT_TRUE(test::make_clip(file, {"-f", "lavfi", "-i", "color=c=0x3366CC:size=8x4,scale=5:3",
                                       "-frames:v", "1", "-pix_fmt", c.pix_fmt}))
        << c.pix_fmt;
    auto bytes = read_file(file);
    ASSERT_TRUE(bytes);
    auto image = decode_frame(*bytes);
    ASSERT_TRUE(image) << c.pix_fmt << ": " << image.error().message();
    ASSERT_EQ(image->width, 5u);
    ASSERT_EQ(image->height, 3u);
    // The three channel values lie far apart, so swapped red and blue would exceed even the widest
    // tolerance.
    for (size_t i = 0; i < image->pixels.size(); i += 3) {
      EXPECT_NEAR(image->pixels[i], 0x33, c.tolerance) << c.pix_fmt;
      EXPECT_NEAR(image->pixels[i + 1], 0x66, c.tolerance) << c.pix_fmt;
      EXPECT_NEAR(image->pixels[i + 2], 0xCC, c.tolerance) << c.pix_fmt;
    }
  }
  // Grey pictures come with a palette of greys.
  const fs::path grey = tmp_.path() / "gray.bmp";
  ASSERT_TRUE(test::make_clip(grey, {"-f", "lavfi", "-i", "color=c=0x808080:size=4x2", "-frames:v",
                                     "1", "-pix_fmt", "gray"}));
  auto image = decode_frame(*read_file(grey));
  ASSERT_TRUE(image) << image.error().message();
  EXPECT_NEAR(image->pixels[0], 0x80, 2);
  // A grey has equal channels whatever its exact level, so this comparison needs no tolerance.
  EXPECT_EQ(image->pixels[0], image->pixels[2]);
}

TEST_F(ClipsTest, ProbesClipsMadeByFfmpeg) {
  const fs::path clip = tmp_.path() / "clip.mp4";
  const fs::path rotated = tmp_.path() / "rotated.mp4";
  const fs::path webm = tmp_.path() / "clip.webm";
  const fs::path tone = tmp_.path() / "tone.wav";
  ASSERT_TRUE(test::make_test_pattern(clip, 2, 10, 10, "96x64"));
  // Copies the stream without encoding it again and adds only the rotation. The stored frames
  // remain 96x64, so the 64x96 expected below has to come from the probe applying the rotation.
  ASSERT_TRUE(test::make_clip(rotated,
                              {"-i", clip.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"}));
  ASSERT_TRUE(
      test::make_clip(webm, {"-f", "lavfi", "-i", "testsrc=duration=1:size=64x48:rate=5", "-c:v",
                             "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"}));
  ASSERT_TRUE(test::make_clip(tone, {"-f", "lavfi", "-i", "sine=duration=1"}));

  auto p = probe(test::kSystemFfmpeg, clip);
  ASSERT_TRUE(p) << p.error().text();
  // Compares the whole result at once: codec, length in seconds, width, height and both flags.
  EXPECT_EQ(*p, (VideoProbe{"h264", 2.0, 96, 64, false, false}));

  p = probe(test::kSystemFfmpeg, rotated);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->width, 64u);
  EXPECT_EQ(p->height, 96u);

  p = probe(test::kSystemFfmpeg, webm);
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(p->codec, "vp9");
  EXPECT_EQ(p->width, 64u);
  EXPECT_NEAR(p->duration, 1.0, 0.1);

  // A sound file and a missing file give equal errors, so the message does not tell them apart;
  // is_sound_only does, and must be true for the tone alone.
  for (const fs::path& no_video : {tone, tmp_.path() / "missing.mp4"}) {
    p = probe(test::kSystemFfmpeg, no_video);
    ASSERT_FALSE(p) << no_video;
    EXPECT_EQ(p.error(), VideoError::message("no video stream"));
    EXPECT_EQ(p.error().is_sound_only(), no_video == tone) << no_video;
  }
}

TEST_F(ClipsTest, SamplesOneFramePerIntervalWithItsTime) {
  // One dark second, then two seconds of the test pattern.
  const fs::path clip = tmp_.path() / "dark-start.mp4";
  ASSERT_TRUE(
      test::make_clip(clip, {"-filter_complex",
                             "color=c=black:size=160x120:rate=10:duration=1[a];"
                             "testsrc=size=160x120:rate=10:duration=2[b];[a][b]concat=n=2:v=1[v]",
                             "-map", "[v]", "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt",
                             "yuv420p", "-g", "10"}));
  // At 10 frames a second, "-g 10" puts a keyframe at least once a second. Keyframes alone
  // therefore serve an interval of 1 s, and both passes must give the same three frames.
  for (bool keyframes_only : {false, true}) {
    auto frames = sample_video_frames(kSystemFfmpeg, clip, keyframes_only, false, cancel_, 1.0);
    ASSERT_TRUE(frames) << frames.error().text();
    ASSERT_EQ(frames->size(), 3u) << keyframes_only;
    for (size_t k = 0; k < 3; ++k) {
      const imaging::Image& picture = (*frames)[k].picture;
      // The times are 0, 1000 and 2000 ms, counted from the start of the clip.
      EXPECT_EQ((*frames)[k].time_ms, 1000 * k);
      // Small frames are enlarged too: 160x120 grows by 768 / 160 = 4.8 to 768x576.
      EXPECT_EQ(picture.width, 768u);  // fitted into 768 × 768, aspect kept
      EXPECT_EQ(picture.height, 576u);
      EXPECT_EQ(picture.format, imaging::PixelFormat::kRgb);
    }
    // The first second is black and the pattern starts at 1 s, so the brightness shows that each
    // picture belongs to the time given with it.
    EXPECT_LT(mean_sample((*frames)[0].picture), 20);
    EXPECT_GT(mean_sample((*frames)[1].picture), 60);
  }
}

TEST_F(ClipsTest, FramesOfARotatedAndAVp9Clip) {
  const fs::path clip = tmp_.path() / "clip.mp4";
  const fs::path rotated = tmp_.path() / "rotated.mp4";
  const fs::path webm = tmp_.path() / "clip.webm";
  ASSERT_TRUE(test::make_test_pattern(clip, 2, 10, 10, "96x64"));
  ASSERT_TRUE(test::make_clip(rotated,
                              {"-i", clip.string(), "-c", "copy", "-metadata:s:v:0", "rotate=90"}));
  // A still scene: every sampled frame is the same picture.
  ASSERT_TRUE(
      test::make_clip(webm, {"-f", "lavfi", "-i", "color=c=0x3366CC:size=64x48:rate=5:duration=2",
                             "-c:v", "libvpx-vp9", "-deadline", "realtime", "-cpu-used", "8"}));

  // ffmpeg turns the frames itself: the picture is upright, taller than wide.
  auto frames = sample_video_frames(kSystemFfmpeg, rotated, false, false, cancel_, 1.0);
  ASSERT_TRUE(frames) << frames.error().text();
  // A clip of 2 s at an interval of 1 s gives the frames at 0 and 1 s; the one at 2 s would lie
  // past the end.
  ASSERT_EQ(frames->size(), 2u);
  // Upright, the frame is 64x96. The height now sets the scale, 768 / 96 = 8, which makes the
  // width 512.
  EXPECT_EQ((*frames)[0].picture.width, 512u);
  EXPECT_EQ((*frames)[0].picture.height, 768u);

  // The same sampling on another codec and with an interval that does not fall on the frame times.
  frames = sample_video_frames(kSystemFfmpeg, webm, false, false, cancel_, 0.5);
  ASSERT_TRUE(frames) << frames.error().text();
  ASSERT_EQ(frames->size(), 4u);
  // Frames come every 0.2 s: the first ones at least 0.5 s apart are at 0, 0.6, 1.2 and 1.8 s.
  EXPECT_EQ((*frames)[3].time_ms, 1800u);
  // The scene does not change, so the first and last samples must match closely; a damaged or
  // half-filled late frame would stand out.
  EXPECT_NEAR(mean_sample((*frames)[0].picture), mean_sample((*frames)[3].picture), 1.0);
  EXPECT_EQ((*frames)[0].picture.width, 768u);
}

TEST_F(ClipsTest, FaceFramesOnePerSlotWhileFfmpegRuns) {
  const fs::path clip = tmp_.path() / "clip.mp4";
  ASSERT_TRUE(test::make_test_pattern(clip, 3));
  const FaceFrameJob job{kSystemFfmpeg, clip, 3.0, 3.0, 2, false};

  // Keeps the time and size of each frame it is handed and counts the flushes, so the checks below
  // can see what reached the receiver.
  test::RecordingReceiver all;
  auto outcome = sample_face_frames(job, false, false, cancel_, all, 0);
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(*outcome, FaceSamplingOutcome::kCompleted);
  // One frame for each second of the 3-second clip, in rising order of time.
  EXPECT_EQ(all.times, (std::vector<uint32_t>{0, 1000, 2000}));
  EXPECT_EQ(all.sizes.front(), std::pair(1280u, 960u));
  // A completed run flushes the receiver once; the runs below that end early must not flush it at
  // all.
  EXPECT_EQ(all.flushes, 1);

  // Keyframes a second apart pass a gap limit of 2.25 s.
  test::RecordingReceiver keyframes;
  outcome = sample_face_frames(job, true, true, cancel_, keyframes, 2.25);
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(*outcome, FaceSamplingOutcome::kCompleted);
  EXPECT_EQ(keyframes.times.size(), 3u);

  // This receiver ends the run at its second frame. That counts as an outcome and not as an error,
  // so the result still holds a value, kStopped, and a third frame must not arrive.
  test::RecordingReceiver stopping(2);
  outcome = sample_face_frames(job, false, false, cancel_, stopping, 0);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, FaceSamplingOutcome::kStopped);
  EXPECT_EQ(stopping.times.size(), 2u);
  EXPECT_EQ(stopping.flushes, 0);
}

TEST_F(ClipsTest, SparseKeyframesEndTheKeyframesPass) {
  // A keyframe every 10 seconds, an interval of 4 and a gap limit of 3 seconds.
  const fs::path clip = tmp_.path() / "sparse.mp4";
  // 12 seconds at 5 frames a second with a keyframe every 50 frames, so the keyframes are at 0 and
  // 10 s.
  ASSERT_TRUE(test::make_test_pattern(clip, 12, 5, 50, "64x48"));
  test::RecordingReceiver receiver;
  auto outcome = sample_face_frames({kSystemFfmpeg, clip, 12.0, 4.0, 1, false}, true, true, cancel_,
                                    receiver, 3.0);
  ASSERT_TRUE(outcome) << outcome.error().text();
  // The gap of 10 s exceeds the limit of 3 s, so the pass gives up. This too is an outcome and not
  // an error, which lets a caller tell it from a failed ffmpeg run.
  EXPECT_EQ(*outcome, FaceSamplingOutcome::kKeyframesTooSparse);
  // The keyframe at 0 was handed over before the gap showed, so a receiver may already hold frames
  // when the pass ends this way.
  EXPECT_EQ(receiver.times, (std::vector<uint32_t>{0}));
  EXPECT_EQ(receiver.flushes, 0);
}

}  // namespace
}  // namespace lumetra::video
