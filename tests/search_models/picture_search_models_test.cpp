// The picture search's visual part with the stand-in embedding model over painted pictures that
// the folder scan indexed, through the search task.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "search/run_search.h"
#include "tests/search_models/colour_library.h"
#include "tests/support/bmp_file.h"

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
                                     int64_t limit = 60) {
    settings::Settings s = settings_;
    s.model_variant = variant;
    settings::SettingsStore store(tmp_.path() / "settings.json", data(), s,
                                  settings::SettingsRecovery::kNone);
    return run_search({&store, index_.get(), runtime_.get(), nullptr},
                      ImageRequest{path.string(), std::nullopt}, std::nullopt,
                      HitLimit::from_argument(limit));
  }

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

  index_->edit_jobs_for_test([](index::JobQueue& jobs) { jobs.running = true; });
  auto busy = run(settings::ModelVariant::kPrecise, query());
  ASSERT_TRUE(busy) << busy.error().message();
  EXPECT_EQ(first_names(*busy, 8), red_names());
  EXPECT_EQ(runtime_->status()->variant, settings::ModelVariant::kCompact);
}

}  // namespace
}  // namespace lumetra::search
