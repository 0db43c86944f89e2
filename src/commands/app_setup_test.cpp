/*
 * Starts the whole application inside temporary folders and checks what the set-up leaves behind:
 * settings, index status, registered state, grants, events and files. A test first writes the
 * files a former run might have left, then calls run(), which hands set_up_app a recording shell
 * and a thread starter that stores bodies in place of running them. Work due after the first page
 * is requested with start_after_first_page, and the test then calls the stored body itself, so the
 * result is there as soon as the call returns. The folders reach the set-up through environment
 * variables, which belong to the whole process.
 */
#include "commands/app_setup.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "backup/backup.h"
#include "base/app_dirs.h"
#include "commands/recovery_commands.h"
#include "imaging/jpeg_writer.h"
#include "library/db_library.h"
#include "library/thumbnails.h"
#include "model/model_files.h"
#include "pdf/engine.h"
#include "settings/data_layout.h"
#include "tests/support/library_rows.h"
#include "tests/support/recording_shell.h"
#include "tests/support/temp_dir.h"

namespace lumetra::commands {
namespace {

namespace fs = std::filesystem;

// ThreadSanitizer's runtime refuses PDFium (opened with RTLD_DEEPBIND): its build starts without.
#if defined(__SANITIZE_THREAD__)
constexpr bool kLoadsPdfium = false;
#else
// Decides both whether run() passes a resource folder and what the first-start case expects of
// pdf::engine_loaded(), so the two stay in step.
constexpr bool kLoadsPdfium = true;
#endif

// Reads in binary so that comparisons hold byte for byte. A file that cannot be opened reads as an
// empty text, not as an error.
std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Creates the parent folders first, since a test often writes before the set-up has made them. An
// existing file is replaced.
void write_text(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  std::ofstream(file, std::ios::binary) << text;
}

// Uses the program's own renderer, so a test can compare a whole settings file as text without
// spelling out its format.
std::string rendered(const settings::Settings& s) {
  return settings::render_settings_file(s).value();
}

// The files the damaged settings.json was moved to.
std::vector<fs::path> damaged_copies(const fs::path& dir) {
  // regex_match needs the whole name to fit: settings.damaged-12.json counts, while settings.json
  // and settings.backup.json do not.
  static const std::regex kName(R"(settings\.damaged-\d+\.json)");
  std::vector<fs::path> found;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (std::regex_match(entry.path().filename().string(), kName)) found.push_back(entry.path());
  }
  return found;
}

// A start in temporary XDG folders with the recording shell; the threads the set-up starts are
// kept, not run, so a test runs the ones it looks at.
class Start {
 public:
  // Must run before set_up_app, which finds its folders through these variables. dir_ is a member
  // and so already exists here. The values outlast the object and the next Start overwrites them,
  // so two live at once would both lead to the folders of the later one.
  Start() {
    setenv("HOME", (dir_.path() / "home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", config_home().c_str(), 1);
    setenv("XDG_DATA_HOME", (dir_.path() / "data").c_str(), 1);
  }

  fs::path root() const { return dir_.path(); }
  fs::path config_home() const { return dir_.path() / "config"; }
  fs::path config_dir() const { return config_home() / kAppId; }
  fs::path data_dir() const { return dir_.path() / "data" / kAppId; }
  fs::path settings_file() const { return config_dir() / "settings.json"; }
  fs::path backup_file() const { return config_dir() / "settings.backup.json"; }

  // The thread starter captures this and is used again by the work after the first page, so the
  // Start has to outlive the registry it returns. The tests keep to that by declaring the result
  // after the Start.
  tl::expected<AppRegistry, SetupStop> run() {
    SetupOptions options;
    if (kLoadsPdfium) options.resource_dir = fs::path(LUMETRA_RESOURCE_DIR);
    options.start_thread = [this](std::function<void()> body) -> Result<void> {
      // A refusal comes before the body is stored, so threads_ counts just the threads that were
      // granted.
      if (refuse_threads_) return fail(AppError::io(std::string("no thread")));
      threads_.push_back(std::move(body));
      return {};
    };
    return set_up_app(shell_, options);
  }

  test::TempDir dir_;
  // Shared with the set-up, so the test can read the grants and events recorded there afterwards.
  std::shared_ptr<test::RecordingShell> shell_ = std::make_shared<test::RecordingShell>();
  std::vector<std::function<void()>> threads_;  // the debounce thread, then the later work
  bool refuse_threads_ = false;
};

// Whether the folder `id` is queued or being indexed.
bool queued(const index::SearchIndex& library, std::string_view id) {
  // Both looks use one snapshot. With two, a folder passing from the queue to the current job in
  // between could be missed by both.
  const index::JobState jobs = library.jobs().job_snapshot();
  return jobs.current == id ||
         std::find(jobs.queue.begin(), jobs.queue.end(), id) != jobs.queue.end();
}

// A null member means there is nothing to tell the user. The tests below meet "restored" and
// "reset" for the settings, and "damaged" and "unavailable" for the index.
settings::Json status_of(const AppRegistry& registry) {
  return index::recovery_status(*registry.app.settings, *registry.app.index).value();
}

// These values have to differ from Settings{}, otherwise a snapshot reset to the defaults could
// not be told from a restored one.
settings::Settings customised() {
  settings::Settings s;
  s.keep_in_tray = false;
  s.cpu_limit = settings::CpuLimit::kLight;
  return s;
}

TEST(AppSetup, StartsFromWhatTheFoldersHold) {
  // prepare fills the folders before the set-up runs, and check receives the same Start with the
  // outcome. A failed ASSERT inside check leaves that lambda alone, so the later cases still run.
  struct Case {
    const char* name;
    std::function<void(Start&)> prepare;
    std::function<void(Start&, const tl::expected<AppRegistry, SetupStop>&)> check;
  };
  const Case cases[] = {
      {"first start", [](Start&) {},
       [](Start& start, const auto& done) {
         ASSERT_TRUE(done);
         // A first start works from the defaults in memory and writes neither settings.json nor
         // its backup.
         EXPECT_EQ(done->app.settings->snapshot(), settings::Settings{});
         EXPECT_EQ(status_of(*done)["settings"], nullptr);
         EXPECT_EQ(status_of(*done)["index"], nullptr);
         EXPECT_FALSE(fs::exists(start.settings_file()));
         EXPECT_FALSE(fs::exists(start.backup_file()));
         // The mask keeps the nine permission bits, so the folder must be exactly 0700; 0755 would
         // fail.
         EXPECT_EQ(fs::status(start.config_dir()).permissions() & fs::perms::all,
                   fs::perms::owner_all);
         EXPECT_EQ(pdf::engine_loaded(), kLoadsPdfium);
       }},
      {"invalid JSON with a good backup",
       [](Start& start) {
         // The text breaks off after the colon, as a half-written file would.
         write_text(start.settings_file(), "{\"keepInTray\": ");
         write_text(start.backup_file(), rendered(customised()));
       },
       [](Start& start, const auto& done) {
         ASSERT_TRUE(done);
         EXPECT_EQ(done->app.settings->snapshot(), customised());
         EXPECT_EQ(status_of(*done)["settings"], "restored");
         // The good backup is written back to settings.json, while the broken text survives
         // unchanged under a damaged name.
         EXPECT_EQ(read_text(start.settings_file()), rendered(customised()));
         const std::vector<fs::path> aside = damaged_copies(start.config_dir());
         ASSERT_EQ(aside.size(), 1u);
         EXPECT_EQ(read_text(aside[0]), "{\"keepInTray\": ");
       }},
      {"both damaged",
       [](Start& start) {
         write_text(start.settings_file(), "[[[");
         // This is well-formed JSON, yet it still counts as damaged because the value does not
         // suit the setting. Parsing alone does not make a backup usable.
         write_text(start.backup_file(), "{\"useGpu\": 3}");
       },
       [](Start& start, const auto& done) {
         ASSERT_TRUE(done);
         EXPECT_EQ(status_of(*done)["settings"], "reset");
         EXPECT_EQ(read_text(start.settings_file()), rendered(settings::Settings{}));
         // The unusable backup stays where it is with its text untouched; the one file set aside
         // is settings.json.
         EXPECT_EQ(read_text(start.backup_file()), "{\"useGpu\": 3}");
         EXPECT_EQ(damaged_copies(start.config_dir()).size(), 1u);
       }},
      {"healthy without backup",
       [](Start& start) { write_text(start.settings_file(), rendered(customised())); },
       [](Start& start, const auto& done) {
         ASSERT_TRUE(done);
         EXPECT_EQ(status_of(*done)["settings"], nullptr);
         // A start with sound settings makes the missing backup from them, and that is what a
         // later damaged start can restore.
         EXPECT_EQ(read_text(start.backup_file()), rendered(customised()));
       }},
      {"garbage library",
       [](Start& start) {
         // The file stands where the database belongs but has no SQLite header. The set-up must
         // still succeed and report the index as damaged.
         write_text(data_layout::index_dir(start.data_dir()) / index::db::kDatabaseFile,
                    std::string(8192, 'x'));
       },
       [](Start&, const auto& done) {
         ASSERT_TRUE(done);
         EXPECT_EQ(status_of(*done)["index"], "damaged");
       }},
      {"data root under a regular file",
       [](Start& start) {
         write_text(start.root() / "plain-file", "x");
         settings::Settings s;
         // No folder can be made beneath a regular file, so the library cannot be placed there at
         // all. That is reported as "unavailable", apart from a database that exists but is
         // broken. The root arrives through settings.json, which has to load first.
         s.model_root = start.root() / "plain-file" / "root";
         write_text(start.settings_file(), rendered(s));
       },
       [](Start&, const auto& done) {
         ASSERT_TRUE(done);
         EXPECT_EQ(status_of(*done)["index"], "unavailable");
       }},
      {"configuration folder under a regular file",
       [](Start& start) { write_text(start.config_home(), "x"); },
       [](Start&, const auto& done) {
         ASSERT_FALSE(done);
         // Without a configuration folder the set-up stops, but the stop is not marked fatal,
         // unlike a refused thread in the last test.
         EXPECT_FALSE(done.error().fatal);
         // rfind with position 0 is a starts-with test. The rest of the message comes from the
         // system and is left open.
         EXPECT_EQ(done.error().text().rfind(
                       "Failed to setup app: The file system returned an error: ", 0),
                   0u)
             << done.error().text();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Start gives the case its own folders, so files from an earlier case cannot sway it.
    Start start;
    c.prepare(start);
    c.check(start, start.run());
  }
}

TEST(AppSetup, RegistersTheSevenInOrderAndGrantsBeforeTheChecksThread) {
  // The whole list is compared, so a type that is added, missing or out of place fails the test.
  const std::vector<std::type_index> kOrder = {
      typeid(settings::SettingsStore), typeid(index::SearchIndex),
      typeid(faces::FaceRuntime),      typeid(model::download::DownloadState),
      typeid(backup::BackupState),     typeid(runtime::ModelRuntime),
      typeid(watcher::FolderWatcher)};
  for (bool backup_first : {false, true}) {
    SCOPED_TRACE(backup_first);
    Start start;
    settings::Settings s;
    s.watch_folders = false;
    // B comes before A on purpose of the grants check: they must follow the order in the settings,
    // not the alphabet.
    for (const char* id : {"B", "A"}) {
      settings::LibraryFolder folder;
      folder.id = id;
      folder.path = start.root() / "photos" / id;
      s.folders.push_back(folder);
    }
    write_text(start.settings_file(), rendered(s));
    // Stands for a copy that a former run did not finish; the start-up check decides whether it
    // may go.
    const fs::path leftover = start.data_dir() / "index-backup.db";
    write_text(leftover, "partial");

    auto done = start.run();
    ASSERT_TRUE(done);
    EXPECT_EQ(done->state.order(), kOrder);
    // The state and the app must hand out the same object. Two separate ones would let a backup
    // run unseen by whoever asks the other.
    EXPECT_EQ(done->state.get<backup::BackupState>(), done->app.backup);
    EXPECT_EQ(done->state.get<settings::SettingsStore>(), done->app.settings);

    const fs::path index_dir = data_layout::index_dir(start.data_dir());
    // Order matters here too: the thumbnail folders come first, then the library folders. The
    // grants are compared before the start-up check has run.
    const std::vector<fs::path> grants = {
        index_dir / "thumbs", index_dir / "previews", index_dir / "thumbs" / "faces",
        start.root() / "photos" / "B", start.root() / "photos" / "A"};
    EXPECT_EQ(start.shell_->grants(), grants);

    ASSERT_EQ(start.threads_.size(), 1u);  // the debounce thread; the check comes later
    if (backup_first) {
      // Taking the busy mark has to happen before the check's body runs. From then on the file may
      // belong to the running backup, so the check must leave it.
      ASSERT_TRUE(done->app.backup->try_take_busy());
    }
    ASSERT_TRUE(start_after_first_page(*done));
    ASSERT_EQ(start.threads_.size(), 2u);
    start.threads_[1]();  // the start-up check, after the library's open and vectors
    // With no backup the leftover is gone; with the mark taken it is still there.
    EXPECT_EQ(fs::exists(leftover), backup_first);
  }
}

// A backup killed on the way left its partial archive in the user's folder; the start-up check
// removes it, unless a backup started first (the note is that backup's then).
TEST(AppSetup, TheCheckRemovesThePartialArchiveOfAnInterruptedBackup) {
  for (bool backup_first : {false, true}) {
    SCOPED_TRACE(backup_first);
    Start start;
    // The archive lies outside the data folder, so the note written below is what leads the check
    // to it.
    const fs::path partial = start.root() / "Backups" / "Lumetra backup.lumetra.partial";
    const fs::path note = start.data_dir() / backup::kBackupNoteName;
    write_text(partial, "half an archive");
    write_text(note, partial.string());
    auto done = start.run();
    ASSERT_TRUE(done);
    EXPECT_TRUE(fs::exists(partial));  // the set-up itself leaves it to the check
    if (backup_first) {
      ASSERT_TRUE(done->app.backup->try_take_busy());
    }
    EXPECT_TRUE(fs::exists(partial));  // and so does the first page
    ASSERT_TRUE(start_after_first_page(*done));
    ASSERT_EQ(start.threads_.size(), 2u);
    start.threads_[1]();
    // Archive and note share one fate: both go when no backup holds the mark, and both stay when
    // one does.
    EXPECT_EQ(fs::exists(partial), backup_first);
    EXPECT_EQ(fs::exists(note), backup_first);
  }
}

// The set-up leaves the vectors to the load the shell starts after the first page: a sound
// library then has them all; one whose vectors cannot be read is shown as damaged, as a library
// that failed to open is, and the pages hear of it. So they do when the stored thumbnail paths
// were pointed anew, the library's folder having moved.
TEST(AppSetup, TheWorkAfterTheFirstPageTellsThePagesOfADamagedOrMovedLibrary) {
  struct Case {
    const char* what;
    bool damaged;
    bool moved;  // the thumbnail was stored in another folder
  };
  for (const Case& c : {Case{"sound", false, false}, Case{"damaged vectors", true, false},
                        Case{"moved thumbnails", false, true}}) {
    SCOPED_TRACE(c.what);
    Start start;
    // In the moved case the row names a folder other than the library's present one, which the
    // work after the first page has to notice and correct.
    const fs::path thumbs = c.moved ? start.root() / "moved" / "thumbs"
                                    : data_layout::index_dir(start.data_dir()) / "thumbs";
    // One file with one chunk, so a sound load gives exactly one vector row.
    const std::string rows_sql =
        "INSERT INTO files (id, folder_id, path, name, kind, size, modified, indexed_at, thumb) "
        "VALUES (1, 'f', '/p.jpg', 'p.jpg', 'image', 1, 1, 1, '" +
        (thumbs / "p.jpg").string() +
        "');"
        "INSERT INTO chunks (id, file_id, embedding) VALUES (1, 1, x'0000803f7f00');";
    int64_t page_size = 0;
    int64_t chunks_page = 0;
    {
      // The inner scope closes this first opening before the file is overwritten and before the
      // set-up opens it again.
      auto library = index::SearchIndex::open(start.data_dir(), settings::Settings{});
      ASSERT_TRUE(library);
      (*library)->on_library([&](index::db::Database& conn) {
        ASSERT_TRUE(conn.exec(rows_sql.c_str()));
        auto size = conn.prepare("PRAGMA page_size");
        ASSERT_TRUE(size && *size->step());
        page_size = size->column_int64(0);
        // The root page number, together with the page size, gives the place of the chunks table
        // in the file.
        auto root = conn.prepare("SELECT rootpage FROM sqlite_master WHERE name = 'chunks'");
        ASSERT_TRUE(root && *root->step());
        chunks_page = root->column_int64(0);
      });
    }
    if (c.damaged) {
      // Opening for both reading and writing keeps the existing content; an output stream alone
      // would empty the file.
      std::fstream db(data_layout::index_dir(start.data_dir()) / index::db::kDatabaseFile,
                      std::ios::in | std::ios::out | std::ios::binary);
      // SQLite counts pages from 1, so with pages of 4096 bytes page 5 starts at 16384.
      // Overwriting this single page leaves the schema and the files table readable: the open
      // succeeds and the damage shows when the vectors are read.
      db.seekp((chunks_page - 1) * page_size);
      db << std::string(static_cast<size_t>(page_size), '\xff');
      ASSERT_TRUE(db.good());
    }
    auto done = start.run();
    ASSERT_TRUE(done);
    EXPECT_EQ(status_of(*done)["index"], nullptr);  // the open itself reads no vector

    ASSERT_TRUE(start_after_first_page(*done));
    ASSERT_EQ(start.threads_.size(), 2u);
    start.threads_[1]();
    const size_t rows = done->app.index->read_chunk_vectors(
        [](const index::EmbeddingStore& store) { return store.rows(); });
    EXPECT_EQ(rows, c.damaged ? 0u : 1u);
    // A moved library is not a damaged one: its status stays null although the pages are told to
    // reload.
    EXPECT_EQ(status_of(*done)["index"], c.damaged ? settings::Json("damaged") : nullptr);
    std::vector<std::string> events;
    // Name and payload are joined, so the expected text is the event "library-changed" followed by
    // its payload "null". Comparing the whole list also catches a second event.
    for (const auto& event : start.shell_->events()) events.push_back(event.name + event.payload);
    EXPECT_EQ(events, c.damaged || c.moved ? std::vector<std::string>{"library-changednull"}
                                           : std::vector<std::string>{});
  }
}

// A face of a photo and one of a video lost their crops (a process killed between storing the
// faces and writing their crops): the start-up check cuts the photo's again and queues the video's
// folder for its faces pass.
TEST(AppSetup, TheCheckRestoresLostFaceCrops) {
  // The set-up runs on an empty library and the rows are added afterwards. The check has not run
  // yet, so it still finds them.
  Start start;
  auto done = start.run();
  ASSERT_TRUE(done);
  index::SearchIndex& library = *done->app.index;
  const fs::path photo = start.root() / "lib" / "p.jpg";
  fs::create_directories(photo.parent_path());
  // The photo must be a real picture, because the check cuts the crop out of it. The video needs
  // no file, as its folder is merely queued.
  ASSERT_TRUE(imaging::write_jpeg(
      imaging::Image{64, 64, imaging::PixelFormat::kRgb, std::vector<uint8_t>(64 * 64 * 3, 200)},
      photo, 90));
  const int64_t photo_id = test::add_file_row(library, "lib", photo, "image");
  const int64_t video_id = test::add_file_row(library, "lib", start.root() / "lib" / "v.mp4");
  library.on_library([&](index::db::Database& conn) {
    // Both files are marked as already searched for faces, so a 0 found later can only come from
    // the check. Face 1 belongs to the photo and face 2 to the video.
    const std::string rows =
        "UPDATE files SET faces_ver = 7; "
        "INSERT INTO faces (id, file_id, x, y, w, h, score, quality, tier, embedding) VALUES "
        "(1, " +
        std::to_string(photo_id) +
        ", 0.25, 0.25, 0.5, 0.5, 1, 1, 'compact', x'00'), "
        "(2, " +
        std::to_string(video_id) + ", 0.25, 0.25, 0.5, 0.5, 1, 1, 'compact', x'00')";
    ASSERT_TRUE(conn.exec(rows.c_str()));
  });

  ASSERT_TRUE(start_after_first_page(*done));
  ASSERT_EQ(start.threads_.size(), 2u);
  start.threads_[1]();
  EXPECT_TRUE(fs::exists(index::face_crop_path(library, 1)));
  // Zero puts the video back among the files awaiting the faces pass; queueing the folder makes
  // that pass happen.
  EXPECT_EQ(test::query_count(library,
                              "SELECT faces_ver FROM files WHERE id = " + std::to_string(video_id)),
            0);
  EXPECT_TRUE(queued(library, "lib"));
  EXPECT_EQ(start.threads_.size(), 3u);  // the indexing worker
}

// A library from before pictures were turned upright: the start queues the folders whose photos
// still await their check, once the model they are indexed with is there to redo them.
TEST(AppSetup, TheStartQueuesTheFoldersOfPhotosNotYetUpright) {
  for (const bool model_installed : {false, true}) {
    SCOPED_TRACE(model_installed);
    Start start;
    settings::Settings s;
    for (const char* id : {"turned", "upright"}) {
      settings::LibraryFolder folder;
      folder.id = id;
      folder.path = start.root() / id;
      fs::create_directories(folder.path);
      s.folders.push_back(folder);
    }
    write_text(start.settings_file(), rendered(s));
    if (model_installed) {
      // What the status reads: every file of the variant at its size (sparse, so costing nothing).
      const model::ModelFileTable& table = model::builtin_file_table();
      // A copy of the shared list, so adding the variant's entries leaves the built-in table as it
      // was.
      std::vector<model::download::FileEntry> files = table.shared;
      for (const auto& entry : table.of(settings::ModelVariant::kCompact)) files.push_back(entry);
      for (const auto& entry : files) {
        const fs::path file = model::download::model_dir(start.data_dir()) / entry.path;
        // resize_file needs an existing file, so an empty one is created first and then stretched
        // to the listed size.
        write_text(file, "");
        fs::resize_file(file, entry.size);
      }
    }
    auto done = start.run();
    ASSERT_TRUE(done);
    index::SearchIndex& library = *done->app.index;
    for (const char* id : {"turned", "upright"}) {
      ASSERT_GT(test::add_file_row(library, id, start.root() / id / "p.jpg", "image"), 0);
    }
    library.on_library([](index::db::Database& conn) {
      // Only one folder's photos are marked as awaiting the check; the other acts as the control.
      ASSERT_TRUE(conn.exec("UPDATE files SET upright = 0 WHERE folder_id = 'turned'"));
    });

    ASSERT_TRUE(start_after_first_page(*done));
    ASSERT_EQ(start.threads_.size(), 2u);
    start.threads_[1]();
    // Without the model nothing could redo the photos, so the folder is not queued. The control
    // folder stays out in both rounds.
    EXPECT_EQ(queued(library, "turned"), model_installed);
    EXPECT_FALSE(queued(library, "upright"));
  }
}

// The first thread is asked for during the set-up itself, so the refusal ends run(). The stop is
// fatal and carries a fixed text, not the "no thread" of the starter.
TEST(AppSetup, AThreadThatCannotStartIsFatal) {
  Start start;
  start.refuse_threads_ = true;
  auto done = start.run();
  ASSERT_FALSE(done);
  EXPECT_TRUE(done.error().fatal);
  EXPECT_EQ(done.error().text(), "failed to spawn thread");
}

}  // namespace
}  // namespace lumetra::commands
