#include "commands/runtime_commands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "tests/support/proc_threads.h"
#include "tests/support/stand_in_models.h"
#include "tests/support/temp_dir.h"

namespace lumetra::commands {
namespace {

namespace fs = std::filesystem;
using runtime::kModelThreadName;
using runtime::ModelPart;
using runtime::ModelRuntime;
using settings::ModelVariant;

std::string stand_in_tokenizer() {
  std::ifstream in(test::stand_in_model("stand_in_tokenizer.json"), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class RuntimeCommandsTest : public testing::Test {
 protected:
  RuntimeCommandsTest() {
    // The second call is given the table of the first and returns it with its own files added, so
    // files_ covers both variants. kBalanced is left out on purpose of the tests: it is the
    // variant that can't be loaded.
    files_ =
        test::install_stand_in_variant(dir_.path(), ModelVariant::kCompact, stand_in_tokenizer());
    files_ =
        test::install_stand_in_variant(dir_.path(), ModelVariant::kPrecise, stand_in_tokenizer(),
                                       "text.onnx", "vision.onnx", files_);
    runtime_ = std::make_unique<ModelRuntime>(files_);
    store_ = std::make_unique<settings::SettingsStore>(dir_.path() / "settings.json", dir_.path(),
                                                       settings::Settings{},
                                                       settings::SettingsRecovery::kNone);
  }

  // Stores the variant first, since load_model has no parameter for it, then loads with the
  // battery given as absent.
  Result<settings::Json> load(ModelVariant variant) {
    auto saved = store_->update([&](settings::Settings& s) { s.model_variant = variant; });
    EXPECT_TRUE(saved);
    return load_model(*runtime_, *store_, false);
  }
  std::string status() { return runtime_status(*runtime_, false).dump(); }

  // Declared first and so destroyed last, after the runtime and the settings store that use files
  // in it.
  test::TempDir dir_;
  model::ModelFileTable files_;
  std::unique_ptr<ModelRuntime> runtime_;
  std::unique_ptr<settings::SettingsStore> store_;
};

TEST_F(RuntimeCommandsTest, LoadsOnceAndReportsTheLoadedVariant) {
  // The answers are compared as text, so the order of the keys counts too: it is the order in
  // which runtime_status_json sets them.
  EXPECT_EQ(status(),
            R"({"loaded":null,"devices":null,"gpuAvailable":false,"batteryPresent":false})");
  auto first = load(ModelVariant::kCompact);
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(first->dump(),
            R"({"loaded":"compact","devices":{"text":"cpu","vision":"cpu"},"gpuAvailable":false,)"
            R"("batteryPresent":false})");
  // Loaded already: the disk is not looked at again.
  fs::remove_all(model::download::model_dir(dir_.path()) / "onnx");
  EXPECT_TRUE(load(ModelVariant::kCompact));
  EXPECT_EQ(unload_model(*runtime_, false).dump(),
            R"({"loaded":null,"devices":null,"gpuAvailable":false,"batteryPresent":false})");
}

TEST_F(RuntimeCommandsTest, MissingVariantKeepsTheLoadedOne) {
  ASSERT_TRUE(load(ModelVariant::kCompact));
  // This variant has no files in the folder. The load must fail before the loaded model is given
  // up, which the status below shows.
  auto missing = load(ModelVariant::kBalanced);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "Download a search model first.");
  EXPECT_THAT(status(), testing::HasSubstr(R"("loaded":"compact")"));
  // Only one variant is held: switching reloads.
  ASSERT_TRUE(load(ModelVariant::kPrecise));
  EXPECT_THAT(status(), testing::HasSubstr(R"("loaded":"precise")"));
}

TEST_F(RuntimeCommandsTest, DamagedTokenizerFailsTheLoad) {
  const fs::path tokenizer = model::download::model_dir(dir_.path()) / "tokenizer.json";
  // As long as the real tokenizer but made of braces only, so the size is right and just the
  // content is wrong.
  std::string damaged(fs::file_size(tokenizer), '{');
  std::ofstream(tokenizer, std::ios::binary | std::ios::trunc) << damaged;
  auto loaded = load(ModelVariant::kCompact);
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().message(), "The search model couldn't be loaded. Download it again.");
  EXPECT_EQ(status(),
            R"({"loaded":null,"devices":null,"gpuAvailable":false,"batteryPresent":false})");
}

TEST_F(RuntimeCommandsTest, AcceleratorRequestsEndOnTheCpuAndAreRemembered) {
  runtime_->set_accelerator(true);
  auto loaded = load(ModelVariant::kCompact);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->dump(),
            R"({"loaded":"compact","devices":{"text":"cpu","vision":"cpu"},"gpuAvailable":false,)"
            R"("batteryPresent":false})");
  // The note is kept for each variant and part. Both parts of kCompact were tried with the
  // accelerator and ended on the CPU; kPrecise was never loaded, so nothing is noted for it.
  EXPECT_TRUE(runtime_->cpu_only(ModelVariant::kCompact, ModelPart::kText));
  EXPECT_TRUE(runtime_->cpu_only(ModelVariant::kCompact, ModelPart::kVision));
  EXPECT_FALSE(runtime_->cpu_only(ModelVariant::kPrecise, ModelPart::kText));

  // The same value keeps the model; a change unloads it, and the memory stays.
  runtime_->set_accelerator(true);
  EXPECT_TRUE(runtime_->status());
  runtime_->set_accelerator(false);
  EXPECT_FALSE(runtime_->status());
  EXPECT_TRUE(runtime_->cpu_only(ModelVariant::kCompact, ModelPart::kText));
}

TEST_F(RuntimeCommandsTest, ThreadCountShapesTheSessions) {
  runtime_->set_threads(3);
  ASSERT_TRUE(load(ModelVariant::kCompact));
  // Two sessions of three intra-op threads: two threads of ours each.
  EXPECT_EQ(test::count_threads_named(kModelThreadName), 4);
  // Setting the same count leaves the model loaded. Another count drops it, since the sessions
  // were built with the old one, and their threads have to go with them.
  runtime_->set_threads(3);
  EXPECT_TRUE(runtime_->status());
  runtime_->set_threads(2);
  EXPECT_FALSE(runtime_->status());
  EXPECT_EQ(test::count_threads_named_once(kModelThreadName, 0), 0);
}

// The answer says whether a graphics card can be used at all, loaded or not, so that the settings
// page can tell "no card here" from "this model runs on the processor"; and whether there is a
// battery, for the switch that pauses on one.
TEST(RuntimeStatusJson, CarriesWhetherAGraphicsCardCanBeUsedAndABatteryIsThere) {
  using runtime::LoadedStatus;
  struct Case {
    std::optional<LoadedStatus> status;
    bool accelerator;
    bool battery;
    const char* json;
  };
  // The first three have no model, which shows that the two flags don't depend on one. In the last
  // the parts differ, text on the accelerator and vision not, so swapping them would show.
  const Case cases[] = {
      {std::nullopt, false, false,
       R"({"loaded":null,"devices":null,"gpuAvailable":false,"batteryPresent":false})"},
      {std::nullopt, true, false,
       R"({"loaded":null,"devices":null,"gpuAvailable":true,"batteryPresent":false})"},
      {std::nullopt, false, true,
       R"({"loaded":null,"devices":null,"gpuAvailable":false,"batteryPresent":true})"},
      {LoadedStatus{ModelVariant::kBalanced, true, false}, true, true,
       R"({"loaded":"balanced","devices":{"text":"gpu","vision":"cpu"},"gpuAvailable":true,)"
       R"("batteryPresent":true})"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(runtime_status_json(c.status, c.accelerator, c.battery).dump(), c.json);
  }
}

TEST(TextReadingAvailable, AnswersTheTasksBooleanAndFalseWhenItFails) {
  EXPECT_EQ(text_reading_available(), settings::Json(true));
  struct Case {
    const char* name;
    std::function<Result<bool>()> check;
  };
  // A check can fail in two ways. The returned error is handled by value_or, while the exception
  // has to be caught within run_blocking or it would leave text_reading_answer.
  const Case cases[] = {
      {"an error", []() -> Result<bool> { return fail(AppError::io("no")); }},
      {"an exception", []() -> Result<bool> { throw LockPoisoned("runtime lock"); }},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(text_reading_answer(c.check), settings::Json(false)) << c.name;
  }
}

}  // namespace
}  // namespace lumetra::commands
