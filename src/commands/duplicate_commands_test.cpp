#include "commands/duplicate_commands.h"

#include <gtest/gtest.h>
#include <tbb/global_control.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "commands/app_fixture.h"
#include "library/store.h"
#include "tests/support/dispatched.h"
#include "tests/support/recording_event_sink.h"
#include "tests/support/recording_shell.h"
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
  app.shell = std::make_shared<test::RecordingShell>();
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

// Reports every 10 ms for a second, then once more with the clock set back, then the total: the
// first, one per 100 ms and the total go out, in order.
TEST(DuplicatesProgress, SendsTheFirstTheTotalAndAtMostOneEvery100Ms) {
  test::RecordingEventSink sink;
  std::chrono::steady_clock::time_point at{};
  const auto report = duplicates_progress(sink, [&] { return at; });
  for (uint64_t ms = 0; ms < 1000; ms += 10) {
    at = std::chrono::steady_clock::time_point(std::chrono::milliseconds(ms));
    report(ms, 2000);
  }
  at -= std::chrono::seconds(1);
  report(1500, 2000);
  report(2000, 2000);
  std::vector<std::string> sent;
  for (const test::RecordingEventSink::Event& event : sink.events()) {
    EXPECT_EQ(event.name, kDuplicatesProgressEvent);
    sent.push_back(event.payload);
  }
  std::vector<std::string> expected;
  for (int done = 0; done < 1000; done += 100) {
    expected.push_back(R"({"done":)" + std::to_string(done) + R"(,"total":2000})");
  }
  expected.emplace_back(R"({"done":2000,"total":2000})");
  EXPECT_EQ(sent, expected);
}

// A shell that, while `cancelling`, asks for cancel_duplicates through the dispatcher at each
// progress event of the scan, as the page's Cancel does while the scan runs.
class CancellingShell : public test::RecordingShell {
 public:
  Result<void> emit(std::string_view name, std::string payload_json) override {
    Result<void> sent = RecordingShell::emit(name, payload_json);
    if (cancelling && name == "duplicates-progress") {
      EXPECT_EQ(test::dispatched(*app, "cancel_duplicates"), std::optional(IpcPayload("null")));
    }
    return sent;
  }

  const App* app = nullptr;
  bool cancelling = false;
};

// The similar scan through the dispatcher over 600 photos: cancel_duplicates stops it with words
// of its own, not a download's; the next scan starts with the request forgotten, reports its
// progress in order up to its total, and answers its groups.
TEST(FindDuplicatesCommand, ASimilarScanReportsItsProgressAndStopsWhenCancelled) {
  test::TempDir tmp;
  App app;
  app.settings = std::make_shared<settings::SettingsStore>(
      tmp.path() / "settings.json", tmp.path() / "data", settings::Settings{},
      settings::SettingsRecovery::kNone);
  app.index = index::SearchIndex::open(tmp.path() / "data", {}).value();
  ASSERT_TRUE(app.index->load_vectors());
  test::add_idle_state(app);
  auto shell = std::make_shared<CancellingShell>();
  shell->app = &app;
  app.shell = shell;
  std::mt19937 rng(7);
  std::normal_distribution<float> normal;
  for (int k = 0; k < 600; ++k) {
    std::vector<float> v(256);
    double norm = 0;
    for (float& x : v) {
      x = normal(rng);
      norm += double(x) * x;
    }
    for (float& x : v) x = static_cast<float>(x / std::sqrt(norm));
    index::db::FileRowValues row;
    row.folder_id = "lib";
    row.path = (tmp.path() / "lib" / ("p" + std::to_string(k) + ".jpg")).string();
    row.name = "p" + std::to_string(k) + ".jpg";
    row.kind = "image";
    row.size = 1000;
    row.model = "compact";
    row.detail = "standard";
    ASSERT_TRUE(
        app.index->write_indexed_file(row, {{index::store::quantize(v), std::nullopt, {}, {}}}));
  }
  // One thread takes the pair search's parts in order, so the cancel lands while parts are left.
  const tbb::global_control one_thread(tbb::global_control::max_allowed_parallelism, 1);
  const std::string similar = R"({"mode":"similar"})";

  shell->cancelling = true;
  EXPECT_EQ(test::dispatched(app, "find_duplicates", similar),
            std::optional(IpcPayload(tl::unexpected(Json("The scan was canceled.").dump()))));
  const size_t before = shell->events().size();
  EXPECT_GT(before, 0u);

  shell->cancelling = false;
  const std::optional<IpcPayload> found = test::dispatched(app, "find_duplicates", similar);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, IpcPayload("[]"));
  const std::vector<test::RecordingEventSink::Event> events = shell->events();
  ASSERT_GT(events.size(), before);
  uint64_t last_done = 0;
  uint64_t total = 0;
  for (size_t k = before; k < events.size(); ++k) {
    SCOPED_TRACE(events[k].payload);
    ASSERT_EQ(events[k].name, "duplicates-progress");
    const Json payload = Json::parse(events[k].payload);
    if (k == before) total = payload.at("total").get<uint64_t>();
    EXPECT_EQ(payload.at("total").get<uint64_t>(), total);
    EXPECT_GE(payload.at("done").get<uint64_t>(), last_done);
    last_done = payload.at("done").get<uint64_t>();
  }
  EXPECT_GT(total, 0u);
  EXPECT_EQ(last_done, total);
}

}  // namespace
}  // namespace lumetra::commands
