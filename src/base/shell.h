// What the core needs of the window shell besides events: read access for the pages to the
// user's folders, the two windows (events to one of them, hiding the quick-search window,
// bringing the main window forward, the main window's focus), desktop notifications and the
// global quick-search shortcut. The GTK shell implements it; the core only sees this interface.
//
// Threads: every member may be called from any thread, and the shell serialises the work on its
// UI thread itself. The reverse also holds: the shell's UI thread never runs a command body that
// takes "index lock", the embedder's lock or touches the file system (indexing, search, settings
// changes, folder grants with the watcher sync that follows them); the dispatcher runs those on
// its worker threads and only posts the answer back to the UI thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/events.h"
#include "base/result.h"

namespace lumetra {

class ShellServices : public EventSink {
 public:
  // Lets the pages' asset protocol serve `folder`, its files and every folder below it, whether
  // or not the folder exists now. These grants only accumulate until the program ends.
  // Errors: AppError::Shell when the shell refuses the grant.
  virtual Result<void> grant_asset_folder(const std::filesystem::path& folder) = 0;

  // Makes `folders` the library folders the pages' asset protocol may serve (each recursively,
  // whether it exists or not), in place of those set before; what grant_asset_folder granted
  // stays. Errors: AppError::Shell when the shell refuses a folder; the others are set.
  virtual Result<void> set_library_asset_folders(
      const std::vector<std::filesystem::path>& folders) = 0;

  // Sends the event `name` with `payload_json` to the window labelled `window` only ("main" or
  // "quick"). It is not an error when no such window exists; nothing is sent then.
  // Errors: AppError::Shell when the window shell cannot deliver it.
  virtual Result<void> emit_to(std::string_view window, std::string_view name,
                               std::string payload_json) = 0;

  // Hides the quick-search window when it exists. Never fails; a missing window is skipped.
  virtual void hide_quick_window() = 0;

  // Unminimises, shows and focuses the main window, in this order, when it exists. Never fails.
  virtual void show_main_window() = 0;

  // Whether the main window has the keyboard focus now (false when it is hidden).
  virtual bool main_window_focused() = 0;

  // Whether a tray shows the application's icon now. Without one nothing could bring a hidden
  // main window back, so closing the main window ends the application whatever keepInTray says.
  virtual bool tray_shown() = 0;

  // Shows a desktop notification. Errors: AppError::Shell when no notification service answers.
  virtual Result<void> show_notification(std::string_view title, std::string_view body) = 0;

  // Parses `shortcut` in the shell's notation, unregisters every global shortcut of the
  // application and, unless `shortcut` is absent, registers it to open the quick-search window.
  // Errors: AppError::ShortcutTaken when the text does not parse (nothing is changed then) or
  // when unregistering or registering fails.
  virtual Result<void> register_quick_search_shortcut(
      const std::optional<std::string>& shortcut) = 0;
};

}  // namespace lumetra
