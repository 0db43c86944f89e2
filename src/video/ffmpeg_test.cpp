/*
 * Checks the parser on sample texts, and the search and launch on small shell scripts named
 * ffmpeg, so no real ffmpeg is needed. ParseProbeTest feeds parse_probe directly; LocateTest
 * builds folders with chosen owners and modes and looks at what locate_ffmpeg stores; ProbeTest
 * hands script paths straight to probe. Since the located path belongs to the whole process,
 * LocateTest clears it before and after each test. Both fixtures also require that no child
 * process is left when a test ends.
 */
#include "video/ffmpeg.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <thread>

#include "tests/support/child_processes.h"
#include "tests/support/poll.h"
#include "tests/support/temp_dir.h"
#include "tests/support/video_clips.h"

namespace lumetra::video {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Standard error of `ffmpeg -hide_banner -i FILE` as different ffmpeg versions write it.
constexpr std::string_view kFfmpeg51H264 =
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'clip.mp4':\n"
    "  Metadata:\n"
    "    major_brand     : isom\n"
    "  Duration: 00:00:03.00, start: 0.000000, bitrate: 35 kb/s\n"
    "  Stream #0:0[0x1](und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(progressive), "
    "1920x1080 [SAR 1:1 DAR 16:9], 32 kb/s, 10 fps, 10 tbr, 10240 tbn (default)\n"
    "At least one output file must be specified\n";

// ffmpeg 4.4: the rotation as a stream tag and as side data, Windows line ends.
constexpr std::string_view kFfmpeg44Rotated =
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'phone.mov':\r\n"
    "  Duration: 01:02:03.50, start: 0.000000, bitrate: 17000 kb/s\r\n"
    "    Stream #0:0(und): Video: h264 (High) (avc1 / 0x31637661), yuv420p(tv, bt709), 1920x1080, "
    "16900 kb/s, 29.97 fps, 29.97 tbr, 600 tbn, 1200 tbc (default)\r\n"
    "    Metadata:\r\n"
    "      rotate          : 90\r\n"
    "    Side data:\r\n"
    "      displaymatrix: rotation of -90.00 degrees\r\n"
    "    Stream #0:1(und): Audio: aac (LC) (mp4a / 0x6134706D), 44100 Hz, mono, fltp, 96 kb/s\r\n";

// ffmpeg 6: HDR HEVC with Dolby Vision side data, a rotation the size ignores.
constexpr std::string_view kFfmpeg6Hdr =
    "Input #0, mov,mp4,m4a,3gp,3g2,mj2, from 'hdr.mov':\n"
    "  Duration: N/A, start: 0.000000, bitrate: N/A\n"
    "  Stream #0:0[0x1](und): Video: hevc (Main 10) (hvc1 / 0x31637668), "
    "yuv420p10le(tv, bt2020nc/bt2020/arib-std-b67), 3840x2160, 45000 kb/s, 29.97 fps (default)\n"
    "      Side data:\n"
    "        displaymatrix: rotation of 180.00 degrees\n"
    "        DOVI configuration record: version: 1.0, profile: 8, level: 9, rpu flag: 1\n";

constexpr std::string_view kTenBitSdr =
    "  Duration: 00:01:00.25, start: 0.000000, bitrate: 900 kb/s\n"
    "  Stream #0:0: Video: vp9 (Profile 2), yuv420p10le(tv, bt709), 640x360, SAR 1:1 DAR 16:9\n";

// A stream line of an older, terser wording: no blank after "Video:" and no duration.
constexpr std::string_view kTerse = "Stream #0.0: Video:mjpeg,yuvj422p,+320x+240,25 tbr\n";

constexpr std::string_view kAudioOnly =
    "Input #0, wav, from 'tone.wav':\n"
    "  Duration: 00:00:01.00, bitrate: 705 kb/s\n"
    "  Stream #0:0: Audio: pcm_s16le ([1][0][0][0] / 0x0001), 44100 Hz, 1 channels, s16\n";

// Both streams are pictures, one sized 0x0 and one with no size, so the probe fails without being
// sound only.
constexpr std::string_view kNoSize =
    "  Stream #0:0: Video: h264, none, 0x0, 25 fps\n"
    "  Stream #0:1: Video: png, rgb24\n";

TEST(ParseProbeTest, ReadsWhatEachVersionWrites) {
  struct Case {
    std::string_view name;
    std::string_view text;
    VideoProbe expected;
  };
  // Values stand in the order codec, duration, width, height, high_bit_depth, hdr. In the 4.4 text
  // 01:02:03.50 is 3723.5 seconds and the -90 degree turn swaps 1920x1080; in the 6 text "N/A"
  // gives 0 and 180 degrees leaves the size alone; the terse one has no blank after "Video:", so
  // its codec is empty.
  const Case cases[] = {
      {"5.1 h264", kFfmpeg51H264, {"h264", 3.0, 1920, 1080, false, false}},
      {"4.4 rotated", kFfmpeg44Rotated, {"h264", 3723.5, 1080, 1920, false, false}},
      {"6 hdr", kFfmpeg6Hdr, {"hevc", 0.0, 3840, 2160, true, true}},
      {"10-bit sdr", kTenBitSdr, {"vp9", 60.25, 640, 360, true, false}},
      {"terse", kTerse, {"", 0.0, 320, 240, false, false}},
  };
  for (const Case& c : cases) {
    auto probe = parse_probe(c.text);
    ASSERT_TRUE(probe) << c.name << ": " << probe.error().text();
    EXPECT_EQ(*probe, c.expected) << c.name;
  }
}

// Only a file whose streams ffmpeg lists, none of them a picture, is sound only; text without
// any stream (ffmpeg could not read the file) is not.
TEST(ParseProbeTest, FindsNoVideoStream) {
  const struct {
    std::string_view text;
    bool sound_only;
  } kCases[] = {{kAudioOnly, true},
                {kNoSize, false},
                {std::string_view(), false},
                {std::string_view("\n\n"), false},
                {"/photos/a.mp4: Invalid data found when processing input\n", false}};
  for (const auto& c : kCases) {
    auto probe = parse_probe(c.text);
    ASSERT_FALSE(probe) << c.text;
    // The error for sound only compares equal to the plain message, so only is_sound_only tells
    // the two apart.
    EXPECT_EQ(probe.error(), VideoError::message("no video stream"));
    EXPECT_EQ(probe.error().is_sound_only(), c.sound_only) << c.text;
  }
}

TEST(ParseProbeTest, ToleratesBytesThatAreNotText) {
  // Neither byte can occur in UTF-8, and the lines after them must still be read.
  std::string text = "Input #0, from '/photos/\xff\xfe.mp4':\n";
  text += "  Duration: 00:00:10.00\n  Stream #0:0: Video: h264, yuv420p, 64x48\n";
  // 270.4 lies within the one degree allowed around 270, so 64x48 is expected as 48x64.
  text += "      displaymatrix: rotation of 270.4 degrees\n";
  auto probe = parse_probe(text);
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->width, 48u);
  EXPECT_EQ(probe->height, 64u);
  EXPECT_EQ(probe->duration, 10.0);
}

TEST(FfmpegDirsTest, DataFolderFirstThenTheSystem) {
  EXPECT_EQ(ffmpeg_dirs("/data/root"),
            (std::vector<fs::path>{"/data/root/models/ffmpeg", "/usr/bin"}));
}

class LocateTest : public ::testing::Test {
 protected:
  // An empty list makes locate_ffmpeg store nothing, which wipes what an earlier test left in the
  // process-wide path.
  void SetUp() override { locate_ffmpeg({}); }
  void TearDown() override {
    locate_ffmpeg({});
    EXPECT_TRUE(test::child_pids().empty());
  }

  // A folder `name` (mode 0700) holding a script "ffmpeg" with `body`.
  fs::path fake(const std::string& name, const std::string& body) {
    fs::path dir = tmp_.path() / name;
    // The mode of a new folder depends on the umask, which may let the group write, so chmod sets
    // it outright; otherwise the check could refuse the script for the wrong reason.
    fs::create_directory(dir);
    ::chmod(dir.c_str(), 0700);
    EXPECT_TRUE(test::write_script(dir / "ffmpeg", body));
    return dir;
  }

  // The folders above it count too: with one that others may write to and that is not sticky, no
  // candidate here would qualify.
  test::TempDir tmp_;
};

TEST_F(LocateTest, ChoosesTheFirstCandidateThatAnswers) {
  fs::path empty = tmp_.path() / "empty";
  fs::create_directory(empty);
  fs::path failing = fake("failing", "exit 1\n");
  // exec puts sleep in place of the shell, so killing the one process leaves no sleeping child
  // behind.
  fs::path hanging = fake("hanging", "exec sleep 30\n");
  // This one passes the owner and mode check but cannot be started without an execute bit.
  fs::path not_executable = fake("plain", "exit 0\n");
  ::chmod((not_executable / "ffmpeg").c_str(), 0600);
  // The exit of 2 for other arguments makes being chosen prove that "-version" was passed.
  fs::path good = fake("good", "[ \"$1\" = -version ] || exit 2\necho 'ffmpeg version 9'\n");
  fs::path also_good = fake("also-good", "exit 0\n");

  locate_ffmpeg({empty, failing, not_executable, good, also_good});
  EXPECT_EQ(ffmpeg_path(), good / "ffmpeg");
  EXPECT_TRUE(ffmpeg_ready());

  // One that does not answer within its time is killed and passed over.
  locate_ffmpeg({hanging}, 200ms);
  EXPECT_FALSE(ffmpeg_ready());
  locate_ffmpeg({good});

  // Each run replaces the stored path whole.
  locate_ffmpeg({empty, failing});
  EXPECT_EQ(ffmpeg_path(), std::nullopt);
  EXPECT_FALSE(ffmpeg_ready());
}

TEST_F(LocateTest, PassesOverExecutablesOthersCouldHaveChanged) {
  const std::string answers = "exit 0\n";
  struct Case {
    std::string name;
    mode_t above_mode;  // the folder that holds the executable's folder
    mode_t dir_mode;
    mode_t file_mode;
    bool other_owner;
    bool qualifies;
  };
  // Each refused case loosens one thing and keeps the rest private, so its refusal has a single
  // cause. 0703 and 0707 let others write but not the group, 0770 the reverse.
  const Case cases[] = {
      {"group-writable file", 0700, 0700, 0770, false, false},
      {"world-writable file", 0700, 0700, 0707, false, false},
      {"group-writable folder", 0700, 0770, 0700, false, false},
      {"world-writable folder", 0700, 0703, 0700, false, false},
      {"group-writable folder above", 0770, 0700, 0700, false, false},
      {"world-writable folder above", 0777, 0700, 0700, false, false},
      // Others may add to a sticky folder but not rename or remove what this user owns there.
      {"sticky folder above", 01777, 0700, 0700, false, true},
      {"file of another user", 0700, 0700, 0755, true, false},
  };
  for (const Case& c : cases) {
    if (c.other_owner && ::geteuid() != 0) continue;  // only root can give a file away
    fs::path dir = fake("case", answers);
    ASSERT_EQ(::chmod((dir / "ffmpeg").c_str(), c.file_mode), 0);
    ASSERT_EQ(::chmod(dir.c_str(), c.dir_mode), 0);
    if (c.other_owner) {
      ASSERT_EQ(::chown((dir / "ffmpeg").c_str(), 65534, 65534), 0);
    }
    fs::path above = tmp_.path() / "above";
    fs::create_directory(above);
    fs::rename(dir, above / "case");
    ASSERT_EQ(::chmod(above.c_str(), c.above_mode), 0);
    locate_ffmpeg({above / "case"});
    EXPECT_EQ(ffmpeg_ready(), c.qualifies) << c.name;
    // The next case reuses both folder names, and rename cannot replace a folder that is not
    // empty.
    fs::remove_all(above);
  }
  // The same script, kept private, qualifies.
  locate_ffmpeg({fake("private", answers)});
  EXPECT_TRUE(ffmpeg_ready());
}

TEST_F(LocateTest, StoresTheResolvedPathAndJudgesWhereItLeads) {
  fs::path real = fake("real", "exit 0\n");
  fs::path linked = tmp_.path() / "linked";
  fs::create_directory(linked);
  ::chmod(linked.c_str(), 0700);
  fs::create_symlink(real / "ffmpeg", linked / "ffmpeg");
  locate_ffmpeg({linked});
  // The real path is stored, not the link's, so changing the link later has no effect on which
  // file runs.
  EXPECT_EQ(ffmpeg_path(), real / "ffmpeg");

  // A link into a folder anyone may write to leads to an executable anyone may swap, also when
  // the link is to a private folder below it.
  ::chmod(real.c_str(), 0777);
  locate_ffmpeg({linked});
  EXPECT_FALSE(ffmpeg_ready());
  ::chmod(real.c_str(), 0700);
  // real is private again, but from here on it lies under a folder open to all, so only a walk
  // from "/" downwards finds the reason to refuse.
  fs::path open = tmp_.path() / "open";
  fs::create_directory(open);
  fs::rename(real, open / "real");
  ::chmod(open.c_str(), 0777);
  fs::path folder_link = tmp_.path() / "folder-link";
  fs::create_directory_symlink(open / "real", folder_link);
  locate_ffmpeg({folder_link});
  EXPECT_FALSE(ffmpeg_ready());
}

TEST_F(LocateTest, EveryRunChecksTheLocatedExecutableAgain) {
  // Each run of the script leaves a mark, so a refused run shows as no mark.
  const fs::path ran = tmp_.path() / "ran";
  // The video line on standard error lets an accepted run end in a valid probe, so failure means
  // refusal.
  const std::string body =
      "touch '" + ran.string() + "'\necho 'Stream #0:0: Video: h264, 8x8' >&2\n";
  struct Case {
    std::string name;
    // Called between the search that stored the path and the probe, the gap that the repeated
    // check covers.
    std::function<void(const fs::path& dir)> change;
  };
  const Case cases[] = {
      {"unchanged", [](const fs::path&) {}},
      {"folder opened to others", [](const fs::path& dir) { ::chmod(dir.c_str(), 0777); }},
      {"file made group-writable",
       [](const fs::path& dir) { ::chmod((dir / "ffmpeg").c_str(), 0770); }},
      {"file swapped for a link",
       [&](const fs::path& dir) {
         // The link's target is private and would pass if followed, so only the link itself can
         // cause the refusal.
         fs::rename(dir / "ffmpeg", dir / "elsewhere");
         fs::create_symlink(dir / "elsewhere", dir / "ffmpeg");
       }},
  };
  for (const Case& c : cases) {
    const fs::path dir = fake("case", body);
    locate_ffmpeg({dir});
    std::optional<fs::path> located = ffmpeg_path();
    ASSERT_TRUE(located) << c.name;
    // The search already ran the script with "-version" and left the mark, which would make each
    // case look as if the probe had run it.
    fs::remove(ran);
    c.change(dir);
    const bool unchanged = c.name == "unchanged";
    auto p = probe(*located, "/videos/a.mp4");
    EXPECT_EQ(p.has_value(), unchanged) << c.name;
    if (!unchanged) {
      EXPECT_EQ(p.error(), VideoError::no_ffmpeg()) << c.name;
    }
    EXPECT_EQ(fs::exists(ran), unchanged) << c.name;
    ::chmod(dir.c_str(), 0700);
    fs::remove_all(dir);
  }
}

class ProbeTest : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_TRUE(test::child_pids().empty()); }
  test::TempDir tmp_;
};

TEST_F(ProbeTest, NamesTheInputSoNoFileNameActsAsAnOption) {
  // The fake ffmpeg echoes the argument after "-i" in a stream line, so the probe shows it.
  const fs::path echo = tmp_.path() / "ffmpeg";
  ASSERT_TRUE(test::write_script(
      echo,
      "echo \"Stream #0:0: Video: $4, 8x8\" >&2\n[ \"$1 $2 $3\" = '-hide_banner -nostdin -i' ]\n"));
  const fs::path cwd = fs::current_path();
  fs::current_path(tmp_.path());
  auto p = probe(echo, "-");
  // Put back before the first assertion, which may leave the test, since the current folder is
  // shared by the whole process.
  fs::current_path(cwd);
  ASSERT_TRUE(p) << p.error().text();
  // The script prints "Video: FOLDER/-, 8x8" and the codec ends at the first comma or blank, so it
  // holds the whole argument as long as the folder's path has neither.
  EXPECT_EQ(p->codec, (tmp_.path() / "-").string());
}

TEST_F(ProbeTest, StopsAnFfmpegThatHangs) {
  const fs::path hang = tmp_.path() / "ffmpeg";
  const fs::path started = tmp_.path() / "started";
  // A complete video line is printed before the hang, so the failure must come from how the run
  // ended and not from the text.
  ASSERT_TRUE(test::write_script(hang, "touch '" + started.string() +
                                           "'\necho 'Stream #0:0: Video: h264, 8x8' >&2\n"
                                           "exec sleep 30\n"));

  auto p = probe(hang, "/videos/a.mp4", nullptr, 200ms);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind(), VideoError::Kind::kIo);

  // The timed-out run left this file; if it stayed, the flag could be raised before the next run
  // had started.
  fs::remove(started);
  std::atomic<bool> cancel{false};
  // The thread joins when it goes out of scope, so what it refers to is declared before it.
  std::jthread raiser([&] {
    test::poll_until([&] { return fs::exists(started); });
    cancel = true;
  });
  p = probe(hang, "/videos/a.mp4", &cancel);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error(), VideoError::canceled());

  p = probe(tmp_.path() / "missing", "/videos/a.mp4");
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().kind(), VideoError::Kind::kIo);
}

}  // namespace
}  // namespace lumetra::video
