#include "commands/app_setup.h"

#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include "backup/backup.h"
#include "base/app_dirs.h"
#include "base/channel.h"
#include "commands/recovery_commands.h"
#include "indexing/crop_repair.h"
#include "indexing/debounce.h"
#include "indexing/face_analysis.h"
#include "indexing/folder_pipeline.h"
#include "indexing/upright_check.h"
#include "library/search_index.h"
#include "library/thumbnails.h"
#include "model/download.h"
#include "pdf/engine.h"
#include "settings/cpu_limit.h"
#include "video/ffmpeg.h"
#include "watcher/grants.h"

namespace lumetra::commands {
namespace {

namespace fs = std::filesystem;

tl::unexpected<SetupStop> stop(const AppError& error) {
  return tl::unexpected(SetupStop::failed(error));
}

tl::unexpected<SetupStop> fatal_stop(std::string_view message) {
  return tl::unexpected(SetupStop{.fatal = true, .message = std::string(message)});
}

// Registers `object` in the registry; the App's member of the same type is set beside it.
template <typename T>
void register_state(AppRegistry& registry, std::shared_ptr<T>& member, std::shared_ptr<T> object) {
  member = object;
  registry.state.add(std::move(object));
}

// Removes the partial archive of a backup the process died in. The archive lies in the user's
// folder, perhaps on a drive or share slow to answer, so this runs with the start-up check rather
// than in the set-up's way; and only while no backup or restore has started, as the note beside
// the library would be that backup's then.
void remove_interrupted_backup_at_start(backup::BackupState& state, const fs::path& library_dir) {
  if (!state.try_take_busy()) return;
  backup::remove_interrupted_backup(library_dir);
  state.release_busy();
}

// Gives back the crops of the faces that a process killed while writing them, or the user, left
// without one. A restore, a rebuild or a move of the data folder puts another library in place,
// whose face ids name other faces: the busy flag keeps them off meanwhile, and when one has begun
// the repair waits for the next start.
void restore_face_crops_at_start(const index::IndexingContext& app, backup::BackupState& backup) {
  if (app.index->problem() != index::IndexProblem::kNone || !backup.try_take_busy()) return;
  Result<index::indexer::CropRepair> repaired = index::indexer::restore_face_crops(
      *app.index, settings::thread_count(app.settings->snapshot().cpu_limit));
  backup.release_busy();
  if (repaired && !repaired->folders.empty()) {
    index::enqueue_folders(app, std::move(repaired->folders));
  }
}

}  // namespace

std::vector<std::type_index> StateRegistry::order() const {
  std::vector<std::type_index> types;
  for (const auto& entry : entries_) types.push_back(entry.first);
  return types;
}

SetupStop SetupStop::failed(const AppError& error) {
  return {.fatal = false, .message = error.message()};
}

std::string SetupStop::text() const { return fatal ? message : "Failed to setup app: " + message; }

tl::expected<AppRegistry, SetupStop> set_up_app(const std::shared_ptr<ShellServices>& shell,
                                                const SetupOptions& options) {
  Result<fs::path> data_dir = app_data_dir();
  if (!data_dir) return stop(data_dir.error());
  Result<fs::path> config_dir = app_config_dir();
  if (!config_dir) return stop(config_dir.error());
  std::vector<fs::path> pdf_candidates;
  if (options.resource_dir) pdf_candidates.push_back(*options.resource_dir);
  pdf::load_engine(pdf_candidates);

  // Creates the configuration folder (0700) before it reads settings.json from it.
  Result<std::unique_ptr<settings::SettingsStore>> loaded =
      settings::SettingsStore::load(*config_dir, *data_dir);
  if (!loaded) return stop(loaded.error());
  std::shared_ptr<settings::SettingsStore> store = std::move(*loaded);
  const settings::Settings settings = store->snapshot();
  const fs::path data_root = store->data_root();

  // Looking for ffmpeg runs `ffmpeg -version` (a few hundred milliseconds) and shares nothing
  // with the library, so it runs beside the library's open; the join below ends it before
  // anything that reads either is registered.
  std::optional<std::jthread> ffmpeg_search;
  try {
    ffmpeg_search.emplace([dirs = video::ffmpeg_dirs(data_root)] { video::locate_ffmpeg(dirs); });
  } catch (const std::system_error&) {
    video::locate_ffmpeg(video::ffmpeg_dirs(data_root));
  }
  Result<std::unique_ptr<index::SearchIndex>> opened =
      index::SearchIndex::open(data_root, settings);
  ffmpeg_search.reset();
  if (!opened) return fatal_stop(index::kInMemoryFailure);
  std::shared_ptr<index::SearchIndex> library = std::move(*opened);

  (void)shell->grant_asset_folder(library->thumbs_dir());
  (void)shell->grant_asset_folder(library->previews_dir());
  (void)library->set_active_face_tier(settings.people_enabled);
  model::download::remove_obsolete_face_models(data_root);
  (void)shell->grant_asset_folder(index::face_crops_dir(*library));

  AppRegistry registry;
  App& app = registry.app;
  app.shell = shell;
  app.start_thread = options.start_thread;
  register_state(registry, app.settings, std::move(store));
  register_state(registry, app.index, std::move(library));
  register_state(registry, app.faces, std::make_shared<faces::FaceRuntime>());
  register_state(registry, app.downloads, std::make_shared<model::download::DownloadState>());
  register_state(registry, app.backup, std::make_shared<backup::BackupState>());
  app.duplicates = std::make_shared<DuplicateScanState>();
  auto runtime = std::make_shared<runtime::ModelRuntime>();
  runtime->set_accelerator(settings.use_gpu);
  register_state(registry, app.runtime, std::move(runtime));
  // The face analysis holds no state of its own: made once, it serves every folder job and
  // regroup thread.
  app.face_services = std::make_shared<faces::FaceAnalysis>();
  app.index_folder = index::folder_pipeline(app.face_services);

  auto [sender, receiver] = make_channel<watcher::WatchMessage>();
  auto folders = std::make_shared<watcher::FolderWatcher>(
      std::move(sender), [index = app.index] { return index->index_dir(); });
  auto debounce = [receiver = std::make_shared<watcher::WatchReceiver>(std::move(receiver)),
                   context = app.indexing(), folders]() mutable {
    watcher::debounce_loop(std::move(*receiver), context, *folders);
  };
  if (!app.start_thread(std::move(debounce))) return fatal_stop(kSpawnFailure);
  register_state(registry, app.folders, std::move(folders));

  watcher::grant_folder_scopes(*app.settings, *app.shell, *app.folders);

  // The folder is read now, before any command could move the library.
  registry.start_up_check = [index = app.index, backup = app.backup, events = app.shell,
                             library_dir = app.index->index_dir().parent_path(),
                             indexing = app.indexing()] {
    remove_interrupted_backup_at_start(*backup, library_dir);
    index::check_library_at_start(*index, *backup, *events);
    restore_face_crops_at_start(indexing, *backup);
    // Photos indexed before pictures were turned upright are read and redone by a scan of their
    // folder, which nothing else would start.
    std::vector<std::string> turned = index::scan::folders_awaiting_upright(indexing);
    if (!turned.empty()) index::enqueue_folders(indexing, std::move(turned));
  };
  return registry;
}

Result<void> start_after_first_page(const AppRegistry& registry) {
  const App& app = registry.app;
  Result<void> started =
      app.start_thread([index = app.index, events = app.shell, check = registry.start_up_check] {
        // The vectors first: a store mapped from its file is ready at once, and the first search
        // need not wait for the writes over every files row.
        const bool loaded = static_cast<bool>(index->load_vectors());
        Result<bool> repointed = index->finish_open();
        // Pages shown before the paths were pointed, or before the vectors failed, are out of
        // date.
        const bool changed = repointed && *repointed;
        if (!loaded || changed) {
          (void)events->emit(index::kLibraryChangedEvent, "null");
        }
        if (check) check();
      });
  if (!started) (void)app.index->finish_open();
  return started;
}

}  // namespace lumetra::commands
