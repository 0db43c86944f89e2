// Indexing through the application's own wiring: the App that set_up_app builds, with the
// stand-in embedding and face models and a clip made by the distribution's ffmpeg, ends with the
// faces of photos and a video stored and grouped into people.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "base/app_dirs.h"
#include "commands/app_setup.h"
#include "imaging/jpeg_writer.h"
#include "indexing/worker.h"
#include "library/thumbnails.h"
#include "runtime/model_runtime.h"
#include "tests/support/face_models.h"
#include "tests/support/library_rows.h"
#include "tests/support/recording_shell.h"
#include "tests/support/stand_in_models.h"
#include "tests/support/temp_dir.h"
#include "tests/support/video_clips.h"

namespace lumetra::commands {
namespace {

namespace fs = std::filesystem;

// The picture of the photos and of every frame of the clip: a red square on the 32-pixel cell
// (2, 1) of 256 × 128, on blue with a green checkerboard of 2-pixel squares (sharp enough for the
// clip's frames to be looked at).
constexpr const char* kFaceFilter =
    "format=rgb24,geq=r='255*between(X,64,95)*between(Y,32,63)':"
    "g='255*(1-between(X,64,95)*between(Y,32,63))*mod(floor(X/2)+floor(Y/2),2)':"
    "b='255*(1-between(X,64,95)*between(Y,32,63))'";

void write_photo(const fs::path& path) {
  imaging::Image picture{256, 128, imaging::PixelFormat::kRgb, {}};
  for (uint32_t y = 0; y < 128; ++y) {
    for (uint32_t x = 0; x < 256; ++x) {
      const bool face = x >= 64 && x < 96 && y >= 32 && y < 64;
      const bool green = !face && (x / 2 + y / 2) % 2 == 1;
      picture.pixels.insert(
          picture.pixels.end(),
          {uint8_t(face ? 255 : 0), uint8_t(green ? 255 : 0), uint8_t(face ? 0 : 255)});
    }
  }
  ASSERT_TRUE(imaging::write_jpeg(picture, path, 100));
}

TEST(AppIndexing, PhotosAndAClipEndWithPeople) {
  test::TempDir dir;
  setenv("HOME", (dir.path() / "home").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir.path() / "config").c_str(), 1);
  setenv("XDG_DATA_HOME", (dir.path() / "data").c_str(), 1);
  const fs::path data_root = dir.path() / "data" / kAppId;
  const fs::path photos = dir.path() / "photos";
  fs::create_directories(photos);
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) write_photo(photos / name);
  // The same picture for three seconds, without loss.
  ASSERT_TRUE(
      test::make_clip(photos / "clip.mp4",
                      {"-f", "lavfi", "-i", "color=c=black:s=256x128:d=3:r=10", "-vf", kFaceFilter,
                       "-c:v", "libx264rgb", "-preset", "ultrafast", "-qp", "0"}));

  std::ifstream in(test::stand_in_model("stand_in_tokenizer.json"), std::ios::binary);
  const std::string tokenizer(std::istreambuf_iterator<char>(in), {});
  const model::ModelFileTable table =
      test::install_stand_in_variant(data_root, settings::ModelVariant::kCompact, tokenizer);
  test::install_stand_in_face_models(data_root);

  settings::Settings s;
  s.people_enabled = true;
  s.watch_folders = false;
  s.read_text_in_images = false;
  settings::LibraryFolder folder;
  folder.id = "lib";
  folder.path = photos;
  folder.people_videos = settings::VideoFacesChoice::kBalanced;
  s.folders = {folder};
  const fs::path settings_file = dir.path() / "config" / kAppId / "settings.json";
  fs::create_directories(settings_file.parent_path());
  std::ofstream(settings_file) << settings::render_settings_file(s).value();

  std::vector<std::function<void()>> threads;
  SetupOptions options;
  options.start_thread = [&](std::function<void()> body) -> Result<void> {
    threads.push_back(std::move(body));
    return {};
  };
  auto shell = std::make_shared<test::RecordingShell>();
  auto done = set_up_app(shell, options);
  ASSERT_TRUE(done);
  App app = done->app;
  ASSERT_TRUE(app.face_services);
  // The stand-in embedding model has sizes of its own: a runtime that knows them.
  app.runtime = std::make_shared<runtime::ModelRuntime>(table);

  threads.clear();
  index::enqueue_folders(app.indexing(), {"lib"});
  ASSERT_EQ(threads.size(), 1u);
  threads[0]();  // the worker, here

  index::SearchIndex& library = *app.index;
  EXPECT_EQ(test::query_count(library, "SELECT COUNT(*) FROM files WHERE failed = 0"), 4);
  EXPECT_EQ(test::query_count(library,
                              "SELECT COUNT(*) FROM files WHERE kind = 'image' AND faces_ver = 13"),
            3);
  EXPECT_EQ(test::query_count(library, "SELECT faces_ver FROM files WHERE kind = 'video'"), 2213);
  EXPECT_EQ(test::query_count(library, "SELECT COUNT(*) FROM faces WHERE time_ms IS NULL"), 3);
  EXPECT_GT(test::query_count(library, "SELECT COUNT(*) FROM faces WHERE track_id IS NOT NULL"), 0);
  // Grouping made one person of the photos' faces, and the video's face is like them.
  EXPECT_GE(test::query_count(library, "SELECT COUNT(*) FROM people"), 1);
  EXPECT_EQ(test::query_count(library, "SELECT COUNT(*) FROM faces WHERE person_id IS NULL"), 0);
  library.on_library([&](index::db::Database& conn) {
    auto st = conn.prepare("SELECT id FROM faces");
    while (st && *st->step()) {
      EXPECT_TRUE(fs::exists(index::face_crop_path(library, st->column_int64(0))));
    }
  });
}

}  // namespace
}  // namespace lumetra::commands
