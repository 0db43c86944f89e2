// prepare_video_preview end to end: a real library and settings, videos made by the
// distribution's ffmpeg, and wrapper scripts located in its place that log or refuse calls.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include "commands/video_preview.h"
#include "tests/support/library_rows.h"
#include "tests/support/temp_dir.h"
#include "tests/support/video_clips.h"

namespace lumetra::commands {
namespace {

namespace fs = std::filesystem;

constexpr AppError::Kind kPreviewFailed = AppError::Kind::kPreviewFailed;

std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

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

class VideoPreviewClipsTest : public testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(lib());
    settings::Settings s;
    settings::LibraryFolder folder;
    folder.id = "lib";
    folder.path = lib();
    s.folders.push_back(folder);
    store_ = std::make_unique<settings::SettingsStore>(tmp_.path() / "settings.json", data_root(),
                                                       s, settings::SettingsRecovery::kNone);
    auto opened = index::SearchIndex::open(data_root(), s);
    ASSERT_TRUE(opened);
    index_ = std::move(*opened);
    video::locate_ffmpeg({video::kSystemFfmpegDir});
    ASSERT_TRUE(video::ffmpeg_ready());
  }
  void TearDown() override { video::locate_ffmpeg({video::kSystemFfmpegDir}); }

  fs::path lib() const { return tmp_.path() / "lib"; }
  fs::path data_root() const { return tmp_.path() / "data"; }
  fs::path log() const { return tmp_.path() / "calls.log"; }

  int64_t add_video(const fs::path& path) {
    const int64_t id = test::add_file_row(*index_, "lib", path);
    EXPECT_GE(id, 0);
    return id;
  }

  // A test pattern video made by ffmpeg, in the library.
  int64_t add_pattern(const std::string& name, const std::vector<std::string>& codec) {
    const fs::path path = lib() / name;
    std::vector<std::string> args = {"-f", "lavfi", "-i",
                                     "testsrc=duration=2:size=160x120:rate=10"};
    args.insert(args.end(), codec.begin(), codec.end());
    EXPECT_TRUE(test::make_clip(path, args));
    return add_video(path);
  }
  int64_t add_h264() {
    return add_pattern("pattern.mp4",
                       {"-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"});
  }

  // Locates a script in place of ffmpeg that logs its arguments, then runs `before_exec` and
  // hands over to the distribution's ffmpeg.
  void locate_wrapper(const std::string& before_exec = "") {
    const fs::path dir = tmp_.path() / "wrapper";
    fs::create_directories(dir);
    ASSERT_EQ(::chmod(dir.c_str(), 0700), 0);
    ASSERT_TRUE(test::write_script(dir / "ffmpeg", "echo \"$*\" >> '" + log().string() + "'\n" +
                                                       before_exec + "exec " + test::kSystemFfmpeg +
                                                       " \"$@\"\n"));
    video::locate_ffmpeg({dir});
    ASSERT_EQ(video::ffmpeg_path(), dir / "ffmpeg");
  }
  size_t transcodes() const { return count_lines_with(read_text(log()), "-movflags"); }

  Json answer(const std::string& args) {
    IpcReply reply = prepare_video_preview(*store_, *index_, Json::parse(args));
    EXPECT_TRUE(reply) << (reply ? "" : to_ipc_payload(reply).error());
    return reply ? *reply : Json();
  }
  std::optional<AppError::Kind> failure(const std::string& args) {
    IpcReply reply = prepare_video_preview(*store_, *index_, Json::parse(args));
    EXPECT_FALSE(reply);
    if (reply || !reply.error().app_error()) return std::nullopt;
    return reply.error().app_error()->kind();
  }
  std::vector<fs::path> previews() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(index_->previews_dir(), ec)) {
      out.push_back(entry.path());
    }
    return out;
  }

  test::TempDir tmp_;
  std::unique_ptr<settings::SettingsStore> store_;
  std::unique_ptr<index::SearchIndex> index_;
};

TEST_F(VideoPreviewClipsTest, PlaysH264DirectlyAndMakesACachedClipWhenForced) {
  const int64_t id = add_h264();
  locate_wrapper();
  const std::string ids = "{\"id\":" + std::to_string(id);

  const Json direct = answer(ids + ",\"timeMs\":1500}");
  EXPECT_EQ(direct.dump(),
            Json({{"path", (lib() / "pattern.mp4").string()}, {"startMs", 1500}, {"clip", false}})
                .dump());
  EXPECT_FALSE(fs::exists(index_->previews_dir()));
  EXPECT_EQ(transcodes(), 0u);

  const Json clip = answer(ids + ",\"timeMs\":1500,\"force\":true}");
  EXPECT_EQ(clip.dump().find("{\"path\":"), 0u);  // keys in order path, startMs, clip
  EXPECT_EQ(clip["startMs"], 1500);
  EXPECT_EQ(clip["clip"], true);
  const fs::path path = clip["path"].get<std::string>();
  EXPECT_EQ(path.parent_path(), index_->previews_dir());
  EXPECT_EQ(previews(), std::vector<fs::path>{path});
  auto probe = video::probe(test::kSystemFfmpeg, path);
  ASSERT_TRUE(probe) << probe.error().text();
  EXPECT_EQ(probe->codec, "h264");
  EXPECT_GT(probe->duration, 0);
  EXPECT_LE(probe->duration, 15.1);
  EXPECT_EQ(transcodes(), 1u);

  EXPECT_EQ(answer(ids + ",\"timeMs\":1500,\"force\":true}"), clip);
  EXPECT_EQ(transcodes(), 1u);

  // Another moment is another clip; the executable was asked for its encoders only once.
  const Json later = answer(ids + ",\"timeMs\":4000,\"force\":true}");
  EXPECT_NE(later["path"], clip["path"]);
  EXPECT_EQ(later["startMs"], 3000);
  EXPECT_EQ(transcodes(), 2u);
  EXPECT_EQ(count_lines_with(read_text(log()), "-encoders"), 1u);
}

TEST_F(VideoPreviewClipsTest, RetriesWithoutHardwareDecodingAndClipsOtherCodecs) {
  const int64_t id = add_pattern("pattern.avi", {"-c:v", "mpeg4"});
  locate_wrapper("for a in \"$@\"; do [ \"$a\" = -hwaccel ] && exit 1; done\n");
  const Json clip = answer("{\"id\":" + std::to_string(id) + "}");
  EXPECT_EQ(clip["clip"], true);
  EXPECT_EQ(clip["startMs"], 0);
  EXPECT_EQ(count_lines_with(read_text(log()), "-hwaccel"), 1u);
  EXPECT_EQ(transcodes(), 2u);
  auto probe = video::probe(test::kSystemFfmpeg, clip["path"].get<std::string>());
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->codec, "h264");
  EXPECT_EQ(previews().size(), 1u);  // no temporary file is left
}

TEST_F(VideoPreviewClipsTest, ToneMapsATenBitHdrHevcVideoEvenWhenHevcPlays) {
  const int64_t id =
      add_pattern("hdr.mp4", {"-c:v", "libx265", "-x265-params", "log-level=error", "-pix_fmt",
                              "yuv420p10le", "-color_primaries", "bt2020", "-color_trc",
                              "smpte2084", "-colorspace", "bt2020nc"});
  const Json clip = answer("{\"id\":" + std::to_string(id) + ",\"hevc\":true}");
  EXPECT_EQ(clip["clip"], true);
  auto probe = video::probe(test::kSystemFfmpeg, clip["path"].get<std::string>());
  ASSERT_TRUE(probe);
  EXPECT_EQ(probe->codec, "h264");
  EXPECT_FALSE(probe->hdr);
  EXPECT_FALSE(probe->high_bit_depth);
  EXPECT_EQ(std::min(probe->width, probe->height), 720u);
}

TEST_F(VideoPreviewClipsTest, FailsWithoutFfmpegAVideoStreamOrASuccessfulTranscode) {
  const int64_t h264 = add_h264();
  const fs::path sound = lib() / "sound.mp4";
  ASSERT_TRUE(test::make_clip(sound, {"-f", "lavfi", "-i", "sine=duration=1", "-c:a", "aac"}));
  const int64_t audio = add_video(sound);

  EXPECT_EQ(failure("{\"id\":" + std::to_string(audio) + "}"), kPreviewFailed);

  locate_wrapper("case \"$*\" in *-movflags*) echo broken >&2; exit 1;; esac\n");
  EXPECT_EQ(failure("{\"id\":" + std::to_string(h264) + ",\"force\":true}"), kPreviewFailed);
  EXPECT_EQ(transcodes(), 2u);
  EXPECT_TRUE(previews().empty());  // the temporary file is deleted

  video::locate_ffmpeg({});
  EXPECT_EQ(failure("{\"id\":" + std::to_string(h264) + "}"), kPreviewFailed);
}

TEST_F(VideoPreviewClipsTest, ANewClipLeavesTheTwelveNewestEntries) {
  const int64_t id = add_h264();
  fs::create_directories(index_->previews_dir());
  const auto now = fs::file_time_type::clock::now();
  std::vector<fs::path> old;
  for (int i = 0; i < 12; ++i) {
    old.push_back(index_->previews_dir() / (std::to_string(1000 + i) + "abcdef000000.mp4"));
    std::ofstream(old.back()) << "old clip";
    fs::last_write_time(old.back(), now - std::chrono::hours(1 + i));
  }
  const Json clip = answer("{\"id\":" + std::to_string(id) + ",\"force\":true}");
  EXPECT_EQ(previews().size(), 12u);
  EXPECT_TRUE(fs::exists(clip["path"].get<std::string>()));
  EXPECT_FALSE(fs::exists(old.back()));  // the oldest
  EXPECT_TRUE(fs::exists(old[10]));
}

TEST_F(VideoPreviewClipsTest, SimultaneousRequestsForOneClipBothSucceed) {
  const int64_t id = add_h264();
  const std::string args = "{\"id\":" + std::to_string(id) + ",\"force\":true}";
  Json first;
  std::thread other([&] { first = answer(args); });
  const Json second = answer(args);
  other.join();
  EXPECT_EQ(first, second);
  EXPECT_EQ(previews(), std::vector<fs::path>{second["path"].get<std::string>()});
  EXPECT_TRUE(video::probe(test::kSystemFfmpeg, second["path"].get<std::string>()));
}

}  // namespace
}  // namespace lumetra::commands
