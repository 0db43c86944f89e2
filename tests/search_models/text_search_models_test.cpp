// The text search's semantic part with the stand-in embedding model over painted pictures that
// the folder scan indexed.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "extract/extract.h"
#include "imaging/jpeg_writer.h"
#include "indexing/scan.h"
#include "runtime/model_runtime.h"
#include "search/text_search.h"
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

class TextSearchModelsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path lib = tmp_.path() / "lib";
    fs::create_directories(lib);
    // Eight shades of each colour under neutral names (c<i>.jpg shows colour i % 3: red, green,
    // blue), so that no file-name match helps a colour and each group sees a distribution.
    for (int i = 0; i < 24; ++i) {
      uint8_t rgb[3] = {20, 20, 20};
      rgb[i % 3] = static_cast<uint8_t>(200 + i);
      write_picture(lib / ("c" + std::to_string(i) + ".jpg"), rgb[0], rgb[1], rgb[2]);
    }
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
    auto scanned = index::scan::scan_folder(job, folder);
    ASSERT_TRUE(scanned);
    context_ = SearchContext{data(), runtime_.get(), settings::ModelVariant::kCompact,
                             settings::ImageDetail::kStandard, false};
  }

  fs::path data() const { return tmp_.path() / "data"; }

  std::vector<std::string> names(std::string_view query, const SearchContext& context) {
    auto hits = search_text(*index_, context, query, false, {}, HitLimit::from_argument(60));
    EXPECT_TRUE(hits) << query;
    std::vector<std::string> out;
    for (const SearchHit& hit : hits.value_or(std::vector<SearchHit>())) {
      out.push_back(hit.file.name);
    }
    return out;
  }

  test::TempDir tmp_;
  settings::Settings settings_;
  std::shared_ptr<index::SearchIndex> index_;
  std::shared_ptr<runtime::ModelRuntime> runtime_;
  SearchContext context_;
};

TEST_F(TextSearchModelsTest, AColourWordRanksThatColoursPicturesFirst) {
  const char* colours[] = {"red", "green", "blue"};
  for (int colour = 0; colour < 3; ++colour) {
    std::vector<std::string> expected;
    for (int i = colour; i < 24; i += 3) expected.push_back("c" + std::to_string(i) + ".jpg");
    std::vector<std::string> got = names(colours[colour], context_);
    // Only the colour's own pictures clear the thresholds; their order among shades is free.
    std::sort(got.begin(), got.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << colours[colour];
  }
}

TEST_F(TextSearchModelsTest, WithoutTheVariantInstalledNameMatchesStillAnswer) {
  runtime_->unload();
  SearchContext missing = context_;
  missing.variant = settings::ModelVariant::kBalanced;
  EXPECT_EQ(names("red", missing), std::vector<std::string>{});
  EXPECT_EQ(names("C14", missing), std::vector<std::string>{"c14.jpg"});
  EXPECT_FALSE(runtime_->status());  // nothing was loaded for the missing variant
}

}  // namespace
}  // namespace lumetra::search
