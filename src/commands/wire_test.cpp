// The wire contract with the pages: every command of the dispatcher runs once through it on a
// small library indexed with the stand-in model, or is named in kUnrecorded with the reason, and
// its answer, with the values that change from run to run replaced, must equal
// tests/wire/<command>.json. The pages' tests check each of those files against the answer type
// the pages declare, so a key renamed on either side fails. With LUMETRA_UPDATE_WIRE=1 the test
// writes the files instead. The program has a HOME of its own, whose Trash recycle_files fills.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "commands/app_fixture.h"
#include "commands/dispatch.h"
#include "indexing/scan.h"
#include "tests/search_models/colour_library.h"
#include "tests/support/face_models.h"
#include "tests/support/library_rows.h"
#include "tests/support/poll.h"
#include "tests/support/recording_shell.h"
#include "tests/support/stand_in_models.h"
#include "tests/support/temp_dir.h"
#include "tests/support/temporary_home.h"

namespace lumetra::commands {
namespace {

namespace fs = std::filesystem;

// Keys whose values come from the clock, the disk or the generated stand-in models (a backup's
// time and size among them), the ids and thumbnail names of files, which follow the order the
// parallel scan stored them in, and the model's scores, whose last digits may differ between
// processors, and the user's home folder on the drive holding it. The volumes and their free space
// are the fixture's own, so their values stay.
const std::set<std::string, std::less<>> kVaryingKeys = {
    "addedAt", "modified", "lastIndexedAt", "attemptedAt", "indexBytes", "modelsBytes", "score",
    "id",      "fileId",   "thumb",         "homeFolder",  "createdAt",  "bytes"};

// A stable value of the same JSON type.
Json placeholder(const Json& value) {
  switch (value.type()) {
    case Json::value_t::string:
      return "<varies>";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
      return 0;
    case Json::value_t::number_float:
      return 0.5;
    case Json::value_t::boolean:
      return false;
    default:
      return value;
  }
}

// `answer` with the temporary folder as "/tmp/wire", generated folder ids as one fixed UUID, a
// staged picture's time as 0, the varying keys' values as placeholders; `host` replaces every value
// that has no keys of its own and keeps only the first element of a list, whose length is the
// machine's too.
Json normalise(const Json& answer, const std::string& temp, bool host, bool varying = false) {
  static const std::regex kUuid(
      "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  static const std::regex kPasted("pasted-[0-9]+\\.");  // a staged picture's name: its time
  if (answer.is_object()) {
    Json out = Json::object();
    for (const auto& [key, value] : answer.items()) {
      out[key] = normalise(value, temp, host, kVaryingKeys.contains(key));
    }
    return out;
  }
  if (answer.is_array()) {
    Json out = Json::array();
    for (const Json& value : answer) {
      out.push_back(normalise(value, temp, host, varying));
      if (host) break;
    }
    return out;
  }
  if (host || varying) return placeholder(answer);
  if (!answer.is_string()) return answer;
  std::string text = answer.get<std::string>();
  for (size_t at = text.find(temp); at != std::string::npos; at = text.find(temp, at)) {
    text.replace(at, temp.size(), "/tmp/wire");
  }
  return std::regex_replace(std::regex_replace(text, kUuid, "00000000-0000-4000-8000-000000000000"),
                            kPasted, "pasted-0.");
}

// Holds `wire` to tests/wire/<name>.json, or with LUMETRA_UPDATE_WIRE=1 writes it there.
void expect_golden(std::string_view name, const Json& wire) {
  const fs::path golden = fs::path(LUMETRA_WIRE_DIR) / (std::string(name) + ".json");
  if (std::getenv("LUMETRA_UPDATE_WIRE") != nullptr) {
    std::ofstream(golden, std::ios::trunc) << wire.dump(2) << '\n';
    return;
  }
  std::ifstream in(golden);
  ASSERT_TRUE(in) << golden << " is missing; LUMETRA_UPDATE_WIRE=1 writes it";
  EXPECT_EQ(wire, Json::parse(in))
      << "the answer changed; LUMETRA_UPDATE_WIRE=1 rewrites " << golden << " for the pages' check";
}

// A library folder "photos" holding a red and a blue picture and one that cannot be read, indexed
// with the stand-in model, in a second folder's company (on a volume, with its own model); one
// face of a named person on the red picture and one on the blue suggested for her, with an
// unnamed person beside her; People on with face model files in place; every
// shared state object of the App and the recording shell; the fixed volumes of add_idle_state in
// place of the machine's, so that list_drives and model_status answer alike on every machine. The
// worker never starts. The library lies under the program's HOME, on the volume of its Trash.
class WireContract : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(photos());
    fs::create_directories(tmp_.path() / "more");
    test::write_colour_picture(photos() / "red.jpg", 220, 20, 20);
    test::write_colour_picture(photos() / "blue.jpg", 20, 20, 220);
    std::ofstream(photos() / "broken.jpg") << "not a picture";

    settings::Settings s;
    s.watch_folders = false;
    s.read_text_in_images = false;
    s.people_enabled = true;
    settings::LibraryFolder folder;
    folder.id = "photos";
    folder.path = photos();
    folder.added_at = 1;
    settings::LibraryFolder away = folder;
    away.id = "away";
    away.path = "/media/gone-drive/photos";
    away.model_variant = settings::ModelVariant::kPrecise;
    away.volume = settings::VolumeRef{7, "Holiday Disk", "photos"};
    s.folders = {folder, away};

    fs::create_directories(tmp_.path() / "config");
    app_.settings = std::make_shared<settings::SettingsStore>(
        tmp_.path() / "config" / "settings.json", data(), s, settings::SettingsRecovery::kNone);
    app_.index = index::SearchIndex::open(data(), s).value();
    std::ifstream in(test::stand_in_model("stand_in_tokenizer.json"), std::ios::binary);
    const std::string tokenizer(std::istreambuf_iterator<char>(in), {});
    app_.runtime = std::make_shared<runtime::ModelRuntime>(
        test::install_stand_in_variant(data(), settings::ModelVariant::kCompact, tokenizer));
    test::install_face_model_files(data());
    ASSERT_TRUE(app_.index->set_active_face_tier(true));
    app_.faces = std::make_shared<faces::FaceRuntime>();
    app_.shell = std::make_shared<test::RecordingShell>();
    test::add_idle_state(app_);

    scan(folder);
    ASSERT_TRUE(app_.index->on_library([](index::db::Database& conn) {
      return conn.exec(R"sql(
        INSERT INTO people (id, name, hidden, created_at) VALUES (1, 'Ann', 0, 0);
        INSERT INTO faces (file_id, x, y, w, h, score, quality, tier, embedding, person_id)
          SELECT id, 0.25, 0.25, 0.5, 0.5, 1, 1, 'compact', x'0000803f', 1
          FROM files WHERE name = 'red.jpg';
        INSERT INTO people (id, name, hidden, created_at) VALUES (2, NULL, 0, 0);
        INSERT INTO faces (file_id, x, y, w, h, score, quality, tier, embedding, suggested_id,
                           suggested_score)
          SELECT id, 0.25, 0.25, 0.5, 0.5, 1, 1, 'compact', x'0000803f', 1, 0.75
          FROM files WHERE name = 'blue.jpg';
      )sql");
    }));
  }

  // The idle unloader keeps the face runtime for three minutes; the models' threads go now.
  void TearDown() override { app_.faces->unload(); }

  // Indexes `folder` with the stand-in model, as the worker would.
  void scan(const settings::LibraryFolder& folder) {
    index::IndexJob job{
        app_.settings->snapshot(), data(), app_.index, app_.runtime, nullptr, nullptr, 0, 0,
        index::loaded_engines()};
    job.progress = [](const index::IndexProgress&) {};
    ASSERT_TRUE(index::scan::scan_folder(job, folder));
  }

  fs::path data() const { return tmp_.path() / "data"; }
  fs::path photos() const { return tmp_.path() / "photos"; }
  int64_t file_id(const std::string& name) {
    return test::query_count(*app_.index, "SELECT id FROM files WHERE name = '" + name + "'");
  }

  // The JSON answer of a request, as the shell would hand it to the page.
  std::optional<Json> answer(const std::string& name, const std::string& args,
                             std::optional<std::string> bytes) {
    auto answers = std::make_shared<std::vector<IpcPayload>>();
    auto mu = std::make_shared<std::mutex>();
    CommandRequest request{name, args, std::move(bytes), "main"};
    Respond respond = [answers, mu](IpcPayload payload) {
      std::lock_guard lock(*mu);
      answers->push_back(std::move(payload));
    };
    EXPECT_TRUE(dispatch(app_, request, respond));
    EXPECT_TRUE(test::poll_until([&] {
      std::lock_guard lock(*mu);
      return !answers->empty();
    }));
    std::lock_guard lock(*mu);
    if (answers->empty()) return std::nullopt;
    const IpcPayload& payload = answers->front();
    EXPECT_TRUE(payload) << name << ": " << payload.error();
    if (!payload) return std::nullopt;
    return Json::parse(*payload);
  }

  struct Case {
    const char* command;
    std::string args = "{}";
    std::optional<std::string> bytes = std::nullopt;
    bool host = false;  // the answer depends on the machine: only its keys and types are kept
    std::function<void()> before = nullptr;  // puts in place what the call needs
    // Arguments made when the call is made, after the earlier calls changed the library.
    std::function<std::string()> args_then = nullptr;
  };

  // The recorded calls, in order: the later ones change the library or the settings.
  std::vector<Case> cases();

  test::TempDir tmp_{test::TemporaryHome::home()};
  App app_;
};

// The commands whose answers are not recorded, each with the reason; tests/wire/unrecorded.json
// holds the list for the pages' check that every command they send is recorded or named here.
const std::map<std::string_view, std::string_view> kUnrecorded = {
    {"open_file", "hands the file to the desktop's default program"},
    {"reveal_file", "asks the desktop's file manager, over the session bus, to show the file"},
    {"download_model", "fetches the model's files from the internet"},
    {"download_video_support", "fetches ffmpeg from the internet"},
    {"download_face_models", "fetches the face models from the internet"},
    {"prepare_video_preview",
     "needs ffmpeg to make a real clip; commands_video_test, a slow test, checks its answers"},
};

std::vector<WireContract::Case> WireContract::cases() {
  const fs::path archive = tmp_.path() / "library.lumetra";
  const Json archive_args = {{"path", archive.string()}};
  return {
      {"get_settings"},
      {"recovery_status"},
      {"model_status"},
      {"load_model"},
      {"runtime_status"},
      {"search_files", R"({"request":{"type":"person","id":1}})"},
      {"unload_model"},
      {"video_support_status"},
      {"text_reading_available", "{}", std::nullopt, true},
      {"is_store_install"},
      {"list_drives"},
      {"index_status"},
      {"index_issues", R"({"query":""})"},
      {"storage_usage"},
      {"dismiss_settings_notice"},
      {"hide_quick_search"},
      {"open_in_main", R"({"query":"red"})"},
      {"open_image_in_main", Json{{"path", (photos() / "red.jpg").string()}}.dump()},
      {"pause_indexing"},
      {"resume_indexing"},
      {"cancel_model_download"},
      {"set_favorite",
       R"({"ids":[)" + std::to_string(file_id("red.jpg")) + R"(],"favorite":true})"},
      {"faces_in_file", R"({"fileId":)" + std::to_string(file_id("red.jpg")) + "}"},
      {"person_faces", R"({"personId":1})"},
      {"people_list"},
      {"review_queue"},
      {"set_person_hidden", R"({"personId":2,"hidden":false})"},
      {"set_cover", R"({"personId":1,"faceId":1})"},
      {"answer_review", R"({"faceId":2,"personId":1,"yes":false})"},
      {"rename_person", R"({"id":1,"name":"Ann"})"},
      {"assign_face", R"({"faceId":2,"target":{"type":"person","id":2}})"},
      {"merge_people", R"({"ids":[1,2]})"},
      {"stage_pasted_image", "{}", std::string("GIF89a picture")},
      {"set_model_variant", R"({"variant":"compact"})"},
      {"set_image_detail", R"({"detail":"standard"})"},
      {"set_read_text_in_images", R"({"enabled":false})"},
      {"set_quick_search_shortcut", R"({"shortcut":null})"},
      {"set_use_gpu", R"({"enabled":false})"},
      {"set_cpu_limit", R"({"limit":"balanced"})"},
      {"set_keep_in_tray", R"({"enabled":true})"},
      {"set_watch_folders", R"({"enabled":false})"},
      {"set_pause_on_battery", R"({"enabled":true})"},
      {"set_notify_when_done", R"({"enabled":false})"},
      {"set_folder_model", R"({"id":"photos","variant":null,"detail":null})"},
      {"restore_folders"},
      {"add_folder", R"({"path":)" + Json((tmp_.path() / "more").string()).dump() + "}"},
      {"remove_folder", R"({"id":"away"})"},
      {"faces_status"},
      {"set_people_enabled", R"({"enabled":true})"},
      {"set_people_videos", R"({"enabled":false})"},
      {"set_people_video_detail", R"({"detail":"balanced"})"},
      {"set_folder_people", R"({"id":"photos","people":true,"remove":false})"},
      {"set_folder_video_faces", R"({"id":"photos","choice":"default","remove":false})"},
      // The crops' JPEG bytes depend on the codec's build.
      {"image_faces", R"({"path":)" + Json((photos() / "red.jpg").string()).dump() + "}",
       std::nullopt, true, [this] { test::install_stand_in_face_models(data()); }},
      {"add_face",
       R"({"fileId":)" + std::to_string(file_id("red.jpg")) + R"(,"rect":[0.05,0.05,0.1,0.1]})"},
      // A copy of the red picture in the added folder, indexed, which then goes to the Trash.
      {"find_duplicates", R"({"mode":"exact"})", std::nullopt, false,
       [this] {
         fs::copy_file(photos() / "red.jpg", tmp_.path() / "more" / "red copy.jpg");
         for (const settings::LibraryFolder& folder : app_.settings->snapshot().folders) {
           if (folder.path == tmp_.path() / "more") scan(folder);
         }
       }},
      {"recycle_files", "", std::nullopt, false, nullptr,
       [this] { return R"({"ids":[)" + std::to_string(file_id("red copy.jpg")) + "]}"; }},
      {"remove_face_from_person", R"({"faceId":1})"},
      {"dismiss_face", R"({"faceId":1})"},
      // Queued folders stay queued, those the calls above queued too: the worker never starts.
      // The queue is empty again after, as the removals below need.
      {"index_folders", R"({"ids":["photos"]})"},
      {"retry_issues", Json{{"paths", {(photos() / "broken.jpg").string()}}}.dump()},
      {"dequeue_folder", R"({"id":"photos"})"},
      {"cancel_indexing", R"({"all":true})"},
      {"remove_model", R"({"variant":"precise"})"},
      {"remove_video_support"},
      {"remove_face_models"},
      {"remove_face_data"},
      {"set_model_root", Json{{"root", (tmp_.path() / "moved").string()}}.dump()},
      // A restore queues every folder, which the removals and the move above would wait for.
      {"backup_library", archive_args.dump()},
      {"inspect_backup", archive_args.dump()},
      {"restore_library", archive_args.dump()},
      {"cancel_backup"},
      {"cancel_duplicates"},
      {"reopen_index"},
      {"rebuild_index"},
  };
}

TEST_F(WireContract, EveryAnswerMatchesItsGoldenFile) {
  const std::string temp = tmp_.path().string();
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.command);
    if (c.before) c.before();
    const std::optional<Json> got =
        answer(c.command, c.args_then ? c.args_then() : c.args, c.bytes);
    ASSERT_TRUE(got);
    expect_golden(c.command, normalise(*got, temp, c.host));
  }
}

TEST_F(WireContract, EveryCommandIsRecordedOrSaysWhyNot) {
  std::set<std::string_view> recorded;
  for (const Case& c : cases()) recorded.insert(c.command);
  std::vector<std::string_view> neither;
  std::vector<std::string_view> both;
  for (const std::string_view name : command_names()) {
    const bool exempt = kUnrecorded.contains(name);
    if (!exempt && !recorded.contains(name)) neither.push_back(name);
    if (exempt && recorded.contains(name)) both.push_back(name);
  }
  EXPECT_EQ(neither, std::vector<std::string_view>{}) << "record these or say why not";
  EXPECT_EQ(both, std::vector<std::string_view>{}) << "recorded, yet said to be unrecorded";
  const std::vector<std::string_view> names = command_names();
  Json reasons = Json::object();
  for (const auto& [name, why] : kUnrecorded) {
    EXPECT_NE(std::find(names.begin(), names.end(), name), names.end()) << name << ": no command";
    reasons[std::string(name)] = why;
  }
  expect_golden("unrecorded", reasons);
}

}  // namespace
}  // namespace lumetra::commands
