// The application's set-up without its windows: resolves the folders, loads PDFium and the
// settings, locates ffmpeg, opens the library, grants the pages its picture folders, registers the
// seven shared state objects in their fixed order and starts the watcher's debounce thread. What
// grows with the library (the rest of its open, its vectors, the start-up check, which also
// removes the partial archive an interrupted backup left) is left to start_after_first_page. The
// window shell wraps it with the main window's background, the tray, the quick-search window and
// the shortcut. Thread contract: runs once, on any thread (the shell runs it beside its first page
// load); it calls only ShellServices members that may be called from any thread and never waits
// on the main thread. start_after_first_page may be called from any thread, once, after the
// set-up has returned.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

#include <tl/expected.hpp>

#include "base/shell.h"
#include "commands/app.h"
#include "indexing/worker.h"

namespace lumetra::commands {

// The shared state objects by type: each type registered once, every lookup of a type answering
// the one object. Filled by the set-up only, read-only afterwards.
class StateRegistry {
 public:
  // Registers `object` under T. Returns false, keeping the first, when T is registered already.
  template <typename T>
  bool add(std::shared_ptr<T> object) {
    if (get<T>()) return false;
    entries_.emplace_back(std::type_index(typeid(T)), std::move(object));
    return true;
  }

  // The object registered under T, or empty.
  template <typename T>
  std::shared_ptr<T> get() const {
    for (const auto& [type, object] : entries_) {
      if (type == std::type_index(typeid(T))) return std::static_pointer_cast<T>(object);
    }
    return nullptr;
  }

  // The registered types, in registration order.
  std::vector<std::type_index> order() const;

 private:
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> entries_;
};

// What a finished set-up hands the shell: the registry and the same objects wired as the App
// that commands and the dispatcher take.
struct AppRegistry {
  StateRegistry state;
  App app;
  // The start-up check (the interrupted backup's partial archive, the library's integrity, the
  // face crops lost, indexer::restore_face_crops, with the folders of their videos queued), for
  // start_after_first_page to run: it reads the whole library file.
  std::function<void()> start_up_check;
};

// Why the set-up stopped. A fatal stop ends the process with `message` alone; any other with
// "Failed to setup app: " + `message`.
struct SetupStop {
  bool fatal = false;
  std::string message;

  // The stop of a step that failed with `error`: not fatal.
  static SetupStop failed(const AppError& error);

  // The one line the process ends with.
  std::string text() const;
};

inline constexpr std::string_view kSpawnFailure = "failed to spawn thread";

struct SetupOptions {
  // Where PDFium is looked for (the resource folder); none leaves PDF support off.
  std::optional<std::filesystem::path> resource_dir;
  // Starts the debounce thread, the work after the first page and later the indexing worker.
  index::ThreadStarter start_thread = &index::start_detached_thread;
};

// Runs the set-up with `shell` for grants and events. Stops with: the folder resolver's
// AppError::Shell; AppError::Io when the configuration folder cannot be created; the settings
// writer's error when recovered settings cannot be written back; fatal kInMemoryFailure when not
// even the in-memory library opens; fatal kSpawnFailure when a thread cannot start. A library that
// cannot be opened is no stop: the App runs on the in-memory library with the problem recorded.
tl::expected<AppRegistry, SetupStop> set_up_app(const std::shared_ptr<ShellServices>& shell,
                                                const SetupOptions& options);

// The start-up work that grows with the library, on a thread of the registry's starter: the rest
// of its open (SearchIndex::finish_open), its vector stores (SearchIndex::load_vectors), then the
// start-up check. The set-up leaves all three undone; the shell calls this once the main window
// has loaded its page, so none competes with the first paint. A reader of the vectors that comes
// sooner (a search) loads them itself, and this thread then only waits for that load. When the
// load fails, the library is left as a failed open leaves it; then, or when thumbnail paths were
// pointed anew, "library-changed" (null) goes to the pages, which show the recovery notice or the
// new paths. A failing finish_open only goes through the damage rule. Without a thread,
// finish_open runs on the calling thread, the first reader loads the vectors and no check runs.
// Errors: the thread starter's.
Result<void> start_after_first_page(const AppRegistry& registry);

}  // namespace lumetra::commands
