// SettingsStore: the user's settings behind the "settings lock", where settings.json lives, the
// default data root, and what happened to the settings file at start-up. Every reader works on a
// snapshot; every change goes through update(), which saves before the change takes effect.
// Thread-safe: any thread may call any member.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <type_traits>

#include "base/named_mutex.h"
#include "base/result.h"
#include "settings/settings.h"

namespace lumetra::settings {

// What happened to settings.json at start-up, for the pages' recovery notice.
enum class SettingsRecovery : uint8_t { kRestored, kReset, kNone };

// "restored", "reset", or null for none.
Json recovery_json(SettingsRecovery recovery);

class SettingsStore {
 public:
  // Loads the settings at start-up from `config_dir` (created with its parents when missing):
  // a missing settings.json is restored from a healthy settings.backup.json (recovery kRestored)
  // or else gives the defaults and writes nothing; a healthy one without a backup
  // gets settings.backup.json written; a damaged one is renamed "settings.damaged-<unix seconds>
  // .json" and replaced by the backup (recovery kRestored) or, failing that, by the defaults
  // (kReset). Errors: AppError::Io when the folder cannot be created; the writer's error
  // (AppError::Io or AppError::Settings) when a recovered settings.json cannot be written.
  static Result<std::unique_ptr<SettingsStore>> load(const std::filesystem::path& config_dir,
                                                     std::filesystem::path default_root);

  SettingsStore(std::filesystem::path settings_path, std::filesystem::path default_root,
                Settings settings, SettingsRecovery recovery);

  // A copy of the whole settings; nothing done to it reaches the store.
  Settings snapshot() const LM_EXCLUDES(settings_mu_);

  // `modelRoot` when set, else the default root; returned as stored, not checked to exist.
  std::filesystem::path data_root() const LM_EXCLUDES(settings_mu_);

  // Applies `change` to a copy, saves it to settings.json and then settings.backup.json (a
  // failure of the backup is ignored), and only then puts it in effect; returns the new settings.
  // `change` returns void or Result<void>; its error is returned before anything is written.
  // It runs under the settings lock: it must not call back into the store. A failed save returns
  // the writer's error (AppError::Io or AppError::Settings) and leaves memory and files as they
  // were.
  template <typename Change>
  Result<Settings> update(Change&& change) LM_EXCLUDES(settings_mu_) {
    if constexpr (std::is_void_v<std::invoke_result_t<Change, Settings&>>) {
      return update_impl([&](Settings& s) -> Result<void> {
        change(s);
        return {};
      });
    } else {
      return update_impl(std::forward<Change>(change));
    }
  }

  SettingsRecovery recovery() const LM_EXCLUDES(recovery_mu_);
  void clear_recovery() LM_EXCLUDES(recovery_mu_);

  const std::filesystem::path& settings_path() const { return settings_path_; }
  // The application's data folder: the data root whenever `modelRoot` is unset. Fixed for the
  // store's life.
  const std::filesystem::path& default_root() const { return default_root_; }
  std::filesystem::path backup_path() const;

 private:
  Result<Settings> update_impl(const std::function<Result<void>(Settings&)>& change)
      LM_EXCLUDES(settings_mu_);

  const std::filesystem::path settings_path_;
  const std::filesystem::path default_root_;
  mutable NamedMutex settings_mu_{"settings lock"};
  Settings settings_ LM_GUARDED_BY(settings_mu_);
  // A lock of its own, reported under the same name.
  mutable NamedMutex recovery_mu_{"settings lock"};
  SettingsRecovery recovery_ LM_GUARDED_BY(recovery_mu_);
};

}  // namespace lumetra::settings
