/*
 * Covers what can be tested without making a video: refused arguments, an unknown id, and which
 * paths the player may load. The library is opened empty in a temporary directory, and file rows
 * are added by hand where needed. No case gets as far as building a clip.
 */
#include "commands/video_preview.h"

#include <gtest/gtest.h>

#include "tests/support/library_rows.h"
#include "tests/support/temp_dir.h"

namespace lumetra::commands {
namespace {

namespace fs = std::filesystem;

TEST(VideoPreviewTest, RefusesBadArgumentsAndAnUnknownFile) {
  test::TempDir tmp;
  settings::SettingsStore store(tmp.path() / "settings.json", tmp.path() / "data", {},
                                settings::SettingsRecovery::kNone);
  auto index = index::SearchIndex::open(tmp.path() / "data", {});
  ASSERT_TRUE(index);
  struct Case {
    const char* args;
    const char* refusal;
  };
  // One case for the missing key and one wrong value for each optional argument. The texts are
  // compared in full, so their wording is part of what the page may rely on.
  const Case cases[] = {
      {R"({})",
       "invalid args `id` for command `prepare_video_preview`: command prepare_video_preview "
       "missing required key id"},
      {R"({"id":1,"timeMs":-1})",
       "invalid args `timeMs` for command `prepare_video_preview`: invalid value: integer `-1`, "
       "expected u32"},
      {R"({"id":1,"force":"yes"})",
       "invalid args `force` for command `prepare_video_preview`: invalid type: string \"yes\", "
       "expected a boolean"},
      {R"({"id":1,"hevc":1})",
       "invalid args `hevc` for command `prepare_video_preview`: invalid type: integer `1`, "
       "expected a boolean"},
  };
  for (const Case& c : cases) {
    IpcReply reply = prepare_video_preview(store, **index, Json::parse(c.args));
    ASSERT_FALSE(reply) << c.args;
    ASSERT_TRUE(reply.error().refusal()) << c.args;
    EXPECT_EQ(reply.error().refusal()->text, c.refusal) << c.args;
  }
  // Explicit nulls count as absent, so the call passes the argument checks and fails only at the
  // lookup of id 77.
  IpcReply unknown = prepare_video_preview(
      store, **index, Json{{"id", 77}, {"timeMs", nullptr}, {"force", nullptr}, {"hevc", nullptr}});
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), AppError::Kind::kFileMissing);
  // A failed lookup must not leave a previews folder behind.
  EXPECT_FALSE(fs::exists((*index)->previews_dir()));
}

TEST(VideoPreviewTest, PlaysOnlyTheLibrarysVideosAndThePreviewClips) {
  test::TempDir tmp;
  auto opened = index::SearchIndex::open(tmp.path() / "data", {});
  ASSERT_TRUE(opened);
  index::SearchIndex& index = **opened;
  const fs::path lib = tmp.path() / "lib";
  // The rows are what matters here, as playable_video compares paths and does not open the file.
  ASSERT_GE(test::add_file_row(index, "lib", lib / "indexed.mp4"), 0);
  ASSERT_GE(test::add_file_row(index, "lib", lib / "retired.mp4"), 0);
  ASSERT_GE(test::add_file_row(index, "lib", lib / "still.mp4", "image"), 0);
  // Once retired, the file must no longer be playable, though it was added just like indexed.mp4.
  ASSERT_TRUE(index.retire_file(std::vector<std::string>{(lib / "retired.mp4").string()}, 1));
  // The clip need not exist, because its folder alone decides. "sub/../indexed.mp4" leads to an
  // indexed file but is spelled differently from its row, so it is refused. The "-other" folder
  // shares the leading text of the previews folder without being inside it.
  const struct {
    fs::path path;
    bool playable;
  } cases[] = {
      {lib / "indexed.mp4", true},
      {index.previews_dir() / "0123abcd-1500.mp4", true},
      {lib / "never indexed.mp4", false},
      {lib / ".hidden" / "indexed.mp4", false},
      {lib / "retired.mp4", false},
      {lib / "still.mp4", false},
      {lib / "sub" / ".." / "indexed.mp4", false},
      {index.previews_dir().string() + "-other/clip.mp4", false},
  };
  for (const auto& c : cases) {
    const Result<bool> playable = playable_video(index, c.path);
    ASSERT_TRUE(playable) << c.path;
    EXPECT_EQ(*playable, c.playable) << c.path;
  }
}

}  // namespace
}  // namespace lumetra::commands
