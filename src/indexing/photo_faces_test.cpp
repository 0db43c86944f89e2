// The photo faces pass on a real library with the stand-in face models: pictures the tests paint
// (a red square on a 32-pixel cell is a face), crops on disk, the face store, the carry-over of
// earlier decisions and the pass's stops.
#include "indexing/photo_faces.h"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "imaging/orientation.h"
#include "indexing/folder_pipeline.h"
#include "indexing/photo_faces_fixture.h"
#include "library/thumbnails.h"
#include "settings/data_layout.h"
#include "tests/support/oriented_pictures.h"
#include "tests/support/stderr_capture.h"

namespace lumetra::index::indexer {
namespace {

namespace fs = std::filesystem;

// The stages build on each other: a first scan, a rerun with nothing due, then reruns with the
// pass switched off in turn.
TEST_F(PhotoFacesTest, StoresEachPhotosFacesWithCropsAndVectors) {
  const int64_t two = add_photo("two.jpg", {{1, 1}, {5, 2}});
  const int64_t none = add_photo("none.jpg", {});
  ASSERT_EQ(run(), IndexPhase::kDone);
  // The count is reported once before the first photo and again after each one; the photo without
  // faces counts like the other.
  EXPECT_EQ(events_,
            (std::vector<std::string>{"indexing 0/2", "indexing 1/2", "indexing 2/2", "done 2/2"}));
  // A photo without faces is stamped as well, or it would be due again at every job.
  EXPECT_EQ(ver(two), "13");
  EXPECT_EQ(ver(none), "13");
  const std::vector<int64_t> ids = face_ids(two);
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_TRUE(face_ids(none).empty());
  for (int64_t id : ids) {
    EXPECT_TRUE(fs::exists(face_crop_path(*index_, id))) << id;
    // No person, no assigner and not yet grouped: a new face carries no decision.
    EXPECT_EQ(decision(id), "0 - 0");
  }
  // The face on cell (1, 1): a 48-pixel box centred on it, as fractions of the picture.
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces WHERE abs(x - 24.0 / 256) < 1e-4 AND "
                  "abs(y - 24.0 / 128) < 1e-4 AND abs(w - 48.0 / 256) < 1e-4 AND tier = 'compact' "
                  "AND length(embedding) = 132 AND time_ms IS NULL"),
            1);
  EXPECT_EQ(image_vectors(two), 2u);
  EXPECT_EQ(groupings_, 1);

  // Nothing left to scan: a regrouping only while a face is ungrouped.
  ASSERT_EQ(run(), IndexPhase::kDone);
  // run() clears events_ first, so an empty list means that this job reported nothing. groupings_
  // is not cleared and adds up over the jobs.
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(groupings_, 2);
  exec("UPDATE faces SET grouped = 1");
  ASSERT_EQ(run(), IndexPhase::kDone);
  EXPECT_EQ(groupings_, 2);

  // People off, for the settings or the folder, or no models: nothing at all.
  exec("UPDATE files SET faces_ver = 0");
  // With faces_ver at 0 both photos are due, so the silence below comes from the switch alone.
  // Each switch is put back before the next is tried; the models are not, so their removal goes
  // last.
  settings_.people_enabled = false;
  ASSERT_EQ(run(), IndexPhase::kDone);
  settings_.people_enabled = true;
  folder_.people = false;
  ASSERT_EQ(run(), IndexPhase::kDone);
  folder_.people = true;
  fs::remove_all(data_layout::face_models_dir(data()));
  ASSERT_EQ(run(), IndexPhase::kDone);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(ver(two), "0");
  EXPECT_EQ(groupings_, 2);
}

// A phone saves a portrait photo as landscape pixels and the orientation to turn them by: its
// faces are those of the same photo saved upright, with their boxes in the upright frame.
// A grouping run that fails is logged and shown on the faces step, and the folder's next jobs do
// not run it again over the same ungrouped faces: only once they change (new faces, faces
// grouped meanwhile) is it tried again.
TEST_F(PhotoFacesTest, AFailedGroupingIsShownAndWaitsForTheFacesToChange) {
  int runs = 0;
  bool fails = true;
  std::vector<std::string> messages;
  hook_ = [&](const IndexProgress& p) {
    if (p.phase == IndexPhase::kFailed) messages.push_back(p.message.value_or("none"));
  };
  // Only the grouping itself is replaced, by one that counts its runs and fails on demand; the
  // pass and group_faces_with around it are real. `fails` is captured by reference, so the test
  // can change the outcome between jobs.
  group_ = [&](SearchIndex& index) {
    return group_faces_with(index, [&](SearchIndex&) -> Result<faces::GroupingStats> {
      ++runs;
      if (fails) return fail(AppError::io(std::make_error_code(std::errc::not_enough_memory)));
      return faces::GroupingStats{};
    });
  };
  add_photo("two.jpg", {{1, 1}, {4, 2}});
  test::StderrCapture log;
  // The stage still ends as done although the grouping failed: the faces are stored by then, and
  // only the last event says "failed" instead of "done".
  ASSERT_EQ(run(), IndexPhase::kDone);
  EXPECT_EQ(events_, (std::vector<std::string>{"indexing 0/1", "indexing 1/1", "failed 1/1"}));
  EXPECT_EQ(messages, std::vector<std::string>{std::string(kGroupingFailed)});
  EXPECT_NE(
      log.text().find("lumetra: grouping faces into people failed: " +
                      AppError::io(std::make_error_code(std::errc::not_enough_memory)).message()),
      std::string::npos);
  EXPECT_EQ(runs, 1);

  for (int job = 0; job < 3; ++job) ASSERT_EQ(run(), IndexPhase::kDone);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(runs, 1);

  add_photo("one.jpg", {{2, 2}});
  ASSERT_EQ(run(), IndexPhase::kDone);
  EXPECT_EQ(events_, (std::vector<std::string>{"indexing 0/1", "indexing 1/1", "failed 1/1"}));
  EXPECT_EQ(runs, 2);
  ASSERT_EQ(run(), IndexPhase::kDone);
  EXPECT_EQ(runs, 2);

  // Grouping one face by hand shrinks the ungrouped ones from three to two, which is change enough
  // without a new photo. Nothing is scanned, so the successful run reports no event.
  exec("UPDATE faces SET grouped = 1 WHERE id = (SELECT MIN(id) FROM faces)");
  fails = false;
  ASSERT_EQ(run(), IndexPhase::kDone);
  EXPECT_TRUE(events_.empty());
  EXPECT_EQ(runs, 3);
  // Once a run succeeds nothing is held back: ungrouped faces are grouped at every job, as before.
  ASSERT_EQ(run(), IndexPhase::kDone);
  EXPECT_EQ(runs, 4);
}

TEST_F(PhotoFacesTest, APhotoSavedTurnedHasTheFacesOfTheUprightOne) {
  // Painted here because add_photo makes 256 × 128 pictures only. The two cells lie unevenly: a
  // half turn would move (1, 1) and (2, 5) of the 4 × 8 grid to (2, 6) and (1, 2), so an ignored
  // orientation shows in the boxes.
  imaging::Image upright{128, 256, imaging::PixelFormat::kRgb,
                         std::vector<uint8_t>(128 * 256 * 3, 0)};
  for (const auto& [cx, cy] : {std::pair{1u, 1u}, std::pair{2u, 5u}}) {
    for (uint32_t y = cy * 32; y < cy * 32 + 32; ++y) {
      for (uint32_t x = cx * 32; x < cx * 32 + 32; ++x) upright.pixels[(y * 128 + x) * 3] = 255;
    }
  }
  ASSERT_TRUE(imaging::write_jpeg(upright, folder_.path / "upright.jpg", 100));
  const int64_t reference =
      test::add_file_row(*index_, folder_.id, folder_.path / "upright.jpg", "image");
  // Each saved as the camera would: the pixels turned back, the tag saying how to undo it.
  const std::pair<imaging::Orientation, imaging::Orientation> saved[] = {
      {imaging::Orientation::kRotated180, imaging::Orientation::kRotated180},
      {imaging::Orientation::kRotated90, imaging::Orientation::kRotated270},
      {imaging::Orientation::kRotated270, imaging::Orientation::kRotated90}};
  std::vector<int64_t> turned;
  for (const auto& [tag, back] : saved) {
    imaging::Image stored = upright;
    // turn_upright serves as a plain rotation here. The turn applied and the one the tag asks for
    // add up to a full turn, such as 270 and 90 degrees.
    imaging::turn_upright(stored, back);
    const std::vector<uint8_t> jpeg = imaging::encode_jpeg(stored, 100).value();
    const std::string name = "turned-" + std::to_string(static_cast<int>(tag)) + ".jpg";
    std::ofstream(folder_.path / name, std::ios::binary) << test::with_jpeg_orientation(
        std::string(jpeg.begin(), jpeg.end()), static_cast<uint16_t>(tag));
    turned.push_back(test::add_file_row(*index_, folder_.id, folder_.path / name, "image"));
  }
  ASSERT_EQ(run(), IndexPhase::kDone);

  // Ordered by place, not by id, so that faces pair up even when a turned photo has them found in
  // another order.
  const auto boxes = [&](int64_t file_id) {
    return index_->on_library([&](db::Database& conn) {
      std::vector<std::array<double, 4>> out;
      auto st =
          conn.prepare("SELECT x, y, w, h FROM faces WHERE file_id = " + std::to_string(file_id) +
                       " ORDER BY y, x");
      while (st && *st->step()) {
        out.push_back({st->column_double(0), st->column_double(1), st->column_double(2),
                       st->column_double(3)});
      }
      return out;
    });
  };
  const std::vector<std::array<double, 4>> expected = boxes(reference);
  ASSERT_EQ(expected.size(), 2u);
  for (size_t i = 0; i < turned.size(); ++i) {
    SCOPED_TRACE(static_cast<int>(saved[i].first));
    const std::vector<std::array<double, 4>> found = boxes(turned[i]);
    ASSERT_EQ(found.size(), expected.size());
    for (size_t f = 0; f < found.size(); ++f) {
      // Boxes are fractions of the picture, so 1e-3 allows about 0.13 pixel across and 0.26 pixel
      // down.
      for (size_t k = 0; k < 4; ++k) EXPECT_NEAR(found[f][k], expected[f][k], 1e-3) << f << k;
    }
  }
}

// A rescan replaces the face's row by one with a new id, so whatever names the old id has to move
// to the new one: the person, the rejection and the cover.
TEST_F(PhotoFacesTest, ARescanPassesPersonRejectionsAndCoverToTheFaceInItsPlace) {
  const int64_t photo = add_photo("p.jpg", {{2, 1}});
  ASSERT_EQ(run(), IndexPhase::kDone);
  const std::vector<int64_t> before = face_ids(photo);
  ASSERT_EQ(before.size(), 1u);
  const std::string old_id = std::to_string(before[0]);
  exec(
      "INSERT INTO people (id, name, created_at) VALUES (7, 'Ann', 0), (8, 'Bo', 0);"
      "UPDATE faces SET person_id = 7, assigned_by = 'user', grouped = 1 WHERE id = " +
      old_id + "; INSERT INTO face_rejections (face_id, person_id) VALUES (" + old_id +
      ", 8); UPDATE people SET cover_face_id = " + old_id +
      " WHERE id = 7; UPDATE files SET faces_ver = 0");
  // Checked now, so that its absence after the rescan means that the rescan removed it.
  ASSERT_TRUE(fs::exists(face_crop_path(*index_, before[0])));

  ASSERT_EQ(run(), IndexPhase::kDone);
  const std::vector<int64_t> after = face_ids(photo);
  ASSERT_EQ(after.size(), 1u);
  // With an unchanged id, finding the person and the cover below would prove nothing: they would
  // still sit on the old row.
  ASSERT_NE(after[0], before[0]);
  const std::string new_id = std::to_string(after[0]);
  EXPECT_EQ(decision(after[0]), "7 user 1");
  EXPECT_EQ(decision(before[0]), "no row");
  EXPECT_FALSE(fs::exists(face_crop_path(*index_, before[0])));
  EXPECT_TRUE(fs::exists(face_crop_path(*index_, after[0])));
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_rejections WHERE face_id = " + new_id +
                  " AND person_id = 8"),
            1);
  EXPECT_EQ(count("SELECT cover_face_id FROM people WHERE id = 7"), after[0]);
  // Two would mean that the old face's vector still counts as live.
  EXPECT_EQ(image_vectors(photo), 1u);
}

// The first face is dismissed and the second turned into a drawn one, so the rescan finds a face
// in both places and may add neither.
TEST_F(PhotoFacesTest, DismissedAndDrawnBoxesBlockTheFacesFoundThere) {
  const int64_t photo = add_photo("p.jpg", {{1, 1}, {5, 2}});
  ASSERT_EQ(run(), IndexPhase::kDone);
  const std::vector<int64_t> ids = face_ids(photo);
  ASSERT_EQ(ids.size(), 2u);
  const std::string a = std::to_string(ids[0]), b = std::to_string(ids[1]);
  const std::string file = std::to_string(photo);
  exec(
      "INSERT INTO face_dismissals (file_id, x, y, w, h) SELECT file_id, x, y, w, h FROM faces "
      "WHERE id = " +
      a + "; UPDATE faces SET manual = 1, person_id = NULL WHERE id = " + b +
      "; UPDATE files SET faces_ver = 0");
  ASSERT_EQ(run(), IndexPhase::kDone);
  // face_ids() leaves out manual faces, so an empty list covers both places; the drawn face is
  // looked up by its id instead.
  EXPECT_TRUE(face_ids(photo).empty());
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces WHERE manual = 1 AND id = " + b), 1);
  EXPECT_EQ(ver(photo), "13");
}

TEST_F(PhotoFacesTest, APhotoThatCannotBeAnalysedNowIsLeftAsItWas) {
  exec("INSERT INTO people (id, name, created_at) VALUES (7, 'Ann', 0)");
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> spoil;
  };
  // The order matters: the last case changes the models for the whole library and is not undone,
  // so a photo added after it could not get its first scan.
  const Case cases[] = {
      {"deleted", [](const fs::path& p) { fs::remove(p); }},
      {"unreadable", [](const fs::path& p) { std::ofstream(p, std::ios::trunc) << "partial"; }},
      {"analysis fails",
       [this](const fs::path&) {
         test::install_stand_in_face_models(data(), "face_detector.onnx",
                                            "face_recognizer_nan.onnx");
         // The next run must load the replaced files, not go on with models already loaded.
         faces_runtime_->unload();
       }},
  };
  std::vector<int64_t> spoiled;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path path = folder_.path / (std::string(c.what) + ".jpg");
    const int64_t photo = add_photo(path.filename().string(), {{2, 1}});
    ASSERT_EQ(run(), IndexPhase::kDone);
    ASSERT_EQ(face_ids(photo).size(), 1u);
    exec("UPDATE faces SET person_id = 7, assigned_by = 'user', grouped = 1 WHERE file_id = " +
         std::to_string(photo) +
         "; UPDATE files SET faces_ver = 0 WHERE id = " + std::to_string(photo));
    spoiled.push_back(photo);
    c.spoil(path);

    ASSERT_EQ(run(), IndexPhase::kDone);
    // Earlier photos stay spoiled and due, so each job takes them up again: the third case ends
    // with "done 3/3", which counts photos that could not be analysed.
    const std::string n = std::to_string(spoiled.size());
    EXPECT_EQ(events_.back(), "done " + n + "/" + n);
    for (int64_t id : spoiled) {
      EXPECT_EQ(ver(id), "0");
      const std::vector<int64_t> kept = face_ids(id);
      ASSERT_EQ(kept.size(), 1u);
      EXPECT_EQ(decision(kept[0]), "7 user 1");
    }
  }
}

TEST_F(PhotoFacesTest, PauseCancelAndPeopleOffAreSeenBetweenTwoPhotos) {
  std::vector<int64_t> photos;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "d.jpg"})
    photos.push_back(add_photo(name, {}));
  struct Case {
    const char* what;
    std::function<void(const IndexProgress&)> hook;
    IndexPhase outcome;
    std::vector<std::string> events;
    int groupings;
  };
  const Case cases[] = {
      {"pause",
       [this](const IndexProgress& p) {
         // The hook acts on the report of the first photo, yet the second is still scanned: the
         // stop shows at 2 of 4 in all three cases.
         if (p.phase == IndexPhase::kIndexing && p.done == 1) index_->jobs().set_user_hold(true);
         // run() blocks this thread, so the hold has to be lifted from inside the paused report,
         // or the pass would wait on.
         if (p.phase == IndexPhase::kPaused) index_->jobs().set_user_hold(false);
       },
       IndexPhase::kDone,
       {"indexing 0/4", "indexing 1/4", "indexing 2/4", "paused 2/4", "indexing 2/4",
        "indexing 3/4", "indexing 4/4", "done 4/4"},
       1},
      {"People off",
       [this](const IndexProgress& p) {
         if (p.phase == IndexPhase::kIndexing && p.done == 1) {
           ASSERT_TRUE(index_->set_active_face_tier(false));
         }
       },
       IndexPhase::kDone,
       {"indexing 0/4", "indexing 1/4", "indexing 2/4", "done 2/4"},
       0},
      {"cancel",
       [this](const IndexProgress& p) {
         if (p.phase == IndexPhase::kIndexing && p.done == 1) index_->jobs().cancel_jobs(false);
       },
       IndexPhase::kCanceled,
       {"indexing 0/4", "indexing 1/4", "indexing 2/4", "canceled 2/4"},
       0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // run() clears only events_, so each case makes the photos due, turns the face tier back on
    // and restarts the count itself.
    exec("UPDATE files SET faces_ver = 0");
    ASSERT_TRUE(index_->set_active_face_tier(true));
    groupings_ = 0;
    hook_ = c.hook;
    Result<IndexPhase> outcome = run();
    ASSERT_TRUE(outcome);
    EXPECT_EQ(*outcome, c.outcome);
    EXPECT_EQ(events_, c.events);
    // The resumed job regroups once although these pictures hold no face; a stopped one does not,
    // not even when it ends as done.
    EXPECT_EQ(groupings_, c.groupings);
    // Four expected events mean a stop after two photos, which leaves the third due; the paused
    // job, with eight, went through them all.
    EXPECT_EQ(ver(photos[2]), c.events.size() == 4 ? "0" : "13");
  }
}

// The real analysis, which calls `analysed` once it has found a photo's faces, before the pass
// stores them.
class AnalysisThen : public faces::FaceAnalysis {
 public:
  explicit AnalysisThen(std::function<void()> analysed) : analysed_(std::move(analysed)) {}
  Result<std::optional<std::vector<faces::AnalyzedFace>>> analyze_picture(IndexJob& job,
                                                                          unsigned threads,
                                                                          const imaging::Image& rgb,
                                                                          float min_face) override {
    // The faces are found before the callback runs but handed to the pass after it, so a stop made
    // there falls between analysis and storing.
    auto found = FaceAnalysis::analyze_picture(job, threads, rgb, min_face);
    analysed_();
    return found;
  }

 private:
  std::function<void()> analysed_;
};

TEST_F(PhotoFacesTest, StoppingWhileAPhotoIsAnalysedStoresNoneOfItsFaces) {
  std::vector<int64_t> photos;
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) photos.push_back(add_photo(name, {{2, 1}}));
  // The fixture calls the pass directly, so the folder is entered as the current job by hand for
  // stop_faces() to act on.
  index_->jobs().edit_jobs_for_test([this](JobState& jobs) { jobs.current = folder_.id; });
  // The stop comes after the pass looked at it for the second photo, as the user's would while
  // that photo's faces are being found.
  int analysed = 0;
  AnalysisThen analysis([&] {
    if (++analysed == 2) index_->jobs().stop_faces(folder_.id, FacesStop::kAll);
  });
  ASSERT_EQ(run(analysis), IndexPhase::kDone);
  EXPECT_EQ(analysed, 2);
  // The second photo was analysed but is not counted, and the third is never begun.
  EXPECT_EQ(events_, (std::vector<std::string>{"indexing 0/3", "indexing 1/3", "done 1/3"}));
  EXPECT_EQ(ver(photos[0]), "13");
  EXPECT_EQ(face_ids(photos[0]).size(), 1u);
  for (int64_t photo : {photos[1], photos[2]}) {
    SCOPED_TRACE(photo);
    EXPECT_EQ(ver(photo), "0");
    EXPECT_TRUE(face_ids(photo).empty());
    EXPECT_EQ(image_vectors(photo), 0u);
  }
  // The one crop on disk is that of the first photo's face; the second photo left no file behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(face_crops_dir(*index_)), {}), 1);
}

}  // namespace
}  // namespace lumetra::index::indexer
