/*
 * Calls search_files against a real settings store and a library database in a temporary
 * directory, and checks its refusals, the point at which a person search is turned away and the
 * reachability marks on hits. The fixture adds file rows through the index and favorites by SQL,
 * so a `favorites` request finds hits without a model being installed. answer() flattens a reply
 * to one string, so refusals, errors and results can be compared the same way.
 */
#include "commands/search_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <memory>

#include "tests/support/face_models.h"
#include "tests/support/library_rows.h"
#include "tests/support/temp_dir.h"

namespace lumetra::commands {
namespace {

namespace fs = std::filesystem;

// An application over a temporary data root whose library has one favorite file in each of four
// library folders: one that exists, one that is a plain file, and two on a drive that is gone,
// with and without a volume record.
class SearchCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_.path() / "here");
    // The unnamed stream opens and closes at once and leaves an empty regular file: a folder path
    // that exists but is not a directory.
    std::ofstream(tmp_.path() / "plain");
    settings::Settings s;
    auto folder = [&](const char* id, const fs::path& path) {
      settings::LibraryFolder f;
      f.id = id;
      f.path = path;
      return f;
    };
    s.folders = {folder("here", tmp_.path() / "here"), folder("plain", tmp_.path() / "plain"),
                 folder("labelled", "/media/gone-drive/photos"),
                 folder("bare", tmp_.path() / "unplugged")};
    // Only this folder gets a volume record. Its label is what a hit must answer as `volumeLabel`;
    // `bare` is just as unreachable but has no label to give.
    s.folders[2].volume = settings::VolumeRef{7, "Holiday Disk", "photos"};
    settings_ = s;
    app_.settings = std::make_shared<settings::SettingsStore>(tmp_.path() / "settings.json", data(),
                                                              s, settings::SettingsRecovery::kNone);
    auto opened = index::SearchIndex::open(data(), s);
    // GoogleTest skips the test body after a fatal failure in SetUp, so no test runs with an empty
    // index pointer.
    ASSERT_TRUE(opened);
    app_.index = std::move(*opened);
    app_.runtime = std::make_shared<runtime::ModelRuntime>();
    app_.faces = std::make_shared<faces::FaceRuntime>();
    for (const settings::LibraryFolder& f : s.folders) {
      const int64_t id = test::add_file_row(*app_.index, f.id, f.path / "a.jpg", "image");
      ASSERT_GT(id, 0);
      // The row id doubles as `added_at`, so a folder later in the list has the more recent
      // favorite. The limit test depends on this: `bare` is the newest and `labelled` the second
      // newest.
      exec("INSERT INTO favorites (file_id, added_at) VALUES (" + std::to_string(id) + ", " +
           std::to_string(id) + ")");
    }
  }

  fs::path data() const { return tmp_.path() / "data"; }

  // A failed ASSERT only returns from this helper. The failure is recorded, but the calling test
  // goes on.
  void exec(const std::string& sql) {
    Result<void> done =
        app_.index->on_library([&](index::db::Database& conn) { return conn.exec(sql.c_str()); });
    ASSERT_TRUE(done) << done.error().source().value_or("");
  }

  void set_people(bool on) {
    ASSERT_TRUE(app_.settings->update([&](settings::Settings& s) { s.people_enabled = on; }));
  }

  // The refusal's text, or the error's message, or the JSON answer.
  std::string answer(const char* args) {
    IpcReply reply = search_files(app_, Json::parse(args));
    if (reply) return reply->dump();
    // The refusal is tried first; app_error() is dereferenced only once the failure is known not
    // to be a refusal.
    if (const ArgumentRefusal* refusal = reply.error().refusal()) return refusal->text;
    return reply.error().app_error()->message();
  }

  // Members are destroyed in reverse order, so the directory, declared first, outlives the store
  // and the index that keep their files in it.
  test::TempDir tmp_;
  settings::Settings settings_;
  App app_;
};

// The last two rows give a valid `request`, so the argument they break is the first failure
// search_files meets.
TEST_F(SearchCommandsTest, ArgumentsAreRefusedWithTheShellsTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {R"({})",
       "invalid args `request` for command `search_files`: command search_files missing "
       "required key request"},
      {R"({"request":{"type":"Text","query":"x"}})",
       "invalid args `request` for command `search_files`: unknown variant `Text`, expected one "
       "of `text`, `similar`, `image`, `favorites`, `person`"},
      {R"({"request":{"type":"favorites"},"limit":2.5})",
       "invalid args `limit` for command `search_files`: invalid type: floating point `2.5`, "
       "expected i64"},
      {R"({"request":{"type":"favorites"},"filters":{"favoritesOnly":null}})",
       "invalid args `filters` for command `search_files`: invalid type: null, expected a "
       "boolean"},
  };
  for (const auto& [args, text] : cases) EXPECT_EQ(answer(args), text) << args;
}

// With the `files` table renamed, the message tells how far a request got: the People text means
// it was turned away before the database, the index text that it reached a query. A person search
// gets through only with People on, the face model files in place and the active face tier set
// with true.
TEST_F(SearchCommandsTest, APersonNeedsFacesAvailableBeforeAnyQuery) {
  ASSERT_TRUE(app_.index->set_active_face_tier(true));
  // Any query of the library would now fail with a database error.
  exec("ALTER TABLE files RENAME TO files_gone");
  // The control case: it shows that the rename does break queries, without which the People
  // answers below would prove nothing about the order.
  EXPECT_EQ(answer(R"({"request":{"type":"favorites"}})"),
            "Your search index couldn't be updated. Try again.");
  const char* person = R"({"request":{"type":"person","id":1}})";
  EXPECT_EQ(answer(person), "Turn on People in Settings first.");
  set_people(true);  // People on, but the face models are not installed
  EXPECT_EQ(answer(person), "Turn on People in Settings first.");
  test::install_face_model_files(data());
  EXPECT_EQ(answer(person), "Your search index couldn't be updated. Try again.");
  ASSERT_TRUE(app_.index->set_active_face_tier(false));  // no "compact" tier
  EXPECT_EQ(answer(person), "Turn on People in Settings first.");
}

TEST_F(SearchCommandsTest, HitsInUnreachableFoldersAreMarked) {
  IpcReply reply = search_files(app_, Json::parse(R"({"request":{"type":"favorites"}})"));
  ASSERT_TRUE(reply);
  std::map<std::string, std::pair<bool, Json>> seen;  // folder → available, volumeLabel
  for (const Json& hit : *reply) {
    seen[hit["folderId"].get<std::string>()] = {hit["available"].get<bool>(), hit["volumeLabel"]};
  }
  // A reachable hit answers a null label. An unreachable one always has a string in this table,
  // empty when the folder has no volume record, so `plain` and `bare` give "" and not null.
  EXPECT_EQ(seen, (std::map<std::string, std::pair<bool, Json>>{
                      {"here", {true, nullptr}},
                      {"plain", {false, ""}},
                      {"labelled", {false, "Holiday Disk"}},
                      {"bare", {false, ""}},
                  }));
  // Limit 2 keeps the two most recently added favorites; marking neither drops nor reorders.
  reply = search_files(app_, Json::parse(R"({"request":{"type":"favorites"},"limit":2})"));
  ASSERT_TRUE(reply);
  // Stops the test on a wrong count, so the two lookups by position below stay in range.
  ASSERT_EQ(reply->size(), 2u);
  EXPECT_EQ((*reply)[0]["folderId"], "bare");
  EXPECT_EQ((*reply)[1]["volumeLabel"], "Holiday Disk");
}

}  // namespace
}  // namespace lumetra::commands
