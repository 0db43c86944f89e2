/*
 * Checks the building blocks of a preview clip with fixed inputs and without starting ffmpeg: the
 * choice between file and clip, the start, the names, the arguments and the encoder. The tests
 * share no state and create no files; the paths are plain text to the functions' results. Expected
 * values are written out, so a changed encoder setting, filter or argument order must be changed
 * here too.
 */
#include "video/preview_clip.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "tests/support/temp_dir.h"

namespace lumetra::video {
namespace {

namespace fs = std::filesystem;

// The defaults describe an 8-bit video without HDR, so a case names just the property that should
// rule direct play out.
VideoProbe probe_of(std::string codec, bool high_bit_depth = false, bool hdr = false) {
  VideoProbe probe;
  probe.codec = std::move(codec);
  probe.width = 1920;
  probe.height = 1080;
  probe.high_bit_depth = high_bit_depth;
  probe.hdr = hdr;
  return probe;
}

TEST(PreviewClipTest, PlaysDirectlyOnlyWhatTheWebViewDecodes) {
  struct Case {
    VideoProbe probe;
    const char* file;
    bool hevc;
    bool direct;
  };
  // The hevc flag admits HEVC and nothing else, hence the mpeg4 case with it set. In the last
  // three cases the name has no extension: its one dot comes first, it has no dot, or the dot
  // belongs to the folder.
  const Case cases[] = {
      {probe_of("h264"), "/v/clip.mp4", false, true},
      {probe_of("vp9"), "/v/clip.webm", false, true},
      {probe_of("av1"), "/v/clip.mkv", false, false},  // no container the web view opens
      {probe_of("hevc"), "/v/clip.mov", false, false},
      {probe_of("hevc"), "/v/clip.mov", true, true},
      {probe_of("hevc", true), "/v/clip.mov", true, false},          // 10-bit
      {probe_of("h264", false, true), "/v/clip.mp4", false, false},  // HDR
      {probe_of("mpeg4"), "/v/clip.mp4", true, false},
      {probe_of("h264"), "/v/MOVIE.MP4", false, true},
      {probe_of("h264"), "/v/.mp4", false, false},
      {probe_of("h264"), "/v/mp4", false, false},
      {probe_of("h264"), "/v.d/clip", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(plays_directly(c.probe, c.file, c.hevc), c.direct)
        << c.probe.codec << " " << c.file << " hevc=" << c.hevc;
  }
  EXPECT_EQ(file_extension("/v/a.tar.GZ"), "gz");
  EXPECT_EQ(file_extension("/v/.hidden.Mov"), "mov");
  EXPECT_EQ(file_extension("/v/.mp4"), std::nullopt);
  // A dot at the end gives an empty extension, which differs from having none.
  EXPECT_EQ(file_extension("/v/trailing."), "");
}

TEST(PreviewClipTest, ClipStartsThreeSecondsBeforeTheMomentOrAtTheBeginning) {
  struct Case {
    uint32_t time_ms;
    double seconds;
    uint32_t start_ms;
    const char* ss;
  };
  // Up to 3000 ms the clip starts at 0 and the moment keeps its own offset, as 1200 does. Beyond
  // that the lead-in is taken off: 15500 - 3000 = 12500 ms, so the clip starts at 12.5 s with the
  // moment 3000 ms inside it.
  const Case cases[] = {
      {0, 0.0, 0, "0.000"},          {1200, 0.0, 1200, "0.000"},    {3000, 0.0, 3000, "0.000"},
      {60000, 57.0, 3000, "57.000"}, {15500, 12.5, 3000, "12.500"},
  };
  for (const Case& c : cases) {
    const ClipStart start = clip_start(c.time_ms);
    EXPECT_DOUBLE_EQ(start.seconds, c.seconds) << c.time_ms;
    EXPECT_EQ(start.start_ms, c.start_ms) << c.time_ms;
    const std::vector<std::string> args = transcode_arguments(
        {.video = "/v/a.mp4", .start_seconds = start.seconds, .output = "/p/o.mp4"});
    auto ss = std::find(args.begin(), args.end(), "-ss");
    ASSERT_NE(ss, args.end());
    EXPECT_EQ(*(ss + 1), c.ss) << c.time_ms;
  }
}

TEST(PreviewClipTest, ClipNamesFollowTheContentAndTheStartTenth) {
  const VideoStamp stamp{1000, 1'700'000'000'000'000'000};
  const std::string base = clip_name("/v/a.mp4", stamp, 57.0);
  EXPECT_EQ(base.size(), 20u);
  // The first character that is no lower-case hex digit must be the dot right after the 16 digits.
  EXPECT_EQ(base.find_first_not_of("0123456789abcdef"), 16u);
  EXPECT_TRUE(base.ends_with(".mp4"));
  EXPECT_EQ(clip_name("/v/a.mp4", stamp, 57.0), base);
  // 57.06 s is 570.6 tenths and must count as 570; rounding to the nearest tenth would give 571
  // and another name.
  EXPECT_EQ(clip_name("/v/a.mp4", stamp, 57.06), base);  // the same tenth

  // The other entries change one part of the base input, down to a single nanosecond. A set drops
  // duplicates, so an ignored input would leave fewer than seven names.
  const std::set<std::string> names = {
      base,
      clip_name("/v/b.mp4", stamp, 57.0),
      clip_name("/v/a.mp4", VideoStamp{1001, stamp.modified_ns}, 57.0),
      clip_name("/v/a.mp4", VideoStamp{1000, *stamp.modified_ns + 1}, 57.0),
      clip_name("/v/a.mp4", VideoStamp{1000, std::nullopt}, 57.0),
      clip_name("/v/a.mp4", std::nullopt, 57.0),
      clip_name("/v/a.mp4", stamp, 57.1),
  };
  EXPECT_EQ(names.size(), 7u);

  const std::string first = temporary_clip_name(base, "41-1");
  // The unique part keeps two requests for one clip apart, and the ending stays ".mp4" because
  // ffmpeg chooses the container by it.
  EXPECT_EQ(first, base.substr(0, 16) + ".41-1.part.mp4");
  EXPECT_NE(first, temporary_clip_name(base, "41-2"));
}

TEST(PreviewClipTest, TranscodeArgumentsInOrder) {
  const std::vector<std::string> first = transcode_arguments({.video = "/v/-i.mp4",
                                                              .start_seconds = 12.5,
                                                              .hdr = false,
                                                              .encoder = kOpenH264,
                                                              .hwaccel = true,
                                                              .output = "/p/x.1-1.part.mp4"});
  // Order matters to ffmpeg: "-hwaccel" and "-ss" stand before "-i" and so apply to the input,
  // while the options after it shape the output. The "?" in "0:a:0?" lets a video without sound
  // pass. The filter turns 1920x1080 into 1280x720, with -2 keeping the computed side even.
  const std::vector<std::string> expected = {
      "-hide_banner",
      "-nostdin",
      "-v",
      "error",
      "-y",
      "-hwaccel",
      "auto",
      "-ss",
      "12.500",
      "-i",
      "/v/-i.mp4",
      "-t",
      "15",
      "-map",
      "0:v:0",
      "-map",
      "0:a:0?",
      "-sn",
      "-dn",
      "-vf",
      "scale='if(gt(iw,ih),-2,720)':'if(gt(iw,ih),720,-2)',format=yuv420p",
      "-fpsmax",
      "30",
      "-c:v",
      "libopenh264",
      "-b:v",
      "2500k",
      "-c:a",
      "aac",
      "-b:a",
      "128k",
      "-movflags",
      "+faststart",
      "/p/x.1-1.part.mp4"};
  EXPECT_EQ(first, expected);

  const std::vector<std::string> second = transcode_arguments({.video = "/v/a.mkv",
                                                               .hdr = true,
                                                               .encoder = kX264,
                                                               .hwaccel = false,
                                                               .output = "/p/y.part.mp4"});
  EXPECT_EQ(std::count(second.begin(), second.end(), "-hwaccel"), 0);
  auto codec = std::find(second.begin(), second.end(), "-c:v");
  ASSERT_NE(codec, second.end());
  // The preset belongs to libx264 alone; the libopenh264 list above has none.
  EXPECT_EQ(std::vector<std::string>(codec, codec + 6),
            (std::vector<std::string>{"-c:v", "libx264", "-preset", "veryfast", "-b:v", "2500k"}));
  // Tone mapping works on linear light, so the transfer is made linear before it and BT.709 after
  // it. The 8-bit format comes last, since the steps between run on float RGB.
  EXPECT_EQ(preview_filter(true),
            "scale='if(gt(iw,ih),-2,720)':'if(gt(iw,ih),720,-2)',zscale=t=linear:npl=100,"
            "format=gbrpf32le,zscale=p=bt709,tonemap=hable:desat=0,zscale=t=bt709:m=bt709:r=tv,"
            "format=yuv420p");
  // A relative name is made absolute, so "-i" is never followed by an option or a protocol.
  const std::vector<std::string> relative =
      transcode_arguments({.video = "http:x.mp4", .output = "/p/z.part.mp4"});
  auto input = std::find(relative.begin(), relative.end(), "-i");
  EXPECT_TRUE(fs::path(*(input + 1)).is_absolute());
}

TEST(PreviewClipTest, PicksOpenH264OnlyWhenListed) {
  // libx264 is listed first here, so the choice must not depend on the order of the lines.
  const std::string with =
      "Encoders:\n V..... = Video\n ------\n V....D libx264              libx264 H.264\n"
      " V....D libopenh264          OpenH264 H.264 / AVC / MPEG-4 AVC\n A..... aac  AAC\n";
  // The name appears in another encoder's description, which a plain search of the text would take
  // for a listing.
  const std::string without =
      " V....D libx264              libx264 H.264\n V....D h264_vaapi  says libopenh264 here\n";
  EXPECT_EQ(pick_h264_encoder(with), kOpenH264);
  EXPECT_EQ(pick_h264_encoder(without), kX264);
  EXPECT_EQ(pick_h264_encoder(""), kX264);
}

}  // namespace
}  // namespace lumetra::video
