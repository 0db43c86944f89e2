#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <numeric>

#include "embed/image_embedding.h"
#include "embed/image_prep.h"
#include "embed/stored_vectors.h"
#include "embed/text_embedding.h"
#include "tests/support/stand_in_models.h"
#include "tests/support/temp_dir.h"

namespace lumetra::embed {
namespace {

using image_prep::PreparedImage;
using runtime::ModelError;
using runtime::Session;

Session session(const std::string& name) {
  auto built = runtime::build_session(test::stand_in_model(name), false, 1);
  EXPECT_TRUE(built) << built.error().describe();
  return std::move(*built);
}

// One flat colour, appended as r, g, b triples, so the buffer ends at w * h * 3 bytes. Widening w
// to size_t keeps the product from wrapping at 32 bits.
imaging::Image picture(uint32_t w, uint32_t h, uint8_t r, uint8_t g, uint8_t b) {
  imaging::Image image{w, h, imaging::PixelFormat::kRgb, {}};
  for (size_t i = 0; i < size_t{w} * h; ++i) image.pixels.insert(image.pixels.end(), {r, g, b});
  return image;
}

// A plain dot product, equal to the cosine only when both vectors have unit length. The length
// comes from a alone, so b must hold at least as many values.
float cosine(std::span<const float> a, std::span<const float> b) {
  return std::inner_product(a.begin(), a.end(), b.begin(), 0.0f);
}

// Exactly 2048 ids pass through untouched; the cut applies only above that.
TEST(ModelIdsTest, CapsAt2048IdsEndingWithTheEndId) {
  std::vector<uint32_t> ids(2048, 7);
  EXPECT_EQ(model_ids(ids), std::vector<int64_t>(2048, 7));
  // Ids 2048 to 2999 become 9. The cut keeps the first 2047 sevens and gives the last slot to the
  // end id 1, so no 9 survives and a shortened text is still terminated.
  ids.resize(3000, 9);
  std::vector<int64_t> cut = model_ids(ids);
  ASSERT_EQ(cut.size(), 2048u);
  EXPECT_EQ(cut[2046], 7);
  EXPECT_EQ(cut[2047], 1);
}

// Sequences of 3 and 5 ids share one batch, so the first is padded by two ids. Each row must still
// be the full 768 values wide.
TEST(RunTextModelTest, PadsToTheLongestSequenceWithMaskedZeros) {
  Session text = session("text.onnx");
  const std::vector<std::vector<int64_t>> both = {{300, 301, 302}, {10, 11, 12, 13, 14}};
  auto rows = run_text_model(text, both, nullptr);
  ASSERT_TRUE(rows) << rows.error().describe();
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_EQ((*rows)[0].size(), 768u);
  // Padding counts for nothing: the short text alone gives the same row.
  const std::vector<std::vector<int64_t>> alone = {{300, 301, 302}};
  auto single = run_text_model(text, alone, nullptr);
  ASSERT_TRUE(single);
  for (size_t i = 0; i < 768; ++i) ASSERT_NEAR((*rows)[0][i], (*single)[0][i], 1e-6) << i;
  // Colour votes of the stand-in: 300 for red, 301 for green, 302 for blue.
  EXPECT_NEAR((*single)[0][0], 1.0 / 3, 1e-6);
}

// Covers output the text model code must reject, a batch with nothing to run, and image features
// that contradict their own shape.
TEST(RunTextModelTest, ErrorsAndTheEmptyBatch) {
  const std::vector<std::vector<int64_t>> one = {{5, 6}};
  struct Case {
    const char* model;
    ModelError::Kind kind;
  };
  for (const Case& c : {Case{"text_nan.onnx", ModelError::Kind::kInvalidOutput},
                        Case{"text_no_width.onnx", ModelError::Kind::kInvalidOutput}}) {
    Session text = session(c.model);
    auto rows = run_text_model(text, one, nullptr);
    ASSERT_FALSE(rows) << c.model;
    EXPECT_EQ(rows.error().kind(), c.kind) << c.model;
    // No sequences: no run, so not even this model's output fails.
    auto empty = run_text_model(text, {}, nullptr);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
  }
  Session text = session("text.onnx");
  // Two rows of 512 need 1024 values, but the vector holds 512, so the call must report the
  // mismatch instead of reading past the end.
  ImageFeatures short_features{2, std::vector<float>(512)};
  auto malformed = run_text_model(text, one, &short_features);
  ASSERT_FALSE(malformed);
  EXPECT_EQ(malformed.error().text(), "a tensor of shape [2, 512] cannot hold 512 values");
}

// 121 image tokens give 2 opening ids, 121 placeholders and 2 closing ids, 125 in all. The third
// id checked is already the first placeholder.
TEST(ImagePromptTest, HoldsOnePlaceholderPerImageToken) {
  std::vector<int64_t> prompt = image_prompt(121);
  ASSERT_EQ(prompt.size(), 125u);
  EXPECT_THAT(std::vector<int64_t>(prompt.begin(), prompt.begin() + 3),
              testing::ElementsAre(2, 255999, 258880));
  EXPECT_EQ(std::count(prompt.begin(), prompt.end(), 258880), 121);
  EXPECT_THAT(std::vector<int64_t>(prompt.end() - 2, prompt.end()),
              testing::ElementsAre(258882, 1));
}

TEST(EmbedImageTest, SimilarPicturesGiveSimilarVectors) {
  Session text = session("text.onnx");
  Session vision = session("vision.onnx");
  Session batched = session("vision_batched.onnx");
  // Takes the encoder as a parameter so the same picture can go through both output shapes. A
  // failed run is recorded and yields an empty vector, which the size check on red then catches.
  auto embed = [&](Session& encoder, uint8_t r, uint8_t g, uint8_t b) {
    auto v = embed_image(text, encoder, image_prep::prepare_image(picture(64, 48, r, g, b), 140));
    EXPECT_TRUE(v) << v.error().describe();
    return v ? first_normalized(*v) : std::vector<float>();
  };
  // The real encoder answers its rows as [N, 512]; a batch axis in front changes nothing.
  const std::vector<float> red = embed(vision, 230, 20, 20);
  const std::vector<float> blue = embed(vision, 20, 20, 230);
  const std::vector<float> dark_red = embed(vision, 150, 10, 30);
  ASSERT_EQ(red.size(), 256u);
  // The dark red differs from the red in brightness and has a little more blue, so this tests
  // closeness in colour, not equality of input.
  EXPECT_GT(cosine(dark_red, red), cosine(dark_red, blue));
  // Compared exactly, without a tolerance: the batch axis may change only how the shape is read,
  // not a single value.
  EXPECT_EQ(embed(batched, 230, 20, 20), red);
}

// embed_image refuses a row count other than the picture's image tokens, and run_vision_encoder
// refuses non-finite values. Both happen before the text model runs, and both must surface as
// kInvalidOutput.
TEST(EmbedImageTest, UnusableEncoderOutputIsInvalid) {
  Session text = session("text.onnx");
  for (const char* model : {"vision_extra_row.onnx", "vision_nan.onnx"}) {
    Session vision = session(model);
    auto v = embed_image(text, vision, image_prep::prepare_image(picture(10, 10, 1, 2, 3), 140));
    ASSERT_FALSE(v) << model;
    EXPECT_EQ(v.error().kind(), ModelError::Kind::kInvalidOutput) << model;
  }
}

// The input 1 to 768 is cut to 1 to 256. Scaling divides both values by the same norm, so the
// second stays twice the first. Three zeros keep their length of three and are not divided by a
// zero norm.
TEST(FirstNormalizedTest, KeepsTheFirstValuesAtUnitLength) {
  std::vector<float> v(768);
  std::iota(v.begin(), v.end(), 1.0f);
  std::vector<float> kept = first_normalized(v);
  ASSERT_EQ(kept.size(), 256u);
  EXPECT_NEAR(cosine(kept, kept), 1.0f, 1e-5);
  EXPECT_NEAR(kept[1] / kept[0], 2.0f, 1e-5);
  EXPECT_EQ(first_normalized(std::vector<float>(3, 0.0f)), std::vector<float>(3, 0.0f));
}

// The runtime with the stand-ins installed as the compact variant.
class StandInRuntimeTest : public testing::Test {
 protected:
  // Must run first in each test, since runtime_ is null and context_ has no data root until then.
  // The vision model is a parameter so that a test can install an encoder with unusable output.
  void install(const std::string& vision_model) {
    std::ifstream in(test::stand_in_model("stand_in_tokenizer.json"), std::ios::binary);
    const std::string tokenizer(std::istreambuf_iterator<char>(in), {});
    runtime_ = std::make_unique<runtime::ModelRuntime>(test::install_stand_in_variant(
        dir_.path(), settings::ModelVariant::kCompact, tokenizer, "text.onnx", vision_model));
    context_.data_root = dir_.path();
  }

  // The outer result carries an error, while the inner optional is empty when the model run itself
  // failed; this helper expects neither.
  std::vector<float> stored_vector(const imaging::Image& image) {
    auto v = embed_image_normalized(*runtime_, context_, image_prep::prepare_image(image, 140));
    EXPECT_TRUE(v) << v.error().message();
    EXPECT_TRUE(v->has_value());
    return v->value_or(std::vector<float>{});
  }

  // The priority lock is taken before the embedder is fetched and held until the function returns,
  // so it covers the whole run.
  std::vector<float> query_vector(const std::string& query) {
    auto lock = runtime_->lock_priority();
    auto embedder = runtime_->ensure_embedder(lock, dir_.path(), settings::ModelVariant::kCompact);
    EXPECT_TRUE(embedder);
    const std::vector<std::string> texts = {"task: search result | query: " + query};
    auto rows = embed_texts(**embedder, texts);
    EXPECT_TRUE(rows) << rows.error().describe();
    runtime_->note_cpu_parts(**embedder);
    // Cut to the same 256 values as the picture vectors, so that cosine compares equal lengths.
    return first_normalized(rows->at(0));
  }

  // Declared before runtime_ and so destroyed after it: the folder object outlives the runtime
  // that was given files inside it.
  test::TempDir dir_;
  std::unique_ptr<runtime::ModelRuntime> runtime_;
  runtime::FolderModelContext context_;
};

// Ranking is checked in both directions, because an embedding that favoured one picture for every
// query would pass a single comparison.
TEST_F(StandInRuntimeTest, TextSearchRanksTheMatchingPictureFirst) {
  install("vision.onnx");
  const std::vector<float> red = stored_vector(picture(400, 300, 220, 30, 25));
  const std::vector<float> blue = stored_vector(picture(400, 300, 25, 40, 210));
  ASSERT_EQ(red.size(), 256u);
  EXPECT_NEAR(cosine(red, red), 1.0f, 1e-5);

  const std::vector<float> wants_red = query_vector("red");
  const std::vector<float> wants_blue = query_vector("blue");
  EXPECT_GT(cosine(wants_red, red), cosine(wants_red, blue));
  EXPECT_GT(cosine(wants_blue, blue), cosine(wants_blue, red));
}

TEST_F(StandInRuntimeTest, ImageEmbeddingFailures) {
  install("vision_nan.onnx");
  auto failed = embed_image_normalized(*runtime_, context_,
                                       image_prep::prepare_image(picture(20, 20, 1, 2, 3), 140));
  ASSERT_TRUE(failed) << failed.error().message();
  EXPECT_FALSE(failed->has_value());  // a failed run, told apart from an error

  // Only the context changes; the runtime still has just the compact variant, so the failure now
  // arrives as an error in the outer result.
  context_.variant = settings::ModelVariant::kBalanced;  // not installed
  auto missing = embed_image_normalized(*runtime_, context_,
                                        image_prep::prepare_image(picture(20, 20, 1, 2, 3), 140));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), AppError::Kind::kModelMissing);
}

}  // namespace
}  // namespace lumetra::embed
