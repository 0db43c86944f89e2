// The picture search's visual part with the stand-in embedding model over painted pictures that
// the folder scan indexed, through the search task.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <memory>

#include "imaging/jpeg_writer.h"
#include "indexing/scan.h"
#include "runtime/model_runtime.h"
#include "search/picture_search.h"
#include "search/run_search.h"
#include "tests/support/bmp_file.h"
#include "tests/support/stand_in_models.h"
#include "tests/support/temp_dir.h"

namespace lumetra::search {
namespace {

namespace fs = std::filesystem;

void write_picture(const fs::path& path, uint8_t r, uint8_t g, uint8_t b) {
  imaging::Image image{64, 48, imaging::PixelFormat::kRgb, {}};
  for (size_t i = 0; i < 64 * 48; ++i) image.pixels.insert(image.pixels.end(), {r, g, b});
  ASSERT_TRUE(imaging::write_jpeg(image, path));
}

class PictureSearchModelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path lib = tmp_.path() / "lib";
    fs::create_directories(lib);
    // c<i>.jpg shows colour i % 3 (red, green, blue) in one of eight shades.
    for (int i = 0; i < 24; ++i) {
      uint8_t rgb[3] = {20, 20, 20};
      rgb[i % 3] = static_cast<uint8_t>(200 + i);
      write_picture(lib / ("c" + std::to_string(i) + ".jpg"), rgb[0], rgb[1], rgb[2]);
    }
    write_picture(query(), 230, 20, 20);
    settings::LibraryFolder folder;
    folder.id = "lib";
    folder.path = lib;
    settings_.folders = {folder};
    settings_.read_text_in_images = false;
    auto opened = index::SearchIndex::open(data(), settings_);
    ASSERT_TRUE(opened);
    index_ = std::shared_ptr<index::SearchIndex>(std::move(*opened));
    std::ifstream in(test::stand_in_model("stand_in_tokenizer.json"), std::ios::binary);
    const std::string tokenizer(std::istreambuf_iterator<char>(in), {});
    runtime_ = std::make_shared<runtime::ModelRuntime>(
        test::install_stand_in_variant(data(), settings::ModelVariant::kCompact, tokenizer));
    index::IndexJob job{
        settings_, data(), index_, runtime_, nullptr, nullptr, 0, 0, index::loaded_engines()};
    job.progress = [](const index::IndexProgress&) {};
    ASSERT_TRUE(index::scan::scan_folder(job, folder));
    runtime_->unload();
  }

  fs::path data() const { return tmp_.path() / "data"; }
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

  test::TempDir tmp_;
  settings::Settings settings_;
  std::shared_ptr<index::SearchIndex> index_;
  std::shared_ptr<runtime::ModelRuntime> runtime_;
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
