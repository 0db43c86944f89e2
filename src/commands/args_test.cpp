#include "commands/args.h"

#include <gtest/gtest.h>

namespace lumetra::commands {
namespace {

using settings::CpuLimit;

// The payload a rejected call carries: the argument error as a JSON string.
std::string payload_text(const std::string& payload) {
  return Json::parse(payload).get<std::string>();
}

TEST(ArgsTest, RefusesMissingWrongTypedAndUnknownValuesWithTheShellsText) {
  struct Case {
    const char* args;
    const char* reason;
  };
  const Case cases[] = {
      {"{}", "command set_cpu_limit missing required key limit"},
      {"null", "command set_cpu_limit missing required key limit"},
      {R"({"limit":null})", "command set_cpu_limit missing required key limit"},
      {R"({"limit":"max"})", "unknown variant `max`, expected one of `light`, `balanced`, `full`"},
      {R"({"limit":3})", "invalid type: integer `3`, expected a string"},
      {R"({"limit":true})", "invalid type: boolean `true`, expected a string"},
      {R"({"limit":["full"]})", "invalid type: sequence, expected a string"},
  };
  for (const Case& c : cases) {
    auto read = Args("set_cpu_limit", Json::parse(c.args)).enumeration<CpuLimit>("limit");
    ASSERT_FALSE(read) << c.args;
    EXPECT_EQ(payload_text(read.error()),
              std::string("invalid args `limit` for command `set_cpu_limit`: ") + c.reason)
        << c.args;
  }

  const Json flag = Json::parse(R"({"enabled":"yes","id":1.5})");
  auto enabled = Args("set_keep_in_tray", flag).boolean("enabled");
  ASSERT_FALSE(enabled);
  EXPECT_EQ(payload_text(enabled.error()),
            "invalid args `enabled` for command `set_keep_in_tray`: invalid type: string "
            "\"yes\", expected a boolean");
  auto id = Args("set_folder_model", flag).text("id");
  ASSERT_FALSE(id);
  EXPECT_EQ(payload_text(id.error()),
            "invalid args `id` for command `set_folder_model`: invalid type: floating point "
            "`1.5`, expected a string");
}

TEST(ArgsTest, ReadsPresentValuesAndTakesNullOrAbsentAsNone) {
  const Json args = Json::parse(R"({"enabled":false,"id":"f1","variant":"precise","detail":null})");
  const Args read("set_folder_model", args);
  EXPECT_EQ(read.boolean("enabled"), false);
  EXPECT_EQ(read.text("id"), "f1");
  EXPECT_EQ(read.optional_enumeration<settings::ModelVariant>("variant"),
            settings::ModelVariant::kPrecise);
  EXPECT_EQ(read.optional_enumeration<settings::ImageDetail>("detail"), std::nullopt);
  EXPECT_EQ(read.optional_enumeration<settings::ImageDetail>("absent"), std::nullopt);
  EXPECT_EQ(read.optional_text("absent"), std::nullopt);
}

}  // namespace
}  // namespace lumetra::commands
