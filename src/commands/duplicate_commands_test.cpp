#include "commands/duplicate_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <string>

#include "commands/app_fixture.h"
#include "tests/support/dispatched.h"
#include "tests/support/temp_dir.h"

namespace lumetra::commands {
namespace {

namespace fs = std::filesystem;

// find_duplicates through the dispatcher over a library holding two copies of one file: the
// groups as the page reads them, and the shell's texts for a mode it does not know.
TEST(FindDuplicatesCommand, AnswersTheGroupsAsJsonAndRefusesOtherModes) {
  test::TempDir tmp;
  const fs::path lib = tmp.path() / "lib";
  fs::create_directories(lib);
  App app;
  app.settings = std::make_shared<settings::SettingsStore>(
      tmp.path() / "settings.json", tmp.path() / "data", settings::Settings{},
      settings::SettingsRecovery::kNone);
  app.index = index::SearchIndex::open(tmp.path() / "data", {}).value();
  test::add_idle_state(app);
  for (const char* name : {"b.txt", "a.txt"}) {
    std::ofstream(lib / name) << "the same words";
    index::db::FileRowValues row;
    row.folder_id = "lib";
    row.path = (lib / name).string();
    row.name = name;
    row.kind = "document";
    row.size = 14;
    row.modified = 5;
    row.model = "compact";
    row.detail = "standard";
    ASSERT_TRUE(app.index->on_library(
        [&](index::db::Database& conn) { return index::db::write_file(conn, row, {}); }));
  }
  const auto record = [&](int64_t id, const char* name) {
    return Json{{"id", id},         {"folderId", "lib"},    {"path", (lib / name).string()},
                {"name", name},     {"kind", "document"},   {"size", 14},
                {"modified", 5},    {"width", nullptr},     {"height", nullptr},
                {"thumb", nullptr}, {"durationMs", nullptr}};
  };
  const Json exact =
      Json::array({Json{{"files", Json::array({record(2, "a.txt"), record(1, "b.txt")})},
                        {"copies", true},
                        {"reclaimable", 14}}});
  const auto refused = [](const std::string& reason) {
    return IpcPayload(tl::unexpected(
        Json("invalid args `mode` for command `find_duplicates`: " + reason).dump()));
  };
  struct Case {
    std::string args;
    IpcPayload expected;
  };
  const Case cases[] = {
      {R"({"mode":"exact"})", IpcPayload(exact.dump())},
      {R"({"mode":"similar"})", IpcPayload("[]")},
      {R"({"mode":"Exact"})", refused("unknown variant `Exact`, expected `exact` or `similar`")},
      {R"({"mode":5})", refused("invalid type: integer `5`, expected a string")},
      {"{}", refused("command find_duplicates missing required key mode")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(test::dispatched(app, "find_duplicates", c.args), std::optional(c.expected));
  }
}

}  // namespace
}  // namespace lumetra::commands
