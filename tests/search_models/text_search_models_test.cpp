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
    EXPECT_TRUE(hits) << query.substr(0, 40);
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

// A query of thousands of words, or one holding a NUL, answers like a short one: the names are
// matched against its first distinct words and the full text never sees the NUL.
TEST_F(TextSearchModelsTest, LongQueriesAndNulsStillAnswer) {
  const auto repeated = [](std::string_view words, int times) {
    std::string query;
    for (int i = 0; i < times; ++i) query += std::string(words) + " ";
    return query;
  };
  std::string distinct;
  for (int i = 0; i < 1000; ++i) distinct += "w" + std::to_string(i) + " ";
  struct Case {
    std::string query;
    bool named;  // c14.jpg is found by its name
  };
  const Case cases[] = {
      {repeated("c14 .jpg", 500), true},   // 1,000 words, each a part of the name
      {repeated("c14 .jpg", 2500), true},  // 5,000 words
      {distinct, false},
      {"c14 \"" + repeated("red", 5000) + "\"", false},  // one phrase of 5,000 words
      {"c14" + std::string(1, '\0') + "x", false},       // no file name holds a NUL
  };
  for (const Case& c : cases) {
    const std::vector<std::string> got = names(c.query, context_);
    EXPECT_EQ(std::ranges::count(got, "c14.jpg"), c.named ? 1 : 0) << c.query.substr(0, 40);
  }
}

}  // namespace
}  // namespace lumetra::search
