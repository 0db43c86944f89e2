/*
 * Drives the settings commands against a real store, library database, model runtime and folder
 * watcher in a temporary directory; only the desktop shell is replaced by a recorder. A test calls
 * a command and then compares what it answered with the store's snapshot, the two settings files
 * and the state of whatever the command had to follow up. answered(), refusal_of() and
 * failure_of() unwrap a reply and record a test failure when a success came where a failure was
 * expected, or the reverse. The fixture writes no settings file, so a test can also show that a
 * refused call wrote nothing.
 */
#include "commands/settings_commands.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/channel.h"
#include "commands/app.h"
#include "commands/runtime_commands.h"
#include "tests/support/recording_shell.h"
#include "tests/support/stand_in_models.h"
#include "tests/support/temp_dir.h"

namespace lumetra::commands {
namespace {

namespace fs = std::filesystem;
using settings::ModelVariant;
using settings::Settings;
using settings::SettingsRecovery;
using settings::SettingsStore;

// A file that cannot be opened gives an empty string. That is why expect_files_match asks for
// existence first: two missing files would otherwise compare as equal.
std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

std::string stand_in_tokenizer() {
  return read_text(test::stand_in_model("stand_in_tokenizer.json"));
}

// The text of an argument refusal; empty for any other answer.
std::string refusal_of(const IpcReply& reply) {
  // Records an unexpected success but does not leave the function, so the next line has to rule
  // out a successful reply before it calls error().
  EXPECT_FALSE(reply);
  return reply || !reply.error().refusal() ? std::string() : reply.error().refusal()->text;
}

// The kind of the AppError a call failed with; none for any other answer.
std::optional<AppError::Kind> failure_of(const IpcReply& reply) {
  EXPECT_FALSE(reply);
  // The empty optional equals no kind, so the caller's own comparison fails as well.
  if (reply || !reply.error().app_error()) return std::nullopt;
  return reply.error().app_error()->kind();
}

// The answered settings as JSON.
Json answered(const IpcReply& reply) {
  EXPECT_TRUE(reply) << (reply ? "" : to_ipc_payload(reply).error());
  // A failed reply is never dereferenced; after the recorded failure the caller gets a JSON null.
  return reply ? *reply : Json();
}

// A library of two folders, "present" (its directory exists) and "gone" (it does not), with a
// real settings store, library database, model runtime, folder watcher and the recording shell.
class SettingsCommandsTest : public testing::Test {
 protected:
  SettingsCommandsTest() {
    fs::create_directories(dir_.path() / "config");
    fs::create_directories(dir_.path() / "present");
    Settings s;
    for (const char* id : {"present", "gone"}) {
      settings::LibraryFolder folder;
      folder.id = id;
      folder.path = dir_.path() / id;
      s.folders.push_back(folder);
    }
    // Gives `present` a detail of its own from the start, so that a later set_folder_model without
    // `detail` has something to clear.
    s.folders[0].image_detail = settings::ImageDetail::kHigh;
    store_ = make_store(s, SettingsRecovery::kNone);
    auto index = index::SearchIndex::open(data_root(), s);
    // ASSERT_* cannot be used in a constructor, so the failure is only recorded here and the next
    // line guards the dereference itself.
    EXPECT_TRUE(index);
    if (index) index_ = std::move(*index);
    runtime_ = std::make_shared<runtime::ModelRuntime>(
        test::install_stand_in_variant(data_root(), ModelVariant::kCompact, stand_in_tokenizer()));
    // Brings the runtime in line with the settings, so that set_use_gpu with the value already
    // saved is no change and keeps the model loaded.
    runtime_->set_accelerator(s.use_gpu);
  }

  // Building a store writes no file; settings.json and its backup first appear with a successful
  // update.
  std::shared_ptr<SettingsStore> make_store(Settings s, SettingsRecovery recovery) {
    return std::make_shared<SettingsStore>(settings_path(), data_root(), std::move(s), recovery);
  }

  fs::path data_root() const { return dir_.path() / "data"; }
  fs::path settings_path() const { return dir_.path() / "config" / "settings.json"; }

  // Both files hold the same saved settings, or neither exists.
  void expect_files_match() const {
    ASSERT_TRUE(fs::exists(settings_path()));
    EXPECT_EQ(read_text(settings_path()), read_text(store_->backup_path()));
    // Comparing the two files with each other is not enough, since both could be equally out of
    // date; this ties them to what the store holds now.
    EXPECT_EQ(read_text(settings_path()), *settings::render_settings_file(store_->snapshot()));
  }
  void expect_nothing_written() const {
    EXPECT_FALSE(fs::exists(settings_path()));
    EXPECT_FALSE(fs::exists(store_->backup_path()));
  }

  // Makes every save fail: settings.json cannot replace a folder.
  void break_saves() const { fs::create_directories(settings_path() / "blocker"); }

  // The runtime's status holds a value while a model is loaded and is empty after the accelerator
  // change has unloaded it.
  bool model_loaded() const { return runtime_->status().has_value(); }
  // The `commands::` prefix is needed: inside the fixture the plain name finds this member
  // function and not the command.
  void load_model() { ASSERT_TRUE(commands::load_model(*runtime_, *store_, false)); }

  // Builds a throwaway App around the fixture's own objects. The App ends with this function, but
  // the fixture's shared pointers keep the store, the index, the runtime and the shell alive.
  index::IndexingContext indexing() {
    App app;
    app.settings = store_;
    app.index = index_;
    app.runtime = runtime_;
    app.shell = shell_;
    // The worker never starts: the queued ids stay visible in the queue.
    app.start_thread = [](std::function<void()>) -> Result<void> {
      return fail(AppError::io(std::string("no thread in this test")));
    };
    return app.indexing();
  }

  // Keeps the queue's order, so comparing the result checks the order of the ids as well as their
  // presence.
  std::vector<std::string> queued() {
    const index::JobState jobs = index_->jobs().job_snapshot();
    return {jobs.queue.begin(), jobs.queue.end()};
  }

  // Declared first and therefore destroyed last, after the store, the index and the watcher that
  // use paths below it.
  test::TempDir dir_;
  std::shared_ptr<SettingsStore> store_;
  std::shared_ptr<index::SearchIndex> index_;
  std::shared_ptr<runtime::ModelRuntime> runtime_;
  std::shared_ptr<test::RecordingShell> shell_ = std::make_shared<test::RecordingShell>();
  // Has to stand before `folders_`: members are initialised in the order of their declaration, and
  // the watcher takes its sender from this pair.
  std::pair<watcher::WatchSender, watcher::WatchReceiver> channel_ =
      make_channel<watcher::WatchMessage>();
  // The lambda reads `index_` when it is called, not when it is made. At this point `index_` is
  // still empty; the constructor body fills it afterwards.
  watcher::FolderWatcher folders_{channel_.first, [this] { return index_->index_dir(); }};
};

TEST_F(SettingsCommandsTest, SettersWithoutFollowUpSaveTheirOneSetting) {
  using Setter = std::function<IpcReply(SettingsStore&, const Json&)>;
  struct Case {
    Setter setter;
    const char* args;
    const char* key;
    Json expected;
  };
  const Case cases[] = {
      {set_keep_in_tray, R"({"enabled":false})", "keepInTray", false},
      {set_pause_on_battery, R"({"enabled":false})", "pauseOnBattery", false},
      {set_notify_when_done, R"({"enabled":false})", "notifyWhenDone", false},
      {set_cpu_limit, R"({"limit":"full"})", "cpuLimit", "full"},
      {set_model_variant, R"({"variant":"precise"})", "modelVariant", "precise"},
      {set_image_detail, R"({"detail":"high"})", "imageDetail", "high"},
  };
  for (const Case& c : cases) {
    // Taken anew for each row, because the rows share one store and the changes of the earlier
    // rows stay in it.
    const Json before = Json::parse(*store_->snapshot().to_json());
    const Json answer = answered(c.setter(*store_, Json::parse(c.args)));
    EXPECT_EQ(answer[c.key], c.expected) << c.key;
    // The expected answer is the earlier settings with one key replaced. Equality then shows that
    // the setter touched no other setting, which a look at its own key could not.
    Json changed = before;
    changed[c.key] = c.expected;
    EXPECT_EQ(answer, changed) << c.key;
    EXPECT_EQ(answer, Json::parse(*store_->snapshot().to_json())) << c.key;
    expect_files_match();
  }
  EXPECT_EQ(answered(get_settings(*store_)), Json::parse(*store_->snapshot().to_json()));
}

TEST_F(SettingsCommandsTest, ArgumentErrorsChangeAndWriteNothing) {
  const Settings before = store_->snapshot();
  EXPECT_EQ(refusal_of(set_cpu_limit(*store_, Json::parse(R"({"limit":"max"})"))),
            "invalid args `limit` for command `set_cpu_limit`: unknown variant `max`, expected "
            "one of `light`, `balanced`, `full`");
  EXPECT_EQ(refusal_of(set_use_gpu(*store_, *index_, *runtime_, Json::object())),
            "invalid args `enabled` for command `set_use_gpu`: command set_use_gpu missing "
            "required key enabled");
  EXPECT_FALSE(set_folder_model(*store_, Json::parse(R"({"id":"present","variant":"fast"})")));
  EXPECT_FALSE(set_quick_search_shortcut(*store_, *shell_, Json::parse(R"({"shortcut":5})")));
  EXPECT_EQ(store_->snapshot(), before);
  // The shortcut setter normally asks the shell before it saves, so the empty list shows that the
  // argument was refused earlier still.
  EXPECT_TRUE(shell_->shortcuts().empty());
  expect_nothing_written();
}

TEST_F(SettingsCommandsTest, FolderModelSetsOrClearsTheFoldersOwnChoice) {
  // Copied before both calls and compared at the end, to show that the edit stays with the folder
  // whose id matched.
  const settings::LibraryFolder other = store_->snapshot().folders[1];
  // `detail` is absent here, so the high detail the fixture gave this folder must come back as
  // null while the variant is set.
  Json answer =
      answered(set_folder_model(*store_, Json::parse(R"({"id":"present","variant":"precise"})")));
  EXPECT_EQ(answer["folders"][0]["modelVariant"], "precise");
  EXPECT_TRUE(answer["folders"][0]["imageDetail"].is_null());
  EXPECT_EQ(store_->snapshot().folders[0].model_variant, ModelVariant::kPrecise);
  expect_files_match();

  // The reverse case: an explicit null clears the variant just as absence cleared the detail, and
  // the detail is set again.
  answer = answered(
      set_folder_model(*store_, Json::parse(R"({"id":"present","variant":null,"detail":"high"})")));
  EXPECT_TRUE(answer["folders"][0]["modelVariant"].is_null());
  EXPECT_EQ(answer["folders"][0]["imageDetail"], "high");
  EXPECT_EQ(store_->snapshot().folders[1], other);
}

TEST_F(SettingsCommandsTest, UnknownFolderIdIsRefusedAndWritesNothing) {
  const Settings before = store_->snapshot();
  // Ids compare exactly: no prefix, case or blank matches.
  for (const char* id : {"missing", "Present", "presen", "present "}) {
    Json args = {{"id", id}, {"variant", "precise"}};
    EXPECT_EQ(failure_of(set_folder_model(*store_, args)), AppError::Kind::kFolderMissing);
  }
  EXPECT_EQ(store_->snapshot(), before);
  // This failure comes from inside the update's lambda, not from reading the arguments, so the
  // check also shows that a failing lambda keeps update from writing.
  expect_nothing_written();
}

TEST_F(SettingsCommandsTest, UseGpuIsRefusedWhileIndexingRunsOrWaits) {
  // A loaded model makes the follow-up visible: had a refused call still switched the accelerator
  // off, the model would be gone.
  load_model();
  const Settings before = store_->snapshot();
  const Json off = {{"enabled", false}};

  // Queued, no worker yet.
  index_->jobs().edit_jobs_for_test([](index::JobState& jobs) { jobs.queue.push_back("present"); });
  EXPECT_EQ(failure_of(set_use_gpu(*store_, *index_, *runtime_, off)), AppError::Kind::kIndexBusy);
  // Empties the queue before it marks the worker as running, so each of the two conditions is
  // shown to refuse the call by itself.
  index_->jobs().edit_jobs_for_test([](index::JobState& jobs) {
    jobs.queue.clear();
    jobs.running = true;
  });
  EXPECT_EQ(failure_of(set_use_gpu(*store_, *index_, *runtime_, off)), AppError::Kind::kIndexBusy);
  EXPECT_EQ(store_->snapshot(), before);
  EXPECT_TRUE(model_loaded());
  expect_nothing_written();

  // Only the worker and the queue count, not an operation that blocks new workers.
  index_->jobs().edit_jobs_for_test([](index::JobState& jobs) {
    jobs.running = false;
    jobs.blocked = true;
  });
  EXPECT_EQ(answered(set_use_gpu(*store_, *index_, *runtime_, off))["useGpu"], false);
  EXPECT_FALSE(model_loaded());
}

TEST_F(SettingsCommandsTest, UseGpuUnloadsTheModelOnlyWhenTheValueChanges) {
  load_model();
  // Saves the value that is already set. The files are written all the same, since none existed
  // before this call, but the model stays loaded.
  EXPECT_EQ(answered(set_use_gpu(*store_, *index_, *runtime_, {{"enabled", true}}))["useGpu"],
            true);
  expect_files_match();
  EXPECT_TRUE(model_loaded());
  EXPECT_EQ(answered(set_use_gpu(*store_, *index_, *runtime_, {{"enabled", false}}))["useGpu"],
            false);
  EXPECT_FALSE(model_loaded());
  expect_files_match();
}

TEST_F(SettingsCommandsTest, FailedSaveAnswersTheWritersErrorAndSkipsTheFollowUp) {
  load_model();
  // Starts the watcher before saves are broken, so that a stop which should not happen would show
  // as an empty list below.
  watcher::sync_watchers(*store_, folders_);
  ASSERT_EQ(folders_.watched_folder_ids(), std::vector<std::string>{"present"});
  // The baseline is taken while the store still works; after break_saves() all three commands must
  // fail and leave the settings equal to it.
  const Settings before = store_->snapshot();
  break_saves();

  auto gpu = set_use_gpu(*store_, *index_, *runtime_, {{"enabled", false}});
  ASSERT_FALSE(gpu);
  EXPECT_TRUE(model_loaded());
  EXPECT_FALSE(set_watch_folders(*store_, folders_, {{"enabled", false}}));
  EXPECT_EQ(folders_.watched_folder_ids(), std::vector<std::string>{"present"});
  EXPECT_FALSE(set_read_text_in_images(indexing(), {{"enabled", true}}));
  // `present` exists and the setting was to be turned on, so the failed save is the only thing
  // that kept the folder out of the queue.
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(store_->snapshot(), before);
}

TEST_F(SettingsCommandsTest, WatchFoldersStartsAndStopsTheWatcher) {
  EXPECT_EQ(answered(set_watch_folders(*store_, folders_, {{"enabled", true}}))["watchFolders"],
            true);
  // `gone` has no directory, so it is not watched even though it is in the settings.
  EXPECT_EQ(folders_.watched_folder_ids(), std::vector<std::string>{"present"});
  EXPECT_FALSE(folders_.watched_dirs().empty());
  EXPECT_EQ(answered(set_watch_folders(*store_, folders_, {{"enabled", false}}))["watchFolders"],
            false);
  EXPECT_TRUE(folders_.watched_folder_ids().empty());
  EXPECT_TRUE(folders_.watched_dirs().empty());
  expect_files_match();
}

TEST_F(SettingsCommandsTest, ReadTextInImagesTurnedOnQueuesTheFoldersThatExist) {
  // Turning the setting off is saved like any other change but must queue nothing, which the empty
  // queue shows before the second call.
  EXPECT_EQ(answered(set_read_text_in_images(indexing(), {{"enabled", false}}))["readTextInImages"],
            false);
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(answered(set_read_text_in_images(indexing(), {{"enabled", true}}))["readTextInImages"],
            true);
  // `gone` is passed over because its directory was never created.
  EXPECT_EQ(queued(), std::vector<std::string>{"present"});
  expect_files_match();
}

// The recorder keeps every attempt, refused ones included. Three commands therefore leave four
// entries: the first shortcut, the refused one, the first again as it is put back, and none.
TEST_F(SettingsCommandsTest, QuickSearchShortcutIsRegisteredBeforeItIsSaved) {
  EXPECT_EQ(answered(set_quick_search_shortcut(
                *store_, *shell_, {{"shortcut", "Ctrl+Shift+K"}}))["quickSearchShortcut"],
            "Ctrl+Shift+K");
  expect_files_match();

  // From here on the recorder turns down this one text, as a desktop would with a shortcut it
  // cannot take; others still register.
  shell_->refuse_shortcut("Nonsense+");
  EXPECT_EQ(failure_of(set_quick_search_shortcut(*store_, *shell_, {{"shortcut", "Nonsense+"}})),
            AppError::Kind::kShortcutTaken);
  EXPECT_EQ(store_->snapshot().quick_search_shortcut, "Ctrl+Shift+K");

  // Absent means no shortcut at all.
  EXPECT_TRUE(
      answered(set_quick_search_shortcut(*store_, *shell_, Json::object()))["quickSearchShortcut"]
          .is_null());
  EXPECT_EQ(store_->snapshot().quick_search_shortcut, std::nullopt);
  using Shortcut = std::optional<std::string>;
  // The refused one is followed by the saved one registered again.
  EXPECT_EQ(shell_->shortcuts(),
            (std::vector<Shortcut>{"Ctrl+Shift+K", "Nonsense+", "Ctrl+Shift+K", std::nullopt}));
  expect_files_match();
}

TEST_F(SettingsCommandsTest, DismissingTheNoticeClearsTheRecoveryAndAnswersNull) {
  // Replaces the fixture's store with one that starts out as restored, over the same settings and
  // paths.
  store_ = make_store(store_->snapshot(), SettingsRecovery::kRestored);
  EXPECT_EQ(settings::recovery_json(store_->recovery()), "restored");
  EXPECT_EQ(dismiss_settings_notice(*store_), Json(nullptr));
  EXPECT_TRUE(settings::recovery_json(store_->recovery()).is_null());
  // The recovery state lives in the store's memory only, so dismissing it must leave the disk
  // untouched.
  expect_nothing_written();
}

TEST(RespondSettingsTest, RendersPassesErrorsOnAndRejectsUnrenderablePaths) {
  EXPECT_EQ(to_ipc_payload(respond_settings(Settings{})), *Settings{}.to_json());
  EXPECT_EQ(failure_of(respond_settings(fail(AppError::Kind::kIndexBusy))),
            AppError::Kind::kIndexBusy);
  // An AppError reaches the caller as a JSON string, so the quotation marks are part of the
  // expected text.
  EXPECT_EQ(to_ipc_payload(respond_settings(fail(AppError::Kind::kIndexBusy))),
            tl::make_unexpected(std::string(R"("Indexing is already running.")")));

  Settings unrenderable;
  // The bytes FF and FE never occur in UTF-8, so this path cannot be rendered as JSON text.
  unrenderable.model_root = fs::path(std::string("/tmp/\xff\xfe"));
  IpcPayload payload = to_ipc_payload(respond_settings(unrenderable));
  ASSERT_FALSE(payload);
  const Json text = Json::parse(payload.error());
  // The error has to be a valid JSON string even though the settings themselves could not be
  // rendered.
  ASSERT_TRUE(text.is_string());
  // Compared with the error the renderer gives for the same settings, so the test holds whatever
  // its wording is.
  EXPECT_EQ(text.get<std::string>(), unrenderable.to_json().error().source().value());
}

}  // namespace
}  // namespace lumetra::commands
