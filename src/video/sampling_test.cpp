#include "video/sampling.h"

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "base/file_util.h"
#include "tests/support/bmp_file.h"
#include "tests/support/child_processes.h"
#include "tests/support/poll.h"
#include "tests/support/recording_frame_receiver.h"
#include "tests/support/temp_dir.h"
#include "tests/support/video_clips.h"

namespace lumetra::video {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::kSystemFfmpeg;

TEST(SamplingTextTest, FilterGraphs) {
  EXPECT_EQ(extraction_filter(3, false),
            "select='isnan(prev_selected_t)+gte(t-prev_selected_t\\,3)',"
            "scale=768:768:force_original_aspect_ratio=decrease,showinfo");
  EXPECT_EQ(extraction_filter(30.5, false),
            "select='isnan(prev_selected_t)+gte(t-prev_selected_t\\,30.5)',"
            "scale=768:768:force_original_aspect_ratio=decrease,showinfo");
  EXPECT_EQ(
      face_filter(4, false),
      "select='isnan(prev_selected_t)+gte(floor(t/1.3333)-floor(prev_selected_t/1.3333)\\,1)',"
      "scale=1280:1280:force_original_aspect_ratio=decrease,showinfo");
  EXPECT_EQ(extraction_filter(0.1, true),
            "select='isnan(prev_selected_t)+gte(t-prev_selected_t\\,0.1)',"
            "scale=768:768:force_original_aspect_ratio=decrease,"
            "zscale=t=linear:npl=100,format=gbrpf32le,zscale=p=bt709,tonemap=hable:desat=0,"
            "zscale=t=bt709:m=bt709:r=tv,format=yuv420p,showinfo");
  EXPECT_EQ(face_filter(1, true).substr(face_filter(1, false).size() - 8),
            std::string(kToneMapChain) + ",showinfo");
}

TEST(SamplingTextTest, FrameTimesAndMilliseconds) {
  struct Case {
    std::string_view line;
    std::optional<double> time;
  };
  const Case cases[] = {
      {"[Parsed_showinfo_2 @ 0x5637] n:   3 pts:  30720 pts_time:3       pos: 48 fmt:bgr24", 3.0},
      {"[Parsed_showinfo_1 @ 0x1] n:0 pts:1 pts_time:0.041667 duration:1", 0.041667},
      {"[Parsed_showinfo_2 @ 0x5637] config in time_base: 1/10240, frame_rate: 10/1", {}},
      {"[Parsed_showinfo_2 @ 0x5637] n:   0 pts:NOPTS pts_time:NOPTS", {}},
      {"[other @ 0x1] pts_time:5", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(frame_time(c.line), c.time) << c.line;

  EXPECT_EQ(to_time_ms(1.2345), 1234u);
  EXPECT_EQ(to_time_ms(-1), 0u);
  EXPECT_EQ(to_time_ms(std::nan("")), 0u);
  EXPECT_EQ(to_time_ms(1e10), UINT32_MAX);
}

class SamplingTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(test::child_pids().empty()); }

  fs::path fake_ffmpeg(const std::string& body) {
    fs::path path = tmp_.path() / "ffmpeg";
    EXPECT_TRUE(test::write_script(path, body));
    return path;
  }

  // A BMP file of a 2 × 2 picture at `name`.
  fs::path small_bmp(const std::string& name) {
    fs::path path = tmp_.path() / name;
    EXPECT_TRUE(write_file_atomically(path, tmp_.path() / (name + ".tmp"), test::two_by_two_bmp()));
    return path;
  }

  test::TempDir tmp_;
  std::atomic<bool> cancel_{false};
};

TEST_F(SamplingTest, FailuresOfFfmpeg) {
  struct Case {
    std::string body;
    VideoError expected;
  };
  const Case cases[] = {
      {"printf 'reading\\n  /v/a.mp4: Invalid data found when processing input  \\n\\n \\n' >&2\n"
       "exit 1\n",
       VideoError::message("/v/a.mp4: Invalid data found when processing input")},
      {"exit 1\n", VideoError::message("unknown error")},
      {"kill -9 $$\n", VideoError::message("unknown error")},
      // A frame that claims to be a BMP but cannot be decoded.
      {"printf 'BM\\020\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0\\0'\n",
       VideoError::message("not a BMP picture")},
  };
  for (const Case& c : cases) {
    auto frames = sample_video_frames(fake_ffmpeg(c.body), "/v/a.mp4", false, false, cancel_, 2.0);
    ASSERT_FALSE(frames) << c.body;
    EXPECT_EQ(frames.error(), c.expected) << c.body;
  }
  auto frames = sample_video_frames(tmp_.path() / "missing", "/v/a.mp4", false, false, cancel_, 2);
  ASSERT_FALSE(frames);
  EXPECT_EQ(frames.error().kind(), VideoError::Kind::kIo);
}

TEST_F(SamplingTest, FramesWithoutTimesFallBackToTheirPlaceTimesTheInterval) {
  const fs::path bmp = small_bmp("frame.bmp");
  // Three frames, one time, trailing bytes that start no BMP; no frame at all is no error.
  const fs::path ffmpeg = fake_ffmpeg(
      "echo '[Parsed_showinfo_1 @ 0x1] n:0 pts:0 pts_time:0.5' >&2\n"
      "cat '" +
      bmp.string() + "' '" + bmp.string() + "' '" + bmp.string() + "'\nprintf 'xyz'\n");
  auto frames = sample_video_frames(ffmpeg, "/v/a.mp4", false, false, cancel_, 2.0);
  ASSERT_TRUE(frames) << frames.error().text();
  ASSERT_EQ(frames->size(), 3u);
  EXPECT_EQ((*frames)[0].time_ms, 500u);
  EXPECT_EQ((*frames)[1].time_ms, 2000u);
  EXPECT_EQ((*frames)[2].time_ms, 4000u);
  EXPECT_EQ((*frames)[2].picture.width, 2u);

  frames = sample_video_frames(fake_ffmpeg("exit 0\n"), "/v/a.mp4", false, false, cancel_, 2.0);
  ASSERT_TRUE(frames);
  EXPECT_TRUE(frames->empty());
}

TEST_F(SamplingTest, PassesTheCommandLineWithoutAShell) {
  // The fake writes its arguments, one a line, to a file.
  const fs::path args = tmp_.path() / "args.txt";
  const fs::path ffmpeg =
      fake_ffmpeg("for a in \"$@\"; do echo \"$a\"; done > '" + args.string() + "'\n");
  ASSERT_TRUE(sample_video_frames(ffmpeg, "/v/it's $(odd).mp4", true, false, cancel_, 3));
  const std::string expected =
      "-hide_banner\n-nostats\n-nostdin\n-v\ninfo\n-skip_frame\nnokey\n-i\n/v/it's $(odd).mp4\n"
      "-an\n-sn\n-vf\n" +
      extraction_filter(3, false) + "\n-fps_mode\nvfr\n-f\nimage2pipe\n-c:v\nbmp\n-\n";
  EXPECT_EQ(read_file(args).value_or(""), expected);
}

TEST_F(SamplingTest, CancelKillsTheChild) {
  // The shell waits for a sleep that holds the pipes; both must go.
  const fs::path started = tmp_.path() / "started";
  const fs::path ffmpeg = fake_ffmpeg("touch '" + started.string() + "'\nsleep 30\n");
  std::jthread raiser([&] {
    test::poll_until([&] { return fs::exists(started); });
    cancel_ = true;
  });
  auto frames = sample_video_frames(ffmpeg, "/v/a.mp4", false, false, cancel_, 2.0);
  ASSERT_FALSE(frames);
  EXPECT_EQ(frames.error(), VideoError::canceled());
}

TEST_F(SamplingTest, LimitsStopAnFfmpegThatGoesOnOrStalls) {
  const fs::path bmp = small_bmp("frame.bmp");
  // Frames with their times for as long as it is let run, as from a video longer than probed.
  const fs::path endless = fake_ffmpeg(
      "i=0\nwhile :; do\n"
      "  echo \"[Parsed_showinfo_1 @ 0x1] n:$i pts:0 pts_time:$i\" >&2\n"
      "  cat '" +
      bmp.string() + "'\n  i=$((i+1))\ndone\n");
  auto frames = sample_video_frames(endless, "/v/a.mp4", false, false, cancel_, 3.0,
                                    {.max_frames = 5, .time_limit = std::nullopt});
  ASSERT_TRUE(frames) << frames.error().text();
  ASSERT_EQ(frames->size(), 5u);
  EXPECT_EQ(frames->back().time_ms, 4000u);

  struct Case {
    std::string body;
    SamplingLimits limits;
    VideoError expected;
  };
  const Case cases[] = {
      // One frame, then nothing while the pipes stay open.
      {"cat '" + bmp.string() + "'\nsleep 30\n",
       {.quiet_limit = 200ms, .time_limit = std::nullopt},
       VideoError::message("ffmpeg stopped sending frames")},
      // A frame every tenth of a second, never quiet, never done.
      {"while :; do cat '" + bmp.string() + "'; sleep 0.1; done\n",
       {.quiet_limit = 5s, .time_limit = 500ms},
       VideoError::message("ffmpeg took too long")},
  };
  for (const Case& c : cases) {
    frames =
        sample_video_frames(fake_ffmpeg(c.body), "/v/a.mp4", false, false, cancel_, 3.0, c.limits);
    ASSERT_FALSE(frames) << c.body;
    EXPECT_EQ(frames.error(), c.expected) << c.body;
  }
}

TEST_F(SamplingTest, FaceFramesFromOddOutput) {
  const fs::path bmp = small_bmp("frame.bmp");
  // Bytes that are not UTF-8 and a line longer than the pipe holds come before the frame times;
  // two frames and one time, so the second frame's time is the first plus a third of the interval.
  const fs::path ffmpeg = fake_ffmpeg(
      "printf 'from \\377\\376.mp4\\n' >&2\n"
      "head -c 200000 /dev/zero | tr '\\0' a >&2\necho >&2\n"
      "echo '[Parsed_showinfo_1 @ 0x1] n:0 pts:0 pts_time:1.5' >&2\n"
      "cat '" +
      bmp.string() + "' '" + bmp.string() + "'\n");
  test::RecordingReceiver receiver;
  auto outcome = sample_face_frames({ffmpeg, "/v/a.mp4", 10.0, 3.0, 1, false}, false, false,
                                    cancel_, receiver, 0);
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(*outcome, FaceSamplingOutcome::kCompleted);
  EXPECT_EQ(receiver.times, (std::vector<uint32_t>{1500, 2500}));
}

TEST_F(SamplingTest, FaceSamplingFailures) {
  test::RecordingReceiver receiver;
  const FaceFrameJob failing{fake_ffmpeg("echo '  broken.mp4: moov atom not found ' >&2\nexit 1\n"),
                             "/v/a.mp4",
                             10.0,
                             3.0,
                             1,
                             false};
  auto outcome = sample_face_frames(failing, false, false, cancel_, receiver, 0);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), VideoError::message("broken.mp4: moov atom not found"));
  // With the gap check, no frame at all means the keyframes were too sparse.
  outcome = sample_face_frames(failing, true, true, cancel_, receiver, 2.25);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, FaceSamplingOutcome::kKeyframesTooSparse);
  // A clean end without frames completes.
  outcome = sample_face_frames({fake_ffmpeg("exit 0\n"), "/v/a.mp4", 10.0, 3.0, 1, false}, false,
                               false, cancel_, receiver, 0);
  ASSERT_TRUE(outcome);
  EXPECT_EQ(*outcome, FaceSamplingOutcome::kCompleted);
  EXPECT_EQ(receiver.flushes, 0);

  outcome = sample_face_frames({tmp_.path() / "missing", "/v/a.mp4", 10.0, 3.0, 1, false}, false,
                               false, cancel_, receiver, 0);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().kind(), VideoError::Kind::kIo);
}

TEST_F(SamplingTest, FaceSamplingEndsWhenFfmpegStalls) {
  const fs::path bmp = small_bmp("frame.bmp");
  const fs::path ffmpeg = fake_ffmpeg("cat '" + bmp.string() + "'\nsleep 30\n");
  test::RecordingReceiver receiver;
  // The quiet limit counts from the start too: long enough for a shell to start and send its
  // frame on a loaded machine, so that the frame always comes before the stall.
  auto outcome = sample_face_frames({ffmpeg, "/v/a.mp4", 10.0, 3.0, 1, false}, false, false,
                                    cancel_, receiver, 0, 3s);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), VideoError::message("ffmpeg stopped sending frames"));
  EXPECT_EQ(receiver.times.size(), 1u);
}

TEST_F(SamplingTest, CancelKillsTheFaceSamplingChild) {
  // Raises the cancel flag when handed the first frame, while ffmpeg still runs.
  class CancelingReceiver : public test::RecordingReceiver {
   public:
    explicit CancelingReceiver(std::atomic<bool>& cancel) : cancel_(cancel) {}
    SelectorAnswer offer(imaging::Image picture, uint32_t time_ms) override {
      cancel_ = true;
      return RecordingReceiver::offer(std::move(picture), time_ms);
    }

   private:
    std::atomic<bool>& cancel_;
  };
  const fs::path bmp = small_bmp("frame.bmp");
  // One frame, then a hang with the pipes held open by a child of the script.
  const fs::path ffmpeg =
      fake_ffmpeg("echo '[Parsed_showinfo_1 @ 0x1] n:0 pts:0 pts_time:0' >&2\ncat '" +
                  bmp.string() + "'\nsleep 30\n");
  CancelingReceiver receiver(cancel_);
  auto outcome = sample_face_frames({ffmpeg, "/v/a.mp4", 10.0, 3.0, 1, false}, false, false,
                                    cancel_, receiver, 0);
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error(), VideoError::canceled());
  EXPECT_EQ(receiver.times.size(), 1u);
  EXPECT_EQ(receiver.flushes, 0);
}

}  // namespace
}  // namespace lumetra::video
