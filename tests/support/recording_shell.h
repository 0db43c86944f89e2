// A ShellServices for tests: records events (as RecordingEventSink does, which it wraps), grants,
// notifications and shortcut registrations in order, and the window operations with the events to
// one window in one ordered log; grants of chosen folders and chosen shortcuts can be refused and
// the focus and whether a tray shows the icon set. The library folders set last follow the lasting
// grants.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "base/shell.h"
#include "tests/support/recording_event_sink.h"

namespace lumetra::test {

class RecordingShell : public ShellServices {
 public:
  struct Notification {
    std::string title;
    std::string body;
  };

  Result<void> emit(std::string_view name, std::string payload_json) override {
    return events_.emit(name, std::move(payload_json));
  }
  std::vector<RecordingEventSink::Event> events() const { return events_.events(); }
  void fail_from_now_on() { events_.fail_from_now_on(); }

  Result<void> grant_asset_folder(const std::filesystem::path& folder) override {
    std::lock_guard lock(mutex_);
    if (refused_.count(folder) != 0) return fail(AppError::shell("scope refused"));
    grants_.push_back(folder);
    return {};
  }

  Result<void> set_library_asset_folders(
      const std::vector<std::filesystem::path>& folders) override {
    std::lock_guard lock(mutex_);
    library_grants_.clear();
    bool refused = false;
    for (const std::filesystem::path& folder : folders) {
      if (refused_.count(folder) != 0) {
        refused = true;
      } else {
        library_grants_.push_back(folder);
      }
    }
    if (refused) return fail(AppError::shell("scope refused"));
    return {};
  }

  // Logged as "emit_to WINDOW NAME PAYLOAD".
  Result<void> emit_to(std::string_view window, std::string_view name,
                       std::string payload_json) override {
    std::lock_guard lock(mutex_);
    window_calls_.push_back("emit_to " + std::string(window) + " " + std::string(name) + " " +
                            payload_json);
    return {};
  }
  void hide_quick_window() override {
    std::lock_guard lock(mutex_);
    window_calls_.push_back("hide_quick_window");
  }
  void show_main_window() override {
    std::lock_guard lock(mutex_);
    window_calls_.push_back("show_main_window");
  }

  bool main_window_focused() override {
    std::lock_guard lock(mutex_);
    return focused_;
  }

  bool tray_shown() override {
    std::lock_guard lock(mutex_);
    return tray_shown_;
  }

  Result<void> show_notification(std::string_view title, std::string_view body) override {
    std::lock_guard lock(mutex_);
    notifications_.push_back({std::string(title), std::string(body)});
    return {};
  }

  Result<void> register_quick_search_shortcut(const std::optional<std::string>& shortcut) override {
    std::lock_guard lock(mutex_);
    shortcuts_.push_back(shortcut);
    if (shortcut && refused_shortcuts_.count(*shortcut) != 0) {
      return fail(AppError::Kind::kShortcutTaken);
    }
    return {};
  }

  void refuse_grant(const std::filesystem::path& folder) {
    std::lock_guard lock(mutex_);
    refused_.insert(folder);
  }
  void refuse_shortcut(const std::string& shortcut) {
    std::lock_guard lock(mutex_);
    refused_shortcuts_.insert(shortcut);
  }
  void set_focused(bool focused) {
    std::lock_guard lock(mutex_);
    focused_ = focused;
  }
  void set_tray_shown(bool shown) {
    std::lock_guard lock(mutex_);
    tray_shown_ = shown;
  }

  // What the pages may read now: the lasting grants in order, then the library folders.
  std::vector<std::filesystem::path> grants() const {
    std::lock_guard lock(mutex_);
    std::vector<std::filesystem::path> all = grants_;
    all.insert(all.end(), library_grants_.begin(), library_grants_.end());
    return all;
  }
  std::vector<Notification> notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
  }
  std::vector<std::optional<std::string>> shortcuts() const {
    std::lock_guard lock(mutex_);
    return shortcuts_;
  }
  std::vector<std::string> window_calls() const {
    std::lock_guard lock(mutex_);
    return window_calls_;
  }

 private:
  RecordingEventSink events_;
  mutable std::mutex mutex_;
  std::set<std::filesystem::path> refused_;
  std::set<std::string> refused_shortcuts_;
  bool focused_ = false;
  bool tray_shown_ = true;
  std::vector<std::filesystem::path> grants_;
  std::vector<std::filesystem::path> library_grants_;
  std::vector<Notification> notifications_;
  std::vector<std::optional<std::string>> shortcuts_;
  std::vector<std::string> window_calls_;
};

}  // namespace lumetra::test
