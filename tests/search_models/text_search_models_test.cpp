// The text search's semantic part with the stand-in embedding model over painted pictures that
// the folder scan indexed.
#include <gtest/gtest.h>

#include <algorithm>

#include "search/text_search.h"
#include "tests/search_models/colour_library.h"

namespace lumetra::search {
namespace {

namespace fs = std::filesystem;

class TextSearchModelsTest : public test::ColourLibraryTest {
 protected:
  void SetUp() override {
    test::ColourLibraryTest::SetUp();
    context_ = SearchContext{data(), runtime_.get(), settings::ModelVariant::kCompact,
                             settings::ImageDetail::kStandard, false};
  }

  std::vector<std::string> names(std::string_view query, const SearchContext& context) {
    auto hits = search_text(*index_, context, query, false, {}, HitLimit::from_argument(60));
    EXPECT_TRUE(hits) << query;
    std::vector<std::string> out;
    for (const SearchHit& hit : hits.value_or(std::vector<SearchHit>())) {
      out.push_back(hit.file.name);
    }
    return out;
  }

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
