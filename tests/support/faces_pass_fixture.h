// The test library the faces passes run over: a library folder "lib" in a temporary folder, People
// on, the library open in `data()` with the compact tier active, the face runtime a job hands the
// passes, and the job and progress lines a test's run leaves. A test adjusts `folder_` and
// `settings_` before it calls open_library().
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "faces/face_runtime.h"
#include "indexing/index_job.h"
#include "library/search_index.h"
#include "settings/settings.h"
#include "tests/support/library_rows.h"
#include "tests/support/temp_dir.h"
#include "video/ffmpeg.h"

namespace lumetra::test {

class FacesPassTest : public ::testing::Test {
 protected:
  FacesPassTest() {
    folder_.id = "lib";
    folder_.path = tmp_.path() / "lib";
    std::filesystem::create_directories(folder_.path);
    settings_.people_enabled = true;
  }

  std::filesystem::path data() const { return tmp_.path() / "data"; }

  // Opens the library with `folder_` as the settings' only folder and the compact tier active.
  void open_library() {
    settings_.folders = {folder_};
    auto index = index::SearchIndex::open(data(), settings_);
    ASSERT_TRUE(index);
    index_ = std::shared_ptr<index::SearchIndex>(std::move(*index));
    ASSERT_TRUE(index_->set_active_face_tier(true));
  }

  // Points the video pass at the ffmpeg it would find for `data()`, which must be there.
  void locate_ffmpeg() {
    video::locate_ffmpeg(video::ffmpeg_dirs(data()));
    ASSERT_TRUE(video::ffmpeg_ready());
  }

  // The single integer `sql` answers (test::query_count); -1 when it gives none.
  int64_t count(const std::string& sql) { return query_count(*index_, sql); }
  void exec(const std::string& sql) {
    index_->on_library([&](index::db::Database& conn) { ASSERT_TRUE(conn.exec(sql.c_str())); });
  }

  TempDir tmp_;
  settings::LibraryFolder folder_;
  settings::Settings settings_;
  std::shared_ptr<index::SearchIndex> index_;
  std::shared_ptr<faces::FaceRuntime> faces_runtime_ = std::make_shared<faces::FaceRuntime>();
  index::IndexJob job_;
  std::vector<std::string> events_;
};

}  // namespace lumetra::test
