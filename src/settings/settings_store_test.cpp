/*
 * Runs the settings store against real files in a temporary folder. Most tests first lay out the
 * main and backup files as a given start would find them, then load the store and compare the
 * settings in memory, the recovery value and the exact bytes on disk. The later ones make changes
 * through update() and check that a refused or failed change leaves things as they were. Expected
 * file contents come from the same renderer the store uses, so the layout itself is not tested
 * here.
 */
#include "settings/settings_store.h"

#include <gtest/gtest.h>

#include <fstream>

#include "base/clock.h"
#include "base/file_util.h"
#include "tests/support/temp_dir.h"

namespace lumetra::settings {
namespace {

namespace fs = std::filesystem;

std::string slurp(const fs::path& p) { return read_file(p).value(); }
// Creates no folders, and the stream reports no error by itself, so the parent folder must exist
// first. Binary mode keeps the bytes exactly as given.
void put(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

std::vector<fs::path> damaged_copies(const fs::path& dir) {
  std::vector<fs::path> out;
  for (const auto& e : fs::directory_iterator(dir)) {
    std::string name = e.path().filename().string();
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (name.rfind("settings.damaged-", 0) == 0) out.push_back(e.path());
  }
  return out;
}

class SettingsStoreTest : public ::testing::Test {
 protected:
  // Two levels below the temporary folder, neither of them created by the fixture, so load() has
  // to make the parents too.
  fs::path config() const { return dir_.path() / "config" / "app"; }
  fs::path settings_file() const { return config() / "settings.json"; }
  fs::path backup_file() const { return config() / "settings.backup.json"; }
  // Gives a null pointer after a failed load. A test that expects the failure calls
  // SettingsStore::load directly.
  std::unique_ptr<SettingsStore> load() {
    auto store = SettingsStore::load(config(), dir_.path() / "data");
    EXPECT_TRUE(store.has_value());
    return store ? std::move(*store) : nullptr;
  }
  std::string render(const Settings& s) { return render_settings_file(s).value(); }

  test::TempDir dir_;
};

TEST_F(SettingsStoreTest, FirstStartUsesDefaultsAndWritesNothing) {
  auto store = load();
  EXPECT_EQ(store->snapshot(), Settings{});
  EXPECT_EQ(store->recovery(), SettingsRecovery::kNone);
  EXPECT_EQ(recovery_json(store->recovery()), nullptr);
  EXPECT_TRUE(fs::is_directory(config()));
  EXPECT_TRUE(fs::is_empty(config()));
  EXPECT_EQ(store->data_root(), dir_.path() / "data");
}

TEST_F(SettingsStoreTest, DamagedFileIsRestoredFromTheBackup) {
  Settings saved;
  saved.cpu_limit = CpuLimit::kFull;
  fs::create_directories(config());
  put(settings_file(), "{not json");
  put(backup_file(), render(saved));
  // Taken before the load, as the lower bound for the time in the damaged file's name.
  uint64_t before = unix_seconds();

  auto store = load();
  EXPECT_EQ(store->snapshot(), saved);
  EXPECT_EQ(store->recovery(), SettingsRecovery::kRestored);
  EXPECT_EQ(slurp(settings_file()), render(saved));
  EXPECT_EQ(slurp(backup_file()), render(saved));
  auto copies = damaged_copies(config());
  ASSERT_EQ(copies.size(), 1u);
  EXPECT_EQ(slurp(copies[0]), "{not json");
  std::string name = copies[0].filename().string();
  // The prefix "settings.damaged-" has 17 characters and ".json" has 5, so what lies between is
  // the number: "settings.damaged-1234.json" has 26 characters, and 26 - 17 - 5 leaves the 4
  // digits.
  uint64_t secs = std::stoull(name.substr(17, name.size() - 17 - 5));
  EXPECT_GE(secs, before);
  EXPECT_EQ(name, "settings.damaged-" + std::to_string(secs) + ".json");

  store->clear_recovery();
  // The second call shows that clearing twice does no harm.
  store->clear_recovery();
  EXPECT_EQ(store->recovery(), SettingsRecovery::kNone);
}

TEST_F(SettingsStoreTest, BothFilesDamagedResetsToDefaults) {
  fs::create_directories(config());
  // Valid JSON with a value of the wrong type, so it is the field reader that refuses it and not
  // the parser.
  put(settings_file(), R"({"useGpu": "yes"})");
  // The backup exists but is empty, which is not a JSON value, so it counts as damaged and not as
  // missing.
  put(backup_file(), "");
  auto store = load();
  EXPECT_EQ(store->snapshot(), Settings{});
  EXPECT_EQ(store->recovery(), SettingsRecovery::kReset);
  EXPECT_EQ(recovery_json(store->recovery()), "reset");
  EXPECT_EQ(slurp(settings_file()), render(Settings{}));
  EXPECT_EQ(slurp(backup_file()), "");  // the damaged backup stays as it was
}

TEST_F(SettingsStoreTest, MissingFileIsRestoredFromAHealthyBackup) {
  Settings saved;
  saved.keep_in_tray = false;
  fs::create_directories(config());
  put(backup_file(), render(saved));
  auto store = load();
  EXPECT_EQ(store->snapshot(), saved);
  EXPECT_EQ(store->recovery(), SettingsRecovery::kRestored);
  EXPECT_EQ(slurp(settings_file()), render(saved));
  EXPECT_TRUE(damaged_copies(config()).empty());

  // A damaged backup alone is a first start: defaults, nothing written, nothing to report.
  fs::remove(settings_file());
  put(backup_file(), "{not json");
  store = load();
  EXPECT_EQ(store->snapshot(), Settings{});
  EXPECT_EQ(store->recovery(), SettingsRecovery::kNone);
  EXPECT_FALSE(fs::exists(settings_file()));
  EXPECT_EQ(slurp(backup_file()), "{not json");
}

TEST_F(SettingsStoreTest, HealthyFileWithoutBackupGetsOne) {
  fs::create_directories(config());
  const std::string original = R"({"keepInTray": false, "theme": "dark"})";
  put(settings_file(), original);
  auto store = load();
  EXPECT_FALSE(store->snapshot().keep_in_tray);
  EXPECT_EQ(store->recovery(), SettingsRecovery::kNone);
  EXPECT_EQ(slurp(settings_file()), original);  // untouched, unknown key and all
  // The backup holds the full set of keys in the file layout, without "theme", so it differs from
  // the original bytes.
  EXPECT_EQ(slurp(backup_file()), render(store->snapshot()));
}

TEST_F(SettingsStoreTest, UpdateSavesBothFilesBeforeTakingEffect) {
  auto store = load();
  // This lambda returns void, so update() wraps it as a change that succeeds; the one below
  // returns a Result and is passed on as it is.
  auto next = store->update([](Settings& s) { s.notify_when_done = false; });
  ASSERT_TRUE(next.has_value());
  EXPECT_FALSE(next->notify_when_done);
  EXPECT_EQ(store->snapshot(), *next);
  EXPECT_EQ(slurp(settings_file()), render(*next));
  EXPECT_EQ(slurp(backup_file()), render(*next));

  // A change that refuses writes nothing.
  auto refused = store->update([](Settings& s) -> Result<void> {
    // Changed before the refusal on purpose: the last check would fail if the change worked on the
    // live settings and not on a copy.
    s.use_gpu = false;
    return fail(AppError::Kind::kFolderMissing);
  });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().kind(), AppError::Kind::kFolderMissing);
  EXPECT_TRUE(store->snapshot().use_gpu);
}

TEST_F(SettingsStoreTest, FailedSaveLeavesMemoryAndFilesUnchanged) {
  auto store = load();
  ASSERT_TRUE(store->update([](Settings& s) { s.use_gpu = false; }).has_value());

  // Root ignores permission bits; a regular file where the folder should be fails for anyone.
  SettingsStore broken(dir_.path() / "plain" / "settings.json", dir_.path() / "data",
                       store->snapshot(), SettingsRecovery::kNone);
  // Written after `broken` is built, which works because the constructor does not look at the
  // path.
  put(dir_.path() / "plain", "x");
  // The snapshot has use_gpu false from the update above, so setting it to true would show if a
  // failed save still took effect.
  auto r = broken.update([](Settings& s) { s.use_gpu = true; });
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().kind(), AppError::Kind::kIo);
  // Only the start is compared, since the rest of the message comes from the system.
  EXPECT_EQ(r.error().message().rfind("The file system returned an error: ", 0), 0u);
  EXPECT_FALSE(broken.snapshot().use_gpu);

  // A settings.json that is a folder cannot be replaced: the backup must not be written either.
  const std::string backup = slurp(backup_file());
  fs::remove(settings_file());
  // The child keeps the folder from being empty, so neither a rename over it nor a plain remove
  // can clear the way.
  fs::create_directories(settings_file() / "child");
  auto r2 = store->update([](Settings& s) { s.keep_in_tray = false; });
  ASSERT_FALSE(r2.has_value());
  EXPECT_TRUE(store->snapshot().keep_in_tray);
  EXPECT_EQ(slurp(backup_file()), backup);
}

TEST_F(SettingsStoreTest, DataRootFollowsModelRootEvenWhenMissing) {
  auto store = load();
  // The path need not exist: update() saves it and data_root() returns it without looking at the
  // disk.
  ASSERT_TRUE(store->update([](Settings& s) { s.model_root = "/nowhere/lumetra"; }).has_value());
  EXPECT_EQ(store->data_root(), fs::path("/nowhere/lumetra"));
}

TEST_F(SettingsStoreTest, ConfigFolderThatCannotBeCreatedIsAnIoError) {
  // A regular file now stands where the parent folder should be, so "config/app" cannot be
  // created, whatever rights the test runs with.
  put(dir_.path() / "config", "x");
  auto store = SettingsStore::load(config(), dir_.path() / "data");
  ASSERT_FALSE(store.has_value());
  EXPECT_EQ(store.error().kind(), AppError::Kind::kIo);
}

}  // namespace
}  // namespace lumetra::settings
