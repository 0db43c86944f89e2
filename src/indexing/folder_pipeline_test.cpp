// The folder pipeline's stages and the video faces pass's rules, with a stand-in for the folder
// scan that writes rows into the real library database and fakes for the face analysis.
#include "indexing/folder_pipeline.h"

#include <gtest/gtest.h>

#include <fstream>

#include "settings/data_layout.h"
#include "tests/support/face_models.h"
#include "tests/support/faces_pass_fixture.h"
#include "tests/support/fake_face_services.h"
#include "video/ffmpeg.h"

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;
using settings::PeopleVideoDetail;
using settings::VideoFacesChoice;

// Checks which stored versions and settings make a video due, then drives index_folder with a
// scripted scan to see which stages run and what the video pass reports. Tests write video rows
// straight into the library, and run() gives the scan's outcome, so a stage can be made to cancel
// or fail at will. In the rules here, a version satisfies its own detail and any sparser one: at
// 1, a video at 2313 is done while one at 2113 is due.
TEST(VideoFacesRulesTest, SatisfiedVersionsAndDetails) {
  EXPECT_EQ(video_faces_versions(0), (std::vector<int64_t>{2113, 2213, 2313}));
  EXPECT_EQ(video_faces_versions(1), (std::vector<int64_t>{2213, 2313}));
  EXPECT_EQ(video_faces_versions(2), (std::vector<int64_t>{2313}));
  EXPECT_EQ(base_interval(PeopleVideoDetail::kFaster), 4.0);
  EXPECT_EQ(base_interval(PeopleVideoDetail::kBalanced), 2.0);
  EXPECT_EQ(base_interval(PeopleVideoDetail::kDetailed), 1.0);

  struct Case {
    VideoFacesChoice choice;
    bool settings_videos;
    // Empty when the folder's videos are not to be looked at.
    std::optional<PeopleVideoDetail> detail;
  };
  // Where the folder makes its own choice, the settings' switch is set the other way, so the row
  // passes only if the folder's choice wins. The switch decides in the two kDefault rows.
  const Case cases[] = {
      {VideoFacesChoice::kOff, true, std::nullopt},
      {VideoFacesChoice::kDefault, false, std::nullopt},
      {VideoFacesChoice::kDefault, true, PeopleVideoDetail::kDetailed},
      {VideoFacesChoice::kFaster, false, PeopleVideoDetail::kFaster},
      {VideoFacesChoice::kBalanced, false, PeopleVideoDetail::kBalanced},
      {VideoFacesChoice::kDetailed, false, PeopleVideoDetail::kDetailed},
  };
  settings::Settings s;
  // Differs from the faster and balanced choices, so those rows would fail if the settings' detail
  // were used in place of the folder's.
  s.people_video_detail = PeopleVideoDetail::kDetailed;
  settings::LibraryFolder folder;
  for (const Case& c : cases) {
    s.people_videos = c.settings_videos;
    folder.people_videos = c.choice;
    EXPECT_EQ(folder_video_detail(s, folder), c.detail)
        << static_cast<int>(c.choice) << " " << c.settings_videos;
  }
}

// The scan is replaced, so no embedding model is loaded; the library, the face model files and
// ffmpeg are still set up, since the video pass looks for them.
class FolderPipelineTest : public test::FacesPassTest {
 protected:
  void SetUp() override {
    folder_.people_videos = VideoFacesChoice::kBalanced;
    open_library();
    test::install_face_model_files(data());
    locate_ffmpeg();
  }

  // A video row of the folder, as the scan would have stored it.
  void add_video(int64_t id, const fs::path& path, int64_t faces_ver = 0) {
    // The row carries the folder's id, so the pass selects it, and the file itself need not exist.
    // A faces_ver of 0 satisfies no detail, which makes the video due by default.
    index_->on_library([&](db::Database& conn) {
      const db::Param row[] = {id, std::string(folder_.id), path.string(), faces_ver};
      ASSERT_TRUE(
          db::execute(conn,
                      "INSERT INTO files (id, folder_id, path, name, kind, size, modified, "
                      "indexed_at, faces_ver) VALUES (?1, ?2, ?3, 'v', 'video', 1, 1, 1, ?4)",
                      row));
    });
  }
  int64_t faces_ver(int64_t id) {
    return count("SELECT faces_ver FROM files WHERE id = " + std::to_string(id));
  }

  // The default outcome lets the later stages run; another phase or an error plays a scan that
  // ended the job. The services' log and setups carry over from one run to the next.
  Result<IndexPhase> run(const settings::LibraryFolder& folder,
                         Result<IndexPhase> scan_outcome = IndexPhase::kDone) {
    events_.clear();
    job_ = IndexJob{settings_,      data(), index_, nullptr,         nullptr,
                    faces_runtime_, 0,      0,      loaded_engines()};
    job_.progress = [this](IndexProgress p) {
      // Only the video pass is recorded, so an empty list means it reported nothing. An entry
      // reads phase, done/total, as in "indexing 0/1".
      if (p.step == IndexStep::kVideoFaces)
        events_.push_back(to_text(p.phase).data() + std::string(" ") + std::to_string(p.done) +
                          "/" + std::to_string(p.total));
    };
    // Logs into the same list as the other fakes, so one comparison checks both which stages ran
    // and their order.
    FolderScan scan = [&](IndexJob&, const settings::LibraryFolder& f) {
      services_.log.push_back("scan " + f.id);
      return scan_outcome;
    };
    return index_folder(services_, job_, folder, services_.stages(scan));
  }

  test::FakeFaceServices services_;
};

TEST_F(FolderPipelineTest, TheVideoPassRunsOnlyWhenEverythingItNeedsIsThere) {
  add_video(1, tmp_.path() / "gone.mp4");
  // As a baseline, the pass runs: the row's file is gone, so it is skipped.
  ASSERT_EQ(run(folder_), IndexPhase::kDone);
  // The row is due and so counts in the total of 1, but a skipped video does not add to the done
  // count.
  EXPECT_EQ(events_, (std::vector<std::string>{"indexing 0/1", "done 0/1"}));

  struct Case {
    const char* what;
    std::function<void(settings::Settings&, settings::LibraryFolder&)> change;
  };
  // The first four cases change only the settings or the folder, which the loop puts back. The
  // last two change ffmpeg's location and the files on disk, which last beyond their turn, so a
  // case added after them would run without both.
  const Case cases[] = {
      {"People off", [](auto& s, auto&) { s.people_enabled = false; }},
      {"folder's People off", [](auto&, auto& f) { f.people = false; }},
      {"folder's videos off", [](auto&, auto& f) { f.people_videos = VideoFacesChoice::kOff; }},
      {"default while the settings' videos are off",
       [](auto& s, auto& f) {
         s.people_videos = false;
         f.people_videos = VideoFacesChoice::kDefault;
       }},
      {"no ffmpeg", [](auto&, auto&) { video::locate_ffmpeg({}); }},
      {"no face models",
       [this](auto&, auto&) { fs::remove_all(data_layout::face_models_dir(data())); }},
  };
  for (const Case& c : cases) {
    // Restored after each case, so one switch turned off does not hide the effect of the next; the
    // folder is a fresh copy for the same reason.
    const settings::Settings kept = settings_;
    settings::LibraryFolder folder = folder_;
    c.change(settings_, folder);
    EXPECT_EQ(run(folder), IndexPhase::kDone) << c.what;
    EXPECT_TRUE(events_.empty()) << c.what;
    settings_ = kept;
  }
  // Brings back what the last two cases took away, leaving the missing face runtime as the only
  // reason for the pass not to run.
  video::locate_ffmpeg(video::ffmpeg_dirs(data()));
  test::install_face_model_files(data());
  faces_runtime_.reset();
  EXPECT_EQ(run(folder_), IndexPhase::kDone);
  EXPECT_TRUE(events_.empty()) << "no face runtime";
  // Holds for the first run too: a video whose file is gone is skipped before any tracking is set
  // up.
  EXPECT_TRUE(services_.setups.empty());
  EXPECT_EQ(faces_ver(1), 0);
}

TEST_F(FolderPipelineTest, EachStageRunsOnlyAfterTheOneBeforeIsDone) {
  // A video that is due, so the pass would report something if it were reached.
  add_video(1, tmp_.path() / "gone.mp4");
  EXPECT_EQ(run(folder_, IndexPhase::kCanceled), IndexPhase::kCanceled);
  EXPECT_EQ(services_.log, std::vector<std::string>{"scan lib"});

  services_.log.clear();
  // The scan's error must come out of index_folder unchanged, not turned into a phase.
  Result<IndexPhase> failed = run(folder_, fail(AppError::Kind::kFolderUnavailable));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), AppError::Kind::kFolderUnavailable);
  EXPECT_EQ(services_.log, std::vector<std::string>{"scan lib"});

  services_.log.clear();
  // Now the scan succeeds and the photo pass is the one to cancel; its outcome becomes the job's.
  services_.photo_outcome = IndexPhase::kCanceled;
  EXPECT_EQ(run(folder_), IndexPhase::kCanceled);
  EXPECT_EQ(services_.log, (std::vector<std::string>{"scan lib", "photos lib"}));
  EXPECT_TRUE(events_.empty());
}

TEST_F(FolderPipelineTest, VideosDoneAtTheSameOrADenserDetailAreLeftAlone) {
  // One version denser than balanced and one equal to it, so the first run has nothing due and
  // reports nothing.
  add_video(1, tmp_.path() / "a.mp4", 2313);
  add_video(2, tmp_.path() / "b.mp4", 2213);
  ASSERT_EQ(run(folder_), IndexPhase::kDone);  // balanced
  EXPECT_TRUE(events_.empty());
  folder_.people_videos = VideoFacesChoice::kDetailed;
  ASSERT_EQ(run(folder_), IndexPhase::kDone);
  // At detailed only the row at 2213 is due, hence a total of 1 and not 2. Its file does not
  // exist, so the done count stays at 0.
  EXPECT_EQ(events_, (std::vector<std::string>{"indexing 0/1", "done 0/1"}));
}

TEST_F(FolderPipelineTest, AnUnreadableVideoIsLeftAsItWas) {
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // run.
  std::ofstream(folder_.path / "broken.mp4") << "not a video at all";
  add_video(1, folder_.path / "broken.mp4");
  ASSERT_EQ(run(folder_), IndexPhase::kDone);
  EXPECT_EQ(faces_ver(1), 0);
  // No "group" entry: no face was stored, so there is nothing to regroup.
  EXPECT_EQ(services_.log, (std::vector<std::string>{"scan lib", "photos lib"}));
  EXPECT_EQ(events_, (std::vector<std::string>{"indexing 0/1", "done 0/1"}));
  // Unlike a missing file, one that exists gets as far as the tracking setup. The assert also
  // guards the access to the first element below.
  ASSERT_EQ(services_.setups.size(), 1u);
  EXPECT_EQ(services_.setups[0].gap_ms, 5000u);
  EXPECT_EQ(services_.setups[0].threshold, 0.53f);
  // Compares addresses: the setup must refer to the caller's own job, not to a copy.
  EXPECT_EQ(services_.setups[0].job, &job_);
}

}  // namespace
}  // namespace lumetra::index
