// prepare_video_preview end to end: a real library and settings, and a video made by the
// distribution's ffmpeg; the clips themselves are tested in the video layer.
#include <gtest/gtest.h>

#include "commands/video_preview.h"
#include "tests/support/library_rows.h"
#include "tests/support/temp_dir.h"
#include "tests/support/video_clips.h"
#include "video/ffmpeg.h"

namespace lumetra::commands {
namespace {

namespace fs = std::filesystem;

// Gives each test its own library folder, settings and index under one temporary directory. The
// store and the index are built from the same settings, so a row in folder "lib" can be found
// through both.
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
    // The place of ffmpeg is state shared by the whole process, so it is set before each test and
    // again in TearDown.
    video::locate_ffmpeg({video::kSystemFfmpegDir});
    ASSERT_TRUE(video::ffmpeg_ready());
  }
  void TearDown() override { video::locate_ffmpeg({video::kSystemFfmpegDir}); }

  fs::path lib() const { return tmp_.path() / "lib"; }
  fs::path data_root() const { return tmp_.path() / "data"; }

  // A test pattern video made by ffmpeg, in the library.
  int64_t add_h264() {
    // The folder made in SetUp must exist before ffmpeg writes here. The clip lasts two seconds,
    // so the 1500 ms asked for below lies within it.
    const fs::path path = lib() / "pattern.mp4";
    EXPECT_TRUE(
        test::make_clip(path, {"-f", "lavfi", "-i", "testsrc=duration=2:size=160x120:rate=10",
                               "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"}));
    const int64_t id = test::add_file_row(*index_, "lib", path);
    EXPECT_GE(id, 0);
    return id;
  }

  // On failure the message carries the error text as the page would get it.
  Json answer(const std::string& args) {
    IpcReply reply = prepare_video_preview(*store_, *index_, Json::parse(args));
    EXPECT_TRUE(reply) << (reply ? "" : to_ipc_payload(reply).error());
    return reply ? *reply : Json();
  }

  // Declared first and so destroyed last, after the store and the index whose files lie inside it.
  test::TempDir tmp_;
  std::unique_ptr<settings::SettingsStore> store_;
  std::unique_ptr<index::SearchIndex> index_;
};

TEST_F(VideoPreviewClipsTest, AnswersThePathTheStartAndWhetherItIsAClip) {
  const int64_t id = add_h264();
  // Left without its closing brace; each call below adds its own members and closes it.
  const std::string ids = "{\"id\":" + std::to_string(id);

  // Without `force` this video is played from its own file, and the start time comes back
  // unchanged.
  const Json direct = answer(ids + ",\"timeMs\":1500}");
  EXPECT_EQ(direct.dump(),
            Json({{"path", (lib() / "pattern.mp4").string()}, {"startMs", 1500}, {"clip", false}})
                .dump());

  // `force` gives a clip even though the file could be played directly; its path must lie right
  // inside the previews folder.
  const Json clip = answer(ids + ",\"timeMs\":1500,\"force\":true}");
  EXPECT_EQ(clip.dump().find("{\"path\":"), 0u);  // keys in order path, startMs, clip
  EXPECT_EQ(clip["startMs"], 1500);
  EXPECT_EQ(clip["clip"], true);
  EXPECT_EQ(fs::path(clip["path"].get<std::string>()).parent_path(), index_->previews_dir());
}

}  // namespace
}  // namespace lumetra::commands
