/*
 * Runs the removal commands against a temporary data root and checks the fixed answers of the
 * video-support commands. Each test puts a one-byte file where a command should find it, then
 * makes the command refuse by setting the fixture's busy flag or by occupying the DownloadState,
 * with no transfer behind it. It checks the returned error together with what is left on disk. The
 * hooks write to fixture fields, which show whether a command got as far as calling them.
 */
#include "commands/model_commands.h"

#include <gtest/gtest.h>

#include <fstream>

#include "settings/data_layout.h"
#include "tests/support/temp_dir.h"

namespace lumetra::commands {
namespace {

namespace fs = std::filesystem;
using model::download::DownloadKind;

// The parent folders come first because an ofstream creates none. The temporary stream closes at
// the end of its statement, so the byte is written before a command runs.
void touch(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << "x";
}

class RemovalTest : public testing::Test {
 protected:
  RemovalTest() {
    face_hooks_.indexing_busy = [this] { return busy_; };
    face_hooks_.unload_face_models = [this] { ++unloads_; };
    // Removal must never ask for a people scan, so a call fails the test.
    face_hooks_.queue_people_scan = [](const settings::Settings&) { FAIL(); };
    video_hooks_.indexing_busy = [this] { return busy_; };
    video_hooks_.locate_ffmpeg = [this](const fs::path& root) {
      // Reads the disk at the moment of the call, so ready_ turns false only when the folder is
      // deleted before the search.
      ready_ = fs::exists(root / "models" / "ffmpeg" / "ffmpeg");
    };
  }
  fs::path root() const { return dir_.path() / "data"; }

  test::TempDir dir_;
  settings::SettingsStore store_{
      dir_.path() / "settings.json", root(), {}, settings::SettingsRecovery::kNone};
  DownloadState state_;
  FaceModelHooks face_hooks_;
  VideoSupportHooks video_hooks_;
  bool busy_ = false;
  // Starts true so that a refused removal, which must not search again, leaves it visibly
  // unchanged.
  bool ready_ = true;
  int unloads_ = 0;
};

TEST_F(RemovalTest, FaceModels) {
  const fs::path model = data_layout::face_models_dir(root()) / "face_detection_yunet_2026may.onnx";
  touch(model);

  ASSERT_TRUE(state_.begin(DownloadKind::kFaceModels));
  EXPECT_EQ(remove_face_models(store_, state_, face_hooks_).error(), AppError::Kind::kBusy);
  // Frees the state so that the next refusal can come only from indexing_busy.
  state_.finish();
  busy_ = true;
  EXPECT_EQ(remove_face_models(store_, state_, face_hooks_).error(), AppError::Kind::kIndexBusy);
  EXPECT_TRUE(fs::exists(model));
  EXPECT_EQ(unloads_, 0);

  // A model download does not hold the face models.
  busy_ = false;
  ASSERT_TRUE(state_.begin(DownloadKind::kCompact));
  ASSERT_TRUE(remove_face_models(store_, state_, face_hooks_));
  EXPECT_FALSE(fs::exists(model.parent_path()));
  EXPECT_EQ(unloads_, 1);
  EXPECT_TRUE(remove_face_models(store_, state_, face_hooks_));  // nothing left: still fine
}

TEST_F(RemovalTest, VideoSupport) {
  const fs::path ffmpeg = root() / "models" / "ffmpeg" / "ffmpeg";
  touch(ffmpeg);
  busy_ = true;
  EXPECT_EQ(remove_video_support(store_, state_, video_hooks_).error(), AppError::Kind::kIndexBusy);
  EXPECT_TRUE(fs::exists(ffmpeg));
  EXPECT_TRUE(ready_);

  busy_ = false;
  ASSERT_TRUE(remove_video_support(store_, state_, video_hooks_));
  EXPECT_FALSE(fs::exists(ffmpeg.parent_path()));
  EXPECT_FALSE(ready_);
  EXPECT_EQ(video_support_status(state_, ready_).dump(),
            R"({"supported":false,"ready":false,"installed":false,"downloading":false,)"
            R"("downloadBytes":0,"downloadedBytes":0})");
  EXPECT_TRUE(remove_video_support(store_, state_, video_hooks_));

  EXPECT_EQ(download_video_support().error().message(), "This isn't available on your system yet.");
  EXPECT_FALSE(state_.current());
  // The folder is gone by now, yet ready is true: it follows the argument, not the disk.
  EXPECT_EQ(video_support_status(state_, true)["ready"], true);
}

TEST_F(RemovalTest, ModelOnlyRefusedWhileThatVariantDownloads) {
  runtime::ModelRuntime runtime;
  const fs::path file = model::download::model_dir(root()) / "onnx" / "model_q4.onnx";
  touch(file);
  ASSERT_TRUE(state_.begin(DownloadKind::kCompact));
  EXPECT_EQ(remove_model(store_, state_, runtime, settings::ModelVariant::kCompact).error(),
            AppError::Kind::kBusy);
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(remove_model(store_, state_, runtime, settings::ModelVariant::kBalanced));
  state_.finish();
  ASSERT_TRUE(state_.begin(DownloadKind::kFaceModels));
  EXPECT_TRUE(remove_model(store_, state_, runtime, settings::ModelVariant::kCompact));
  // The only file under models was the compact one, so the emptied parent folders must go with it.
  EXPECT_FALSE(fs::exists(root() / "models"));
}

}  // namespace
}  // namespace lumetra::commands
