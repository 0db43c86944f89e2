// Folder jobs end to end: a folder of generated pictures and videos, the real folder scan with the
// stand-in models, real ffmpeg sampling, and fakes where the face analysis would be.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "imaging/jpeg_writer.h"
#include "indexing/folder_pipeline.h"
#include "library/thumbnails.h"
#include "runtime/model_runtime.h"
#include "tests/support/face_models.h"
#include "tests/support/faces_pass_fixture.h"
#include "tests/support/fake_face_services.h"
#include "tests/support/library_rows.h"
#include "tests/support/stand_in_models.h"
#include "tests/support/video_clips.h"
#include "video/ffmpeg.h"

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;

// Runs index_folder over a folder of generated pictures and videos, then checks the library rows,
// the crop files, the face store and the progress reports it leaves. A test adds files, calls
// run(), which builds a fresh job and drives the stages, and reads the results through the same
// open library. The fakes in services_ note each stage and each video's setup. Those notes outlive
// a run, so a test that runs twice clears the log itself or allows for the earlier entries.
class FolderJobTest : public test::FacesPassTest {
 protected:
  void SetUp() override {
    folder_.people_videos = settings::VideoFacesChoice::kBalanced;
    settings_.read_text_in_images = false;
    open_library();
    std::ifstream in(test::stand_in_model("stand_in_tokenizer.json"), std::ios::binary);
    const std::string tokenizer(std::istreambuf_iterator<char>(in), {});
    runtime_ = std::make_shared<runtime::ModelRuntime>(
        test::install_stand_in_variant(data(), settings::ModelVariant::kCompact, tokenizer));
    test::install_face_model_files(data());
    locate_ffmpeg();
  }

  // The buffer must hold 64 * 48 * 3 = 9216 bytes, one per colour channel of each pixel. A failed
  // ASSERT only leaves this helper; the test goes on.
  void add_picture(const std::string& name, uint8_t shade) {
    imaging::Image image{64, 48, imaging::PixelFormat::kRgb,
                         std::vector<uint8_t>(64 * 48 * 3, shade)};
    ASSERT_TRUE(imaging::write_jpeg(image, folder_.path / name));
  }
  void add_video(const std::string& name) {
    ASSERT_TRUE(test::make_test_pattern(folder_.path / name, 3, 10, 10));
  }

  // The job is built anew each time, so a change to folder_ or settings_ between two runs takes
  // effect, and the counts start at 0. The library is kept, so a second run meets the rows of the
  // first. Only events_ is cleared here, not the services' log or setups.
  Result<IndexPhase> run() {
    events_.clear();
    job_ = IndexJob{settings_,      data(), index_, runtime_,        nullptr,
                    faces_runtime_, 0,      0,      loaded_engines()};
    // Reports of the file scan are left out, so the expected lists hold only later steps. An entry
    // reads step, phase, count, as in "videoFaces indexing 1".
    job_.progress = [this](IndexProgress p) {
      if (p.step != IndexStep::kFiles) {
        events_.push_back(std::string(to_text(p.step)) + " " + std::string(to_text(p.phase)) + " " +
                          std::to_string(p.done));
      }
    };
    return index_folder(services_, job_, folder_, services_.stages());
  }

  // Sorted by name, so expected lists can be written in file name order whatever order the videos
  // were handled in.
  std::vector<std::pair<std::string, int64_t>> video_versions() {
    return index_->on_library([&](db::Database& conn) {
      auto st =
          conn.prepare("SELECT name, faces_ver FROM files WHERE kind = 'video' ORDER BY name");
      std::vector<std::pair<std::string, int64_t>> out;
      while (st && *st->step()) out.emplace_back(st->column_text(0), st->column_int64(1));
      return out;
    });
  }

  std::shared_ptr<runtime::ModelRuntime> runtime_;
  test::FakeFaceServices services_;
};

TEST_F(FolderJobTest, AFolderOfPicturesAndVideosEndToEnd) {
  add_picture("a.jpg", 40);
  add_picture("b.jpg", 200);
  add_video("c.mp4");
  add_video("d.mp4");
  ASSERT_EQ(run(), IndexPhase::kDone);
  // Two pictures and two videos, each extracted and stored for the first time.
  EXPECT_EQ(job_.added, 4u);
  EXPECT_EQ(video_versions(),
            (std::vector<std::pair<std::string, int64_t>>{{"c.mp4", 2213}, {"d.mp4", 2213}}));
  // The video pass counts from 0 again after the photos: a step of its own, for its own words.
  EXPECT_EQ(events_, (std::vector<std::string>{"videoFaces indexing 0", "videoFaces indexing 1",
                                               "videoFaces indexing 2", "videoFaces done 2"}));

  // The photo pass, then each video stored and its crops written, then one regrouping with the
  // new face vectors already in the store.
  EXPECT_EQ(services_.log, (std::vector<std::string>{"photos lib", "group"}));
  size_t crops = 0;
  int64_t stored_faces = 0;
  {
    // Each stored face must have its own crop file, found by the face's id.
    index_->on_library([&](db::Database& conn) {
      auto st = conn.prepare("SELECT id FROM faces ORDER BY id");
      while (st && *st->step()) {
        ++stored_faces;
        EXPECT_TRUE(fs::exists(face_crop_path(*index_, st->column_int64(0))));
      }
    });
  }
  // Counts the files on disk independently of the rows. Together with the check by id, equal
  // counts mean no crop lacks a face.
  for (const auto& entry : fs::directory_iterator(face_crops_dir(*index_))) {
    crops += entry.path().extension() == ".jpg" ? 1 : 0;
  }
  // Without this, the equalities below would also hold for a run that found no face, as 0 == 0.
  EXPECT_GT(stored_faces, 0);
  EXPECT_EQ(crops, static_cast<size_t>(stored_faces));
  // The count was taken when grouping was called, so it shows the vectors were stored before that
  // call and not after it.
  EXPECT_EQ(services_.face_rows_at_group, static_cast<size_t>(stored_faces));
  // Rows no longer live are skipped, so replaced entries cannot raise the count.
  const size_t video_rows = index_->read_face_vectors([](const EmbeddingStore& s) {
    size_t n = 0;
    for (size_t r = 0; r < s.rows(); ++r) n += s.live(r) && s.kind(r) == 2 ? 1 : 0;
    return n;
  });
  EXPECT_EQ(video_rows, static_cast<size_t>(stored_faces));

  // Nothing is due again at the same or a sparser detail; a denser one scans both again.
  const int64_t last = test::query_count(*index_, "SELECT MAX(id) FROM faces");
  services_.log.clear();
  // A sparser choice accepts version 2213 as well, so neither video is due.
  folder_.people_videos = settings::VideoFacesChoice::kFaster;
  ASSERT_EQ(run(), IndexPhase::kDone);
  // Faces stored again get new, higher ids, so an unchanged maximum means nothing was rewritten.
  EXPECT_EQ(test::query_count(*index_, "SELECT MAX(id) FROM faces"), last);
  EXPECT_EQ(services_.setups.size(), 2u) << "no video was looked at again";
  // Detailed accepts 2313 alone, so both videos at 2213 become due.
  folder_.people_videos = settings::VideoFacesChoice::kDetailed;
  ASSERT_EQ(run(), IndexPhase::kDone);
  EXPECT_EQ(video_versions(),
            (std::vector<std::pair<std::string, int64_t>>{{"c.mp4", 2313}, {"d.mp4", 2313}}));
}

TEST_F(FolderJobTest, CancelDuringTheThirdVideoKeepsTheFirstTwo) {
  for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) add_video(name);
  // The hook runs while a frame is being scored, and setups grows by one per video, so a size of 3
  // places the cancel inside the third video's analysis.
  services_.tracking.score = [this](const imaging::Image&, uint32_t) {
    if (services_.setups.size() == 3) index_->jobs().cancel_jobs(false);
    return 1.0f;
  };
  ASSERT_EQ(run(), IndexPhase::kCanceled);
  // The interrupted video is not counted: two were finished, so the last report says 2.
  EXPECT_EQ(events_.back(), "videoFaces canceled 2");
  // The third video keeps 0, so a later pass will pick it up again.
  EXPECT_EQ(video_versions(), (std::vector<std::pair<std::string, int64_t>>{
                                  {"a.mp4", 2213}, {"b.mp4", 2213}, {"c.mp4", 0}}));
  // A canceled pass ends without regrouping, even though two videos had new faces stored.
  EXPECT_EQ(std::count(services_.log.begin(), services_.log.end(), "group"), 0);
}

// The folder's videos stop being looked at while the second one is tracked: that one is left as
// it was, the third is not looked at, and the first keeps its faces.
TEST_F(FolderJobTest, VideoFacesStoppedDuringTheSecondVideoKeepTheFirstOnly) {
  for (const char* name : {"a.mp4", "b.mp4", "c.mp4"}) add_video(name);
  // run() calls index_folder directly, with no worker to fill in the queue, so the test marks
  // "lib" as the running job before asking to stop its faces.
  index_->jobs().edit_jobs_for_test([](JobState& jobs) {
    jobs.running = true;
    jobs.current = "lib";
  });
  services_.tracking.score = [this](const imaging::Image&, uint32_t) {
    // kVideos stops the video pass only; the photo pass gives way to kAll alone.
    if (services_.setups.size() == 2) index_->jobs().stop_faces("lib", FacesStop::kVideos);
    return 1.0f;
  };
  // Stopping the video faces is no cancel: the folder's job still ends as done.
  ASSERT_EQ(run(), IndexPhase::kDone);
  EXPECT_EQ(services_.setups.size(), 2u);
  EXPECT_EQ(test::query_count(*index_, "SELECT COUNT(*) FROM files WHERE faces_ver = 2213"), 1);
  // The second video, stopped midway, and the third, never started.
  EXPECT_EQ(test::query_count(*index_, "SELECT COUNT(*) FROM files WHERE faces_ver = 0"), 2);
  // Only the first video owns faces, so the second left no partial result behind.
  EXPECT_EQ(test::query_count(*index_, "SELECT COUNT(DISTINCT file_id) FROM faces"), 1);
}

TEST_F(FolderJobTest, AVideoWithAFailedFrameKeepsItsFacesUntilANextPass) {
  add_video("a.mp4");
  ASSERT_EQ(run(), IndexPhase::kDone);
  const int64_t faces = test::query_count(*index_, "SELECT COUNT(*) FROM faces");
  const int64_t last = test::query_count(*index_, "SELECT MAX(id) FROM faces");
  // With no faces there would be no highest id to compare, and the checks below would prove
  // nothing.
  ASSERT_GT(faces, 0);

  // Makes the finished video due again; at balanced it would be passed over and the failing frames
  // never reached.
  folder_.people_videos = settings::VideoFacesChoice::kDetailed;
  services_.tracking.fail_frames = true;
  // The first run logged a "group" of its own, which would spoil the count below.
  services_.log.clear();
  ASSERT_EQ(run(), IndexPhase::kDone);
  // The old version stays, so the video is still due at this detail.
  EXPECT_EQ(video_versions(), (std::vector<std::pair<std::string, int64_t>>{{"a.mp4", 2213}}));
  EXPECT_EQ(test::query_count(*index_, "SELECT MAX(id) FROM faces"), last);
  EXPECT_EQ(std::count(services_.log.begin(), services_.log.end(), "group"), 0);

  // Nothing else changes, so it is the kept version alone that brings the video back.
  services_.tracking.fail_frames = false;
  ASSERT_EQ(run(), IndexPhase::kDone);
  EXPECT_EQ(video_versions(), (std::vector<std::pair<std::string, int64_t>>{{"a.mp4", 2313}}));
  // Even the lowest id is above the old highest: every earlier face row was replaced.
  EXPECT_GT(test::query_count(*index_, "SELECT MIN(id) FROM faces"), last);
}

TEST_F(FolderJobTest, JpegCropsAreWrittenAsTheyCame) {
  add_video("a.mp4");
  services_.tracking.jpeg_crops = true;
  ASSERT_EQ(run(), IndexPhase::kDone);
  index_->on_library([&](db::Database& conn) {
    auto st = conn.prepare("SELECT id FROM faces ORDER BY id LIMIT 1");
    ASSERT_TRUE(st && *st->step());
    std::ifstream in(face_crop_path(*index_, st->column_int64(0)), std::ios::binary);
    // Compared byte for byte. The fake's text is no real picture, so decoding and encoding it
    // again could not give the same bytes.
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "\xFF\xD8 fake jpeg");
  });
}

}  // namespace
}  // namespace lumetra::index
