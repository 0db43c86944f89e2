/*
 * Brings the settings up at start and keeps the copy in memory in step with two files, the main
 * one and its backup. load() picks the source from what reading the main file found, repairs the
 * files where needed and hands the result to the constructor. From then on, readers copy the
 * settings under one lock, and a change holds that same lock from the copy through the file writes
 * to the swap in memory. The start-up outcome has its own lock, so asking for it does not wait for
 * a save.
 */
#include "settings/settings_store.h"

#include "base/clock.h"
#include "base/file_util.h"

namespace lumetra::settings {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSettingsFile = "settings.json";
constexpr const char* kBackupFile = "settings.backup.json";

}  // namespace

Json recovery_json(SettingsRecovery recovery) {
  switch (recovery) {
    case SettingsRecovery::kRestored:
      return "restored";
    case SettingsRecovery::kReset:
      return "reset";
    case SettingsRecovery::kNone:
      break;
  }
  return nullptr;
}

Result<std::unique_ptr<SettingsStore>> SettingsStore::load(const fs::path& config_dir,
                                                           fs::path default_root) {
  LM_TRY(create_private_dirs(config_dir));
  const fs::path settings_path = config_dir / kSettingsFile;
  const fs::path backup_path = config_dir / kBackupFile;

  ReadOutcome read = read_settings_file(settings_path);
  Settings settings;
  SettingsRecovery recovery = SettingsRecovery::kNone;
  switch (read.status) {
    case ReadOutcome::Status::kLoaded: {
      settings = std::move(read.settings);
      std::error_code ec;
      // The backup is rendered from the parsed settings, not copied byte for byte, so keys the
      // parser skipped are not in it. A failed write is ignored, as the main file is healthy.
      if (!fs::exists(backup_path, ec)) (void)write_settings_file(backup_path, settings);
      break;
    }
    case ReadOutcome::Status::kMissing: {
      // Only the backup left (a kill after the damaged file was moved aside, or a failed write
      // of its replacement): take it as for a damaged file. Without one this is a first start,
      // and settings.json is created by the first change.
      ReadOutcome backup = read_settings_file(backup_path);
      // Leaves the defaults and kNone in place, so nothing is written or reported.
      if (backup.status != ReadOutcome::Status::kLoaded) break;
      settings = std::move(backup.settings);
      recovery = SettingsRecovery::kRestored;
      LM_TRY(write_settings_file(settings_path, settings));
      break;
    }
    case ReadOutcome::Status::kDamaged: {
      // Keep the damaged bytes for the user; a failed rename must not stop the start.
      fs::path aside =
          config_dir / ("settings.damaged-" + std::to_string(unix_seconds()) + ".json");
      std::error_code ec;
      // Must come before the write below, which would otherwise replace the damaged bytes.
      fs::rename(settings_path, aside, ec);
      ReadOutcome backup = read_settings_file(backup_path);
      if (backup.status == ReadOutcome::Status::kLoaded) {
        settings = std::move(backup.settings);
        recovery = SettingsRecovery::kRestored;
      } else {
        recovery = SettingsRecovery::kReset;
      }
      LM_TRY(write_settings_file(settings_path, settings));
      break;
    }
  }
  return std::make_unique<SettingsStore>(settings_path, std::move(default_root),
                                         std::move(settings), recovery);
}

// Touches no file; reading and repair are done by load().
SettingsStore::SettingsStore(fs::path settings_path, fs::path default_root, Settings settings,
                             SettingsRecovery recovery)
    : settings_path_(std::move(settings_path)),
      default_root_(std::move(default_root)),
      settings_(std::move(settings)),
      recovery_(recovery) {}

Settings SettingsStore::snapshot() const {
  NamedMutex::Guard lock(settings_mu_);
  return settings_;
}

// Returns a copy, since a reference into `settings_` would be used after the lock is released.
fs::path SettingsStore::data_root() const {
  NamedMutex::Guard lock(settings_mu_);
  return settings_.model_root ? *settings_.model_root : default_root_;
}

fs::path SettingsStore::backup_path() const { return settings_path_.parent_path() / kBackupFile; }

// Holding the lock across the writes keeps concurrent changes from losing each other's edits, and
// readers wait until the save is done. Each LM_TRY returns before `settings_` is assigned, and a
// failed main write also leaves the backup alone.
Result<Settings> SettingsStore::update_impl(const std::function<Result<void>(Settings&)>& change) {
  NamedMutex::Guard lock(settings_mu_);
  Settings next = settings_;
  LM_TRY(change(next));
  LM_TRY(write_settings_file(settings_path_, next));
  (void)write_settings_file(backup_path(), next);
  settings_ = next;
  return next;
}

SettingsRecovery SettingsStore::recovery() const {
  NamedMutex::Guard lock(recovery_mu_);
  return recovery_;
}

void SettingsStore::clear_recovery() {
  NamedMutex::Guard lock(recovery_mu_);
  recovery_ = SettingsRecovery::kNone;
}

}  // namespace lumetra::settings
