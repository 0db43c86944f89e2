// Preview clips made by the distribution's ffmpeg, and by wrapper scripts located in its place
// that log or refuse calls.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "tests/support/temp_dir.h"
#include "tests/support/video_clips.h"
#include "video/preview_clip.h"

namespace lumetra::video {
namespace {

namespace fs = std::filesystem;

constexpr AppError::Kind kPreviewFailed = AppError::Kind::kPreviewFailed;

// A file that cannot be opened reads as empty text, so a log that no call has written yet counts
// as zero calls.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Counts lines, not occurrences: a word found twice in one line adds one. With one logged line per
// call, the result is a number of calls.
size_t count_lines_with(const std::string& text, std::string_view word) {
  size_t count = 0;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (std::string_view(text).substr(at, end - at).find(word) != std::string_view::npos) ++count;
    at = end + 1;
  }
  return count;
}

// Gives a test its own library, previews folder and call log under one temporary folder. The
// previews folder is not created in advance, so that the tests can see whether prepare_preview
// makes it.
class PreviewClipsTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(lib());
    locate_ffmpeg({kSystemFfmpegDir});
    ASSERT_TRUE(ffmpeg_ready());
  }
  // The located ffmpeg outlives the fixture, and a test may leave a wrapper or nothing located, so
  // the system's is put back for the next one.
  void TearDown() override { locate_ffmpeg({kSystemFfmpegDir}); }

  fs::path lib() const { return tmp_.path() / "lib"; }
  fs::path previews_dir() const { return tmp_.path() / "data" / "previews"; }
  fs::path log() const { return tmp_.path() / "calls.log"; }

  // A test pattern video made by ffmpeg, in the library folder.
  fs::path add_pattern(const std::string& name, const std::vector<std::string>& codec) {
    const fs::path path = lib() / name;
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     "testsrc=duration=2:size=160x120:rate=10"};
    args.insert(args.end(), codec.begin(), codec.end());
    // An ASSERT would need a function returning void; after a failure here the path is still
    // returned and the test goes on.
    EXPECT_TRUE(test::make_clip(path, args));
    return path;
  }
  // The test source yields RGB frames, from which libx264 would otherwise pick a 4:4:4 format.
  fs::path add_h264() {
    return add_pattern("pattern.mp4",
                       {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  }

  // Locates a script in place of ffmpeg that logs its arguments, then runs `before_exec` and
  // hands over to the distribution's ffmpeg.
  void locate_wrapper(const std::string& before_exec = "") {
    const fs::path dir = tmp_.path() / "wrapper";
    fs::create_directories(dir);
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    // The arguments are logged before `before_exec` runs, so refused calls are counted too. That
    // text must end with a newline, as "exec" follows it directly. "exec" replaces the shell, so a
    // signal sent to the child reaches ffmpeg itself.
    ASSERT_TRUE(test::write_script(dir / "ffmpeg", "echo \"$*\" >> '" + log().string() + "'\n" +
                                                       before_exec + "exec " + test::kSystemFfmpeg +
                                                       " \"$@\"\n"));
    locate_ffmpeg({dir});
    ASSERT_EQ(ffmpeg_path(), dir / "ffmpeg");
  }
  // Counts attempts, failed ones included, by an option that is among the transcode arguments.
  size_t transcodes() const { return count_lines_with(read_text(log()), "-movflags"); }

  // A failure is reported with its message and gives an empty preview, so later comparisons fail
  // instead of reading a missing value.
  VideoPreview answer(const fs::path& video, const PreviewOptions& options = {}) {
    Result<VideoPreview> preview = prepare_preview(video, previews_dir(), options);
    EXPECT_TRUE(preview) << (preview ? "" : preview.error().message());
    return preview ? *preview : VideoPreview{};
  }
  std::optional<AppError::Kind> failure(const fs::path& video, const PreviewOptions& options = {}) {
    Result<VideoPreview> preview = prepare_preview(video, previews_dir(), options);
    EXPECT_FALSE(preview);
    if (preview) return std::nullopt;
    return preview.error().kind();
  }
  std::vector<fs::path> previews() const {
    std::vector<fs::path> out;
    std::error_code ec;
    // With the error code, a missing folder gives an empty list instead of an exception. Temporary
    // files would be listed as well.
    for (const auto& entry : fs::directory_iterator(previews_dir(), ec)) {
      out.push_back(entry.path());
    }
    return out;
  }

  test::TempDir tmp_;
};

TEST_F(PreviewClipsTest, PlaysH264DirectlyAndMakesACachedClipWhenForced) {
  const fs::path video = add_h264();
  // Located after the video is made, so the log covers the requests below.
  locate_wrapper();

  EXPECT_EQ(answer(video, {.time_ms = 1500}), (VideoPreview{video, 1500, false}));
  EXPECT_FALSE(fs::exists(previews_dir()));
  EXPECT_EQ(transcodes(), 0u);

  // 1500 ms lies within the lead-in, so the clip starts at 0 and the moment stays at 1500.
  const VideoPreview clip = answer(video, {.time_ms = 1500, .force = true});
  EXPECT_EQ(clip.start_ms, 1500u);
  EXPECT_TRUE(clip.clip);
  EXPECT_EQ(clip.path.parent_path(), previews_dir());
  EXPECT_EQ(previews(), std::vector<fs::path>{clip.path});
  auto probed = probe(test::kSystemFfmpeg, clip.path);
  ASSERT_TRUE(probed) << probed.error().text();
  EXPECT_EQ(probed->codec, "h264");
  EXPECT_GT(probed->duration, 0);
  // The limit is 15 s, with a tenth to spare for the container's rounding.
  EXPECT_LE(probed->duration, 15.1);
  EXPECT_EQ(transcodes(), 1u);

  // The same video and start give the same name, so the clip is found in the folder and no
  // transcode is added.
  EXPECT_EQ(answer(video, {.time_ms = 1500, .force = true}), clip);
  EXPECT_EQ(transcodes(), 1u);

  // Another moment is another clip; the executable was asked for its encoders only once.
  const VideoPreview later = answer(video, {.time_ms = 4000, .force = true});
  EXPECT_NE(later.path, clip.path);
  // The clip starts at 4000 - 3000 = 1000 ms, which puts the moment 3000 ms inside it; the other
  // start also gives the other name.
  EXPECT_EQ(later.start_ms, 3000u);
  EXPECT_EQ(transcodes(), 2u);
  EXPECT_EQ(count_lines_with(read_text(log()), "-encoders"), 1u);
}

TEST_F(PreviewClipsTest, RetriesWithoutHardwareDecodingAndClipsOtherCodecs) {
  const fs::path video = add_pattern("pattern.avi", {"-c:v", "mpeg4"});
  // Fails any call that asks for hardware decoding, so the first attempt fails and the second,
  // without the option, goes through.
  locate_wrapper("for a in \"$@\"; do [ \"$a\" = -hwaccel ] && exit 1; done\n");
  const VideoPreview clip = answer(video);
  EXPECT_TRUE(clip.clip);
  EXPECT_EQ(clip.start_ms, 0u);
  EXPECT_EQ(count_lines_with(read_text(log()), "-hwaccel"), 1u);
  EXPECT_EQ(transcodes(), 2u);
  auto probed = probe(test::kSystemFfmpeg, clip.path);
  ASSERT_TRUE(probed);
  EXPECT_EQ(probed->codec, "h264");
  EXPECT_EQ(previews().size(), 1u);  // no temporary file is left
}

TEST_F(PreviewClipsTest, ToneMapsATenBitHdrHevcVideoEvenWhenHevcPlays) {
  // Both the 10-bit samples and the HDR transfer rule out direct play, though the container and,
  // with the flag, the codec would pass.
  const fs::path video =
      add_pattern("hdr.mp4", {"-c:v", "libx265", "-x265-params", "log-level=error", "-pix_fmt",
                              "yuv420p10le", "-color_primaries", "bt2020", "-color_trc",
                              "smpte2084", "-colorspace", "bt2020nc"});
  const VideoPreview clip = answer(video, {.hevc = true});
  EXPECT_TRUE(clip.clip);
  auto probed = probe(test::kSystemFfmpeg, clip.path);
  ASSERT_TRUE(probed);
  EXPECT_EQ(probed->codec, "h264");
  EXPECT_FALSE(probed->hdr);
  EXPECT_FALSE(probed->high_bit_depth);
  // The filter enlarges too: 160x120 becomes 960x720.
  EXPECT_EQ(std::min(probed->width, probed->height), 720u);
}

TEST_F(PreviewClipsTest, FailsWithoutFfmpegAVideoStreamOrASuccessfulTranscode) {
  const fs::path h264 = add_h264();
  const fs::path sound = lib() / "sound.mp4";
  ASSERT_TRUE(test::make_clip(sound, {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"}));

  EXPECT_EQ(failure(sound), kPreviewFailed);

  // Refuses calls that make a clip and nothing else, so the probe still succeeds and the failure
  // comes from the transcodes.
  locate_wrapper("case \"$*\" in *-movflags*) echo broken >&2; exit 1;; esac\n");
  EXPECT_EQ(failure(h264, {.force = true}), kPreviewFailed);
  // Both attempts are made, with and without hardware decoding, before the request fails.
  EXPECT_EQ(transcodes(), 2u);
  EXPECT_TRUE(previews().empty());  // the temporary file is deleted

  locate_ffmpeg({});
  // Even a file that plays directly needs ffmpeg, because it is probed first.
  EXPECT_EQ(failure(h264), kPreviewFailed);
}

TEST_F(PreviewClipsTest, ANewClipLeavesTheTwelveNewestEntries) {
  const fs::path video = add_h264();
  fs::create_directories(previews_dir());
  const auto now = fs::file_time_type::clock::now();
  std::vector<fs::path> old;
  for (int i = 0; i < 12; ++i) {
    old.push_back(previews_dir() / (std::to_string(1000 + i) + "abcdef000000.mp4"));
    std::ofstream(old.back()) << "old clip";
    // Set after the temporary stream has closed, as writing would renew the time. old[0] is one
    // hour old and old[11] twelve.
    fs::last_write_time(old.back(), now - std::chrono::hours(1 + i));
  }
  const VideoPreview clip = answer(video, {.force = true});
  // The new clip and the 11 older ones kept make 12, so of the 13 files old[11] goes and old[10]
  // is the oldest left.
  EXPECT_EQ(previews().size(), 12u);
  EXPECT_TRUE(fs::exists(clip.path));
  EXPECT_FALSE(fs::exists(old.back()));  // the oldest
  EXPECT_TRUE(fs::exists(old[10]));
}

TEST_F(PreviewClipsTest, SimultaneousRequestsForOneClipBothSucceed) {
  const fs::path video = add_h264();
  VideoPreview first;
  // The thread writes `first` by reference, so it may be read only after the join.
  std::thread other([&] { first = answer(video, {.force = true}); });
  const VideoPreview second = answer(video, {.force = true});
  other.join();
  EXPECT_EQ(first, second);
  // Whichever request finishes last, one clip remains under the shared name and no temporary file
  // is left beside it.
  EXPECT_EQ(previews(), std::vector<fs::path>{second.path});
  EXPECT_TRUE(probe(test::kSystemFfmpeg, second.path));
}

}  // namespace
}  // namespace lumetra::video
