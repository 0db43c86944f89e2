/*
 * Drives commands by name through dispatch, over a real library in a temporary directory and a
 * shell that records what it is told. The fixture builds the App, sends a request as a page would
 * and waits for its answer, which the tests compare as exact JSON text. They cover refusals, the
 * thread an answer arrives on, poisoned locks, backup and restore, and the hand-over between the
 * windows. Opening files is tested below dispatch with a launcher passed in, and revealing them
 * against a file manager on a private bus, so the desktop isn't involved.
 */
#include "commands/dispatch.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/channel.h"
#include "commands/app_fixture.h"
#include "commands/file_commands.h"
#include "commands/quick_commands.h"
#include "tests/support/library_rows.h"
#include "tests/support/poll.h"
#include "tests/support/private_bus.h"
#include "tests/support/recording_shell.h"
#include "tests/support/temp_dir.h"

namespace lumetra::commands {
namespace {

namespace fs = std::filesystem;

// Builds the expected error payload. The message is dumped as a JSON string, so quotes inside it
// are escaped just as in a real answer. The optional matches the fixture's answer(), where an
// empty one means the name wasn't handled.
std::optional<IpcPayload> error_text(const std::string& text) {
  return IpcPayload(tl::unexpected(Json(text).dump()));
}
// Takes finished JSON text, not a message: a command without a value is expected as ok("null").
std::optional<IpcPayload> ok(std::string json) { return IpcPayload(std::move(json)); }

// What a request was answered with, and where.
struct Answers {
  // Needed because a responder may run on a pool thread while the test's thread is counting.
  std::mutex mu;
  std::vector<IpcPayload> payloads;
  // Parallel to `payloads` where a responder records both. The test with many requests fills the
  // payloads alone.
  std::vector<std::thread::id> threads;

  // Takes the lock itself, so it must not be called while holding `mu`; tests poll with it first
  // and lock afterwards.
  size_t count() {
    std::lock_guard lock(mu);
    return payloads.size();
  }
};

// A real library in a temporary data root with one library folder holding one file, every
// shared state object of the App, and the recording shell. The worker never starts.
class CommandsOverALibrary : public ::testing::Test {
 protected:
  CommandsOverALibrary() {
    fs::create_directories(dir_.path() / "config");
    fs::create_directories(folder());
    // The space and the `#` would change if the path were turned into a URI along the way, so a
    // launched path that still equals this one was handed over as it is.
    std::ofstream(folder() / "a b#1.txt") << "text";
    settings::Settings s;
    s.watch_folders = false;
    s.people_enabled = true;
    settings::LibraryFolder library_folder;
    library_folder.id = "F";
    library_folder.path = folder();
    s.folders.push_back(library_folder);
    // Given its settings in memory. The file named here isn't created by the fixture, so finding
    // it later means that a command saved something.
    app_.settings = std::make_shared<settings::SettingsStore>(
        dir_.path() / "config" / "settings.json", data_root(), s,
        settings::SettingsRecovery::kNone);
    app_.index = index::SearchIndex::open(data_root(), s).value();
    EXPECT_TRUE(app_.index->set_active_face_tier(true));
    app_.runtime = std::make_shared<runtime::ModelRuntime>();
    app_.shell = shell_;
    test::add_idle_state(app_);
    // The row is inserted directly because no worker runs to index the file. Its id is the one the
    // tests open, reveal and ask about.
    file_id_ = test::add_file_row(*app_.index, "F", folder() / "a b#1.txt", "document");
  }

  fs::path data_root() const { return dir_.path() / "data"; }
  fs::path folder() const { return dir_.path() / "photos"; }

  // Dispatches as the main thread would; for a handled request waits for its answers.
  std::shared_ptr<Answers> send(std::string name, std::string args_json = "{}",
                                std::optional<std::string> bytes = std::nullopt) {
    // Shared with the responder, so an answer that comes after the wait has given up still writes
    // into a living object.
    auto answers = std::make_shared<Answers>();
    CommandRequest request{std::move(name), std::move(args_json), std::move(bytes), "main"};
    Respond respond = [answers](IpcPayload payload) {
      std::lock_guard lock(answers->mu);
      answers->payloads.push_back(std::move(payload));
      answers->threads.push_back(std::this_thread::get_id());
    };
    // A null result means dispatch returned false, which is different from a handled request that
    // answered an error.
    if (!dispatch(app_, request, respond)) return nullptr;
    // Returns at once for an inline command, whose answer is already there; a task's answer
    // arrives from another thread.
    test::poll_until([&] { return answers->count() > 0; });
    return answers;
  }

  // The one answer of a handled request.
  std::optional<IpcPayload> answer(std::string name, std::string args_json = "{}",
                                   std::optional<std::string> bytes = std::nullopt) {
    std::shared_ptr<Answers> answers =
        send(std::move(name), std::move(args_json), std::move(bytes));
    if (!answers) return std::nullopt;
    std::lock_guard lock(answers->mu);
    // Checks the rule of a single answer for each request sent through this helper.
    EXPECT_EQ(answers->payloads.size(), 1u);
    return answers->payloads.front();
  }

  // Throws out of a callback that runs under the library's lock, after which later users of that
  // lock meet the poisoned state. EXPECT_THROW also checks that the exception still reaches the
  // caller that failed.
  void poison_index_lock() {
    EXPECT_THROW(app_.index->on_library([](index::db::Database&) -> int {
      throw std::runtime_error("a failed writer");
    }),
                 std::runtime_error);
  }

  // Declared first and therefore destroyed last, after `app_` has let go of the settings and the
  // index whose files lie in this directory.
  test::TempDir dir_;
  // The same object as app_.shell, kept under its concrete type so that tests can read its records
  // and switch the tray.
  std::shared_ptr<test::RecordingShell> shell_ = std::make_shared<test::RecordingShell>();
  App app_;
  int64_t file_id_ = -1;
};

// Runs every case over one and the same library and then checks that nothing moved: settings, job
// queue, shell and disk. A refusal that did part of its work first would show up there.
TEST_F(CommandsOverALibrary, RefusesOddNamesAndArgumentsWithTheShellsTextsChangingNothing) {
  // Serves twice: as the expected answer of get_settings and as the state to compare with at the
  // end.
  const std::string settings_before = app_.settings->snapshot().to_json().value();
  const std::string bytes_error =
      "invalid args `enabled` for command `set_keep_in_tray`: command set_keep_in_tray expected a "
      "value for key enabled but the IPC call used a bytes payload";
  const std::optional<IpcPayload> unreadable =
      error_text("This picture can't be read. Try a JPG or PNG.");
  // Builds a JSON list of a million elements, ten times the limit of 100000. With `"F"` as the
  // element that is about 4 MB, still below the 8388608 bytes allowed for the whole text, so it is
  // the element count that gets refused.
  const auto million = [](std::string_view element) {
    std::string list = "[";
    for (int i = 0; i < 1'000'000; ++i) list += (i == 0 ? "" : ",") + std::string(element);
    return list + "]";
  };
  // The padding alone is as long as the limit, and the 25 characters around it push the text over.
  // `enabled` itself is valid, so the size is the one reason left to refuse it.
  const std::string padded =
      R"({"enabled":true,"pad":")" + std::string(kMaxArgumentBytes, 'x') + R"("})";
  struct Case {
    const char* name;
    std::string args;
    std::optional<std::string> bytes;
    std::optional<IpcPayload> expected;  // none: not handled
  };
  // The first two names miss `get_settings` by one character each. 9223372036854775808 is one more
  // than the largest int64 and has to be refused, not wrapped to a negative id. The same two bytes
  // are refused by set_keep_in_tray and ignored by get_settings, which takes no arguments. A
  // pasted picture is tried without bytes, with empty bytes and with one byte over the limit.
  const Case cases[] = {
      {"Get_settings", "{}", std::nullopt, std::nullopt},
      {"get_settings ", "{}", std::nullopt, std::nullopt},
      {"open_file", R"({"id":1.5})", std::nullopt,
       error_text("invalid args `id` for command `open_file`: invalid type: floating point "
                  "`1.5`, expected i64")},
      {"open_file", R"({"id":"7"})", std::nullopt,
       error_text(R"(invalid args `id` for command `open_file`: invalid type: string "7", )"
                  "expected i64")},
      {"open_file", R"({"id":9223372036854775808})", std::nullopt,
       error_text("invalid args `id` for command `open_file`: invalid value: integer "
                  "`9223372036854775808`, expected i64")},
      {"open_file", R"({"id":424242})", std::nullopt,
       error_text("This file is no longer in your library.")},
      {"reveal_file", "{}", std::nullopt,
       error_text("invalid args `id` for command `reveal_file`: command reveal_file missing "
                  "required key id")},
      {"prepare_video_preview", R"({"id":1,"timeMs":-1})", std::nullopt,
       error_text("invalid args `timeMs` for command `prepare_video_preview`: invalid value: "
                  "integer `-1`, expected u32")},
      {"set_keep_in_tray", R"({"enabled":null})", std::nullopt,
       error_text("invalid args `enabled` for command `set_keep_in_tray`: invalid type: null, "
                  "expected a boolean")},
      {"set_keep_in_tray", "{}", std::nullopt,
       error_text("invalid args `enabled` for command `set_keep_in_tray`: command "
                  "set_keep_in_tray missing required key enabled")},
      {"set_keep_in_tray", "{}", std::string("\x01\x02"), error_text(bytes_error)},
      {"get_settings", "{}", std::string("\x01\x02"), ok(settings_before)},
      {"stage_pasted_image", R"({"bytes":[1]})", std::nullopt, unreadable},
      {"stage_pasted_image", "{}", std::string(), unreadable},
      {"stage_pasted_image", "{}", std::string(kMaxPastedImageBytes + 1, 'x'), unreadable},
      {"search_files", "{}", std::string("\x01\x02"),
       error_text("invalid args `request` for command `search_files`: command search_files "
                  "expected a value for key request but the IPC call used a bytes payload")},
      {"search_files", "{}", std::nullopt,
       error_text("invalid args `request` for command `search_files`: command search_files "
                  "missing required key request")},
      // Arguments that are not an object are not an empty one.
      {"set_quick_search_shortcut", "5", std::nullopt,
       error_text("invalid args `shortcut` for command `set_quick_search_shortcut`: invalid "
                  "type: integer `5`, expected a map")},
      {"set_quick_search_shortcut", R"("str")", std::nullopt,
       error_text("invalid args `shortcut` for command `set_quick_search_shortcut`: invalid "
                  R"(type: string "str", expected a map)")},
      {"cancel_indexing", "[]", std::nullopt,
       error_text("invalid args `all` for command `cancel_indexing`: invalid type: sequence, "
                  "expected a map")},
      {"index_folders", "null", std::nullopt,
       error_text("invalid args `ids` for command `index_folders`: invalid type: null, expected "
                  "a map")},
      {"search_files", "7", std::nullopt,
       error_text("invalid args `request` for command `search_files`: invalid type: integer "
                  "`7`, expected a map")},
      // Inline commands refuse huge arguments before they hold the windows up.
      {"index_folders", R"({"ids":)" + million(R"("F")") + "}", std::nullopt,
       error_text("invalid args `ids` for command `index_folders`: invalid length, expected at "
                  "most 100000 elements")},
      {"set_favorite", R"({"favorite":true,"ids":)" + million("1") + "}", std::nullopt,
       error_text("invalid args `ids` for command `set_favorite`: invalid length, expected at "
                  "most 100000 elements")},
      {"set_keep_in_tray", padded, std::nullopt,
       error_text("invalid args `enabled` for command `set_keep_in_tray`: invalid length " +
                  std::to_string(padded.size()) + ", expected arguments of at most 8388608 " +
                  "bytes")},
  };
  for (const Case& c : cases) {
    // Cut to 40 characters because some of the arguments run to megabytes.
    SCOPED_TRACE(std::string(c.name) + " " + c.args.substr(0, 40));
    std::optional<IpcPayload> got = answer(c.name, c.args, c.bytes);
    // Stops the test on a mismatch, since both optionals are dereferenced below when an answer
    // came.
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_EQ(*got, *c.expected);
    }
  }
  EXPECT_EQ(app_.settings->snapshot().to_json().value(), settings_before);
  EXPECT_FALSE(app_.index->jobs().indexing_busy());  // nothing queued
  // No window was touched and nothing was handed to the shell, not even for open_file with an
  // unknown id.
  EXPECT_TRUE(shell_->events().empty());
  // The file was absent from the start, so its absence shows that no case reached the point of
  // saving.
  EXPECT_FALSE(fs::exists(dir_.path() / "config" / "settings.json"));
}

TEST_F(CommandsOverALibrary, AnswersEachRequestOnceInlineOnTheCallingThreadTasksOnThePools) {
  // Inline: answered before dispatch returns, on this thread.
  std::shared_ptr<Answers> inline_answers = send("set_keep_in_tray", R"({"enabled":false})");
  ASSERT_TRUE(inline_answers);
  ASSERT_EQ(inline_answers->count(), 1u);
  // An answer on this very thread must have been given during the dispatch call, because the
  // helper does nothing but wait after it.
  EXPECT_EQ(inline_answers->threads[0], std::this_thread::get_id());
  EXPECT_FALSE(app_.settings->snapshot().keep_in_tray);
  EXPECT_EQ(answer("pause_indexing"), ok("null"));

  // A task: elsewhere.
  std::shared_ptr<Answers> task =
      send("faces_in_file", R"({"fileId":)" + std::to_string(file_id_) + "}");
  ASSERT_TRUE(task);
  // The library's file has no faces recorded, so the list is empty, not an error.
  EXPECT_EQ(task->payloads.at(0), IpcPayload("[]"));
  EXPECT_NE(task->threads.at(0), std::this_thread::get_id());

  // Many task + pool requests at once: every one answered, once.
  std::vector<std::shared_ptr<Answers>> many;
  // One request object for each call, because dispatch moves the request away. The command is a
  // pool row, so each request uses a task thread and a blocking thread that waits on the other; a
  // hundred at once would show the two pools blocking each other.
  std::vector<CommandRequest> requests(100,
                                       CommandRequest{"text_reading_available", "{}", {}, "quick"});
  auto all = std::make_shared<Answers>();
  for (CommandRequest& request : requests) {
    Respond respond = [all](IpcPayload payload) {
      std::lock_guard lock(all->mu);
      all->payloads.push_back(std::move(payload));
    };
    ASSERT_TRUE(dispatch(app_, request, respond));
  }
  // Compares for equality, and locks only afterwards: holding `mu` here would keep the responders
  // and count() itself from going on.
  ASSERT_TRUE(test::poll_until([&] { return all->count() == requests.size(); }));
  std::lock_guard lock(all->mu);
  for (const IpcPayload& payload : all->payloads) EXPECT_EQ(payload, IpcPayload("true"));
}

// Takes one archive through the whole cycle on the library it came from, so the contents to expect
// are known: one folder holding one file.
TEST_F(CommandsOverALibrary, BacksUpInspectsAndRestoresTheLibraryByName) {
  const std::string archive = (dir_.path() / "Lumetra backup.lumetra").string();
  // Built with Json so that special characters in the temporary path are escaped.
  const std::string args = Json{{"path", archive}}.dump();
  // Cancelling with no backup running is accepted and leaves no mark behind: the backup on the
  // next line still completes.
  EXPECT_EQ(answer("cancel_backup"), ok("null"));
  EXPECT_EQ(answer("backup_library", args), ok("null"));

  std::optional<IpcPayload> info = answer("inspect_backup", args);
  // Two checks in one: the request was handled, and its payload is a value and not an error. Just
  // then may the text be read with `**info`.
  ASSERT_TRUE(info && *info);
  const Json summary = Json::parse(**info);
  EXPECT_EQ(summary["files"], 1);
  EXPECT_EQ(summary["folders"], Json::array({folder().string()}));
  // The reported size is that of the archive on disk, not the sum of the files in the library.
  EXPECT_EQ(summary["bytes"], fs::file_size(archive));

  std::optional<IpcPayload> restored = answer("restore_library", args);
  ASSERT_TRUE(restored && *restored);
  EXPECT_EQ(Json::parse(**restored)["folders"].size(), 1u);
  // Restoring over a library that already holds this file leaves one row, so the rows are replaced
  // and not added a second time.
  EXPECT_EQ(test::query_count(*app_.index, "SELECT COUNT(*) FROM files"), 1);
  // An ordinary text file of the library serves as the archive that isn't one.
  EXPECT_EQ(answer("inspect_backup", Json{{"path", folder().string() + "/a b#1.txt"}}.dump()),
            error_text("This file isn't a Lumetra backup."));
}

// Covers the three ways to run a command after one failure has poisoned the lock: open_file is
// inline, faces_in_file is a task and prepare_video_preview works on the blocking pool. The first
// two give the exception's bare text, the last wraps it as an I/O error.
TEST_F(CommandsOverALibrary, PoisonedLockAnswersItsTextAndTheProcessGoesOn) {
  poison_index_lock();
  const std::string id = R"({"id":)" + std::to_string(file_id_) + "}";
  EXPECT_EQ(answer("open_file", id), error_text("index lock poisoned"));
  EXPECT_EQ(answer("faces_in_file", R"({"fileId":1})"), error_text("index lock poisoned"));
  EXPECT_EQ(answer("prepare_video_preview", id),
            error_text("The file system returned an error: index lock poisoned"));
  // The dispatcher goes on answering.
  EXPECT_EQ(answer("dismiss_settings_notice"), ok("null"));
}

// Calls launch_library_file directly, because the open_file command offers no way to pass a
// launcher in.
TEST_F(CommandsOverALibrary, LaunchingALibraryFileHandsOverItsPathAndSaysWhyItFailed) {
  std::vector<fs::path> launched;
  const FileLauncher recording = [&](const fs::path& path) -> Result<void> {
    launched.push_back(path);
    return {};
  };
  ASSERT_TRUE(launch_library_file(*app_.settings, *app_.index, file_id_, recording));
  EXPECT_EQ(launched, std::vector<fs::path>{folder() / "a b#1.txt"});

  const FileLauncher refusing = [](const fs::path&) -> Result<void> {
    return fail(AppError::shell("no handler"));
  };
  Result<void> refused = launch_library_file(*app_.settings, *app_.index, file_id_, refusing);
  ASSERT_FALSE(refused);
  // The launcher's general shell error comes out as a missing file, unlike the two kinds below,
  // which keep their own message.
  EXPECT_EQ(refused.error().kind(), AppError::Kind::kFileMissing);
  // Only a desktop without an application for the file, or without a file manager, says so.
  const std::pair<AppError::Kind, const char*> kDesktopLacks[] = {
      {AppError::Kind::kNoApplication, "No app on this computer can open this file."},
      {AppError::Kind::kNoFileManager, "No file manager is available to show this file."},
  };
  for (const auto& [lacks, message] : kDesktopLacks) {
    // Copies `lacks` into a capture of its own, since a structured binding can't be captured by
    // name in C++17.
    const FileLauncher lacking = [kind = lacks](const fs::path&) -> Result<void> {
      return fail(kind);
    };
    Result<void> lacked = launch_library_file(*app_.settings, *app_.index, file_id_, lacking);
    ASSERT_FALSE(lacked) << message;
    EXPECT_EQ(lacked.error().message(), message);
  }

  // Located errors pass unchanged and launch nothing.
  fs::remove(folder() / "a b#1.txt");
  Result<void> moved = launch_library_file(*app_.settings, *app_.index, file_id_, recording);
  ASSERT_FALSE(moved);
  // The file is gone from the disk while its row is still in the index, so the failure is found
  // when the file is located.
  EXPECT_EQ(moved.error().kind(), AppError::Kind::kFileMoved);
  // Still the one launch from the start of the test: the recording launcher wasn't called again.
  EXPECT_EQ(launched.size(), 1u);
}

TEST_F(CommandsOverALibrary, RevealingAFileWaitsForTheFileManagerOffTheCallingThread) {
  // A file manager on a bus of this test's own that answers only once dispatch has returned.
  test::PrivateBus bus;
  // Atomic because the bus handler uses it from another thread. Both variables are declared before
  // `manager`, so they outlive the handler that refers to them.
  std::atomic<bool> returned{false};
  std::atomic<int> calls{0};
  test::FakeBusService manager(
      bus.address(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      R"(<node><interface name="org.freedesktop.FileManager1"><method name="ShowItems">
        <arg type="as" direction="in"/><arg type="s" direction="in"/>
      </method></interface></node>)",
      [&](const std::string&, GVariant*) -> GVariant* {
        ++calls;
        // Holds the reply back until dispatch has returned. If the reveal ran inline, dispatch
        // would be waiting for this reply while the reply waited for dispatch.
        test::poll_until([&] { return returned.load(); });
        return nullptr;
      });
  // The name has to be owned on the bus before the request goes out, or the call wouldn't find
  // this service.
  ASSERT_TRUE(manager.owned());

  auto answers = std::make_shared<Answers>();
  CommandRequest request{"reveal_file", R"({"id":)" + std::to_string(file_id_) + "}", {}, "main"};
  Respond respond = [answers](IpcPayload payload) {
    std::lock_guard lock(answers->mu);
    answers->payloads.push_back(std::move(payload));
    answers->threads.push_back(std::this_thread::get_id());
  };
  ASSERT_TRUE(dispatch(app_, request, respond));
  // Dispatch is back while the file manager is still holding its reply, so no answer can have been
  // given yet.
  EXPECT_EQ(answers->count(), 0u);
  // Releases the handler, and with it the waiting task.
  returned = true;
  ASSERT_TRUE(test::poll_until([&] { return answers->count() == 1; }));
  std::lock_guard lock(answers->mu);
  EXPECT_EQ(answers->payloads[0], IpcPayload("null"));
  EXPECT_NE(answers->threads[0], std::this_thread::get_id());
  // The file manager was asked a single time; an attempt repeated during the wait would count
  // twice.
  EXPECT_EQ(calls.load(), 1);
}

}  // namespace
}  // namespace lumetra::commands

namespace lumetra::commands {
namespace {

TEST_F(CommandsOverALibrary, HandsTheQuickSearchOverToMainAndStagesAPastedPicture) {
  EXPECT_EQ(answer("open_in_main", R"({"query":"sea"})"), ok("null"));
  EXPECT_EQ(answer("hide_quick_search"), ok("null"));
  // The order matters: open_in_main hides the quick window, shows the main one and then sends it
  // the query as JSON. The last entry comes from the separate hide_quick_search request.
  EXPECT_EQ(shell_->window_calls(),
            (std::vector<std::string>{"hide_quick_window", "show_main_window",
                                      R"(emit_to main open-search "sea")", "hide_quick_window"}));

  // Just the leading signature makes this a GIF. No file name travels with the bytes, so the
  // `.gif` expected below must come from them.
  const std::string gif = "GIF89a picture";
  const fs::path staged = app_.index->index_dir() / kPastedDir;
  std::optional<IpcPayload> path = answer("stage_pasted_image", "{}", gif);
  ASSERT_TRUE(path && *path);
  const fs::path written = Json::parse(**path).get<std::string>();
  EXPECT_EQ(written.parent_path(), staged);
  EXPECT_EQ(written.extension(), ".gif");
  // Opened in binary mode to compare the stored bytes as they are.
  std::ifstream in(written, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), gif);
}

// The settings page says what closing the window does from this answer, so it must follow the
// shell's tray as it is at the moment of asking.
TEST_F(CommandsOverALibrary, RecoveryStatusSaysWhetherATrayShowsTheIcon) {
  // Left without its closing brace, which each expectation adds together with the tray flag. The
  // comparison is by text, so the order of the keys counts and `trayShown` has to come last.
  const std::string healthy = R"({"index":null,"settings":null,"restorableFolders":[],)";
  EXPECT_EQ(answer("recovery_status"), ok(healthy + R"("trayShown":true})"));
  shell_->set_tray_shown(false);
  EXPECT_EQ(answer("recovery_status"), ok(healthy + R"("trayShown":false})"));
}

}  // namespace
}  // namespace lumetra::commands
