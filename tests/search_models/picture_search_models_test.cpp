// The picture search's visual part with the stand-in embedding model over painted pictures that
// the folder scan indexed, through the search task.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <set>

#include "imaging/decode.h"
#include "imaging/resample.h"
#include "library/store.h"
#include "search/picture_faces.h"
#include "search/run_search.h"
#include "tests/search_models/colour_library.h"
#include "tests/support/bmp_file.h"
#include "tests/support/face_models.h"
#include "tests/support/library_rows.h"

namespace lumetra::search {
namespace {

namespace fs = std::filesystem;

class PictureSearchModelsTest : public test::ColourLibraryTest {
 protected:
  void SetUp() override {
    test::ColourLibraryTest::SetUp();
    test::write_colour_picture(query(), 230, 20, 20);
    runtime_->unload();
  }

  fs::path query() const { return tmp_.path() / "red query.jpg"; }

  // The search task over settings that name `variant`.
  Result<std::vector<SearchHit>> run(settings::ModelVariant variant, const fs::path& path,
                                     int64_t limit = 60, std::optional<int64_t> face = {}) {
    settings::Settings s = settings_;
    s.model_variant = variant;
    settings::SettingsStore store(tmp_.path() / "settings.json", data(), s,
                                  settings::SettingsRecovery::kNone);
    return run_search({&store, index_.get(), runtime_.get(), faces_.get()},
                      ImageRequest{path.string(), face}, std::nullopt,
                      HitLimit::from_argument(limit));
  }

  std::shared_ptr<faces::FaceRuntime> faces_;

  // The names of the first `count` hits, sorted.
  static std::vector<std::string> first_names(const std::vector<SearchHit>& hits, size_t count) {
    std::vector<std::string> out;
    for (size_t i = 0; i < count && i < hits.size(); ++i) out.push_back(hits[i].file.name);
    std::sort(out.begin(), out.end());
    return out;
  }

  static std::vector<std::string> red_names() {
    std::vector<std::string> red;
    for (int i = 0; i < 24; i += 3) red.push_back("c" + std::to_string(i) + ".jpg");
    std::sort(red.begin(), red.end());
    return red;
  }
};

TEST_F(PictureSearchModelsTest, APictureFindsThePicturesOfItsColour) {
  auto hits = run(settings::ModelVariant::kCompact, query());
  ASSERT_TRUE(hits) << hits.error().message();
  // The stand-in gives every picture much in common; the red ones rank first.
  EXPECT_EQ(first_names(*hits, 8), red_names());
  for (const SearchHit& hit : *hits) EXPECT_FALSE(hit.reason);

  auto few = run(settings::ModelVariant::kCompact, query(), 3);
  ASSERT_TRUE(few);
  EXPECT_EQ(few->size(), 3u);
}

TEST_F(PictureSearchModelsTest, AnOutsidePictureThatCannotBeReadIsRefused) {
  std::ofstream(tmp_.path() / "garbage.jpg") << "not a picture";
  // A BMP declaring 60000 × 60000 pixels: refused before that memory is taken.
  std::string huge = test::two_by_two_bmp();
  test::put_le32(huge, 18, 60000);
  test::put_le32(huge, 22, 60000);
  std::ofstream(tmp_.path() / "huge.bmp", std::ios::binary) << huge;
  for (const char* name : {"missing.jpg", "garbage.jpg", "huge.bmp"}) {
    auto hits = run(settings::ModelVariant::kCompact, tmp_.path() / name);
    ASSERT_FALSE(hits) << name;
    EXPECT_EQ(hits.error().message(), "This picture can't be read. Try a JPG or PNG.") << name;
  }
}

TEST_F(PictureSearchModelsTest, WhileIndexingRunsItsLoadedModelIsUsed) {
  // Idle, the configured variant must be installed, whatever is loaded.
  {
    runtime::ModelRuntime::EmbedderLock lock = runtime_->lock_priority();
    ASSERT_TRUE(runtime_->ensure_embedder(lock, data(), settings::ModelVariant::kCompact));
  }
  auto idle = run(settings::ModelVariant::kPrecise, query());
  ASSERT_FALSE(idle);
  EXPECT_EQ(idle.error().message(), "Download a search model first.");

  index_->jobs().edit_jobs_for_test([](index::JobState& jobs) { jobs.running = true; });
  auto busy = run(settings::ModelVariant::kPrecise, query());
  ASSERT_TRUE(busy) << busy.error().message();
  EXPECT_EQ(first_names(*busy, 8), red_names());
  EXPECT_EQ(runtime_->status()->variant, settings::ModelVariant::kCompact);
}

// A black picture with red squares on 32-pixel cells, each of which the stand-in detector finds
// as a face of the same colours.
void write_faces_picture(const fs::path& path, std::initializer_list<std::pair<int, int>> cells) {
  imaging::Image image{256, 192, imaging::PixelFormat::kRgb,
                       std::vector<uint8_t>(size_t{256} * 192 * 3, 0)};
  for (const auto& [cx, cy] : cells) {
    for (int y = cy * 32; y < cy * 32 + 32; ++y) {
      for (int x = cx * 32; x < cx * 32 + 32; ++x) image.pixels[(size_t(y) * 256 + x) * 3] = 255;
    }
  }
  ASSERT_TRUE(imaging::write_jpeg(image, path));
}

// People on with the stand-in face models; c1.jpg (a green picture) holds a face stored with the
// vector of the painted face.
class PictureFacesModelsTest : public PictureSearchModelsTest {
 protected:
  void SetUp() override {
    PictureSearchModelsTest::SetUp();
    settings_.people_enabled = true;
    test::install_stand_in_face_models(data());
    faces_ = std::make_shared<faces::FaceRuntime>();
    write_faces_picture(one_face(), {{3, 2}});
    write_faces_picture(three_faces(), {{1, 1}, {4, 1}, {2, 4}});

    auto decoded = imaging::decode_file(one_face());
    ASSERT_TRUE(decoded);
    auto found = find_picture_faces(*faces_, data(), settings::CpuLimit::kLight,
                                    imaging::to_rgb(std::move(decoded->image)), true);
    ASSERT_TRUE(found) << found.error().message();
    ASSERT_EQ(found->analyzed.size(), 1u);
    const index::store::QuantizedVector v = index::store::quantize(found->analyzed[0].embedding);
    Result<void> stored = index_->on_library([&](index::db::Database& conn) {
      return conn.exec(("INSERT INTO faces (id, file_id, x, y, w, h, score, quality, tier, "
                        "embedding) SELECT 500, id, 0, 0, 0.5, 0.5, 1, 1, 'compact', " +
                        test::vector_literal(v) + " FROM files WHERE name = 'c1.jpg'")
                           .c_str());
    });
    ASSERT_TRUE(stored) << stored.error().message();
    ASSERT_TRUE(index_->set_active_face_tier(true));
  }

  fs::path one_face() const { return tmp_.path() / "one face.jpg"; }
  fs::path three_faces() const { return tmp_.path() / "three faces.jpg"; }

  // The names of the hits found by a face.
  static std::vector<std::string> face_names(const std::vector<SearchHit>& hits) {
    std::vector<std::string> out;
    for (const SearchHit& hit : hits) {
      if (hit.reason) out.push_back(hit.file.name);
    }
    return out;
  }
};

TEST_F(PictureFacesModelsTest, FaceHitsComeFirstThenTheVisualHitsNotAmongThem) {
  auto hits = run(settings::ModelVariant::kCompact, one_face());
  ASSERT_TRUE(hits) << hits.error().message();
  ASSERT_GT(hits->size(), 1u);
  EXPECT_EQ((*hits)[0].file.name, "c1.jpg");
  EXPECT_EQ((*hits)[0].face_id, 500);
  EXPECT_EQ(face_names(*hits), std::vector<std::string>{"c1.jpg"});
  std::set<int64_t> files;
  for (const SearchHit& hit : *hits) EXPECT_TRUE(files.insert(hit.file.id).second) << hit.file.id;
  EXPECT_TRUE(faces_->unloader_running());
}

TEST_F(PictureFacesModelsTest, AFacePositionOutsideTheListTakesTheDominantFaceOrNone) {
  // One face is the dominant one; three alike have none, so only the visual part answers.
  auto one = run(settings::ModelVariant::kCompact, one_face(), 60, 5);
  ASSERT_TRUE(one) << one.error().message();
  EXPECT_EQ(face_names(*one), std::vector<std::string>{"c1.jpg"});
  auto three = run(settings::ModelVariant::kCompact, three_faces(), 60, 5);
  ASSERT_TRUE(three) << three.error().message();
  EXPECT_EQ(face_names(*three), std::vector<std::string>{});
  EXPECT_FALSE(three->empty());
  // A position within the list is kept.
  auto second = run(settings::ModelVariant::kCompact, three_faces(), 60, 1);
  ASSERT_TRUE(second);
  EXPECT_EQ(face_names(*second), std::vector<std::string>{"c1.jpg"});
}

TEST_F(PictureFacesModelsTest, FaceModelsThatFailToLoadLeaveTheVisualHits) {
  // Files of the right sizes that are no models.
  fs::remove_all(data_layout::face_models_dir(data()));
  test::install_face_model_files(data());
  faces_ = std::make_shared<faces::FaceRuntime>();
  auto hits = run(settings::ModelVariant::kCompact, one_face());
  ASSERT_TRUE(hits) << hits.error().message();
  EXPECT_FALSE(hits->empty());
  EXPECT_EQ(face_names(*hits), std::vector<std::string>{});
}

}  // namespace
}  // namespace lumetra::search
