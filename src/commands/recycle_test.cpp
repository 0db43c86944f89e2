// recycle_files against GIO's real freedesktop Trash, in a HOME of this process's own; the
// library's files lie under that HOME, on its volume, so the Trash they go to is its own.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "commands/app_fixture.h"
#include "commands/duplicate_commands.h"
#include "library/thumbnails.h"
#include "tests/support/dispatched.h"
#include "tests/support/library_rows.h"
#include "tests/support/temporary_home.h"

namespace lumetra::commands {
namespace {

namespace fs = std::filesystem;

using test::TemporaryHome;

// A library of four photos under HOME, each with its row, thumbnail, chunk vector, a face with
// its crop and a favorite mark; a, b and c are the copies, keep.jpg stays.
class RecycleTest : public ::testing::Test {
 protected:
  // The table test calls this by hand before each of its cases, on top of the call gtest makes, so
  // it has to clear whatever an earlier run left: the App, the Trash, the photos and the data
  // folder.
  void SetUp() override {
    // GIO finds the home Trash under GLib's user data folder. This check stands before the
    // removals and before any photo exists, so a process whose data folder is elsewhere stops
    // here.
    ASSERT_EQ(fs::path(g_get_user_data_dir()), TemporaryHome::home() / "share");
    // Replaced first, so that this App lets go of the earlier index and settings before the
    // folders they use are removed.
    app_ = App{};
    fs::remove_all(TemporaryHome::trash());
    fs::remove_all(lib());
    fs::remove_all(data());
    fs::create_directories(lib());
    app_.settings = std::make_shared<settings::SettingsStore>(
        TemporaryHome::home() / "settings.json", data(), settings::Settings{},
        settings::SettingsRecovery::kNone);
    app_.index = index::SearchIndex::open(data(), {}).value();
    app_.runtime = std::make_shared<runtime::ModelRuntime>();
    app_.faces = std::make_shared<faces::FaceRuntime>();
    test::add_idle_state(app_);
    ASSERT_TRUE(app_.index->set_active_face_tier(true));
    // std::ofstream creates no folders, so the crops' folder has to exist before add_photo writes
    // into it.
    fs::create_directories(index::face_crops_dir(*app_.index));
    for (const char* name : {"a.jpg", "b.jpg", "c.jpg", "keep.jpg"}) add_photo(name);
    // add_photo writes its rows straight to the database, so the vector stores are read again once
    // all four photos are in.
    ASSERT_TRUE(app_.index->reload_vector_stores());
  }

  static fs::path lib() { return TemporaryHome::home() / "Pictures"; }
  static fs::path data() { return TemporaryHome::home() / "data"; }

  // The photo's content is "photo " and its name. Cases that put something else at b.jpg write
  // "photo b.jpg" again when they want the size of its row, 11 bytes.
  void add_photo(const std::string& name) {
    const fs::path path = lib() / name;
    std::ofstream(path) << "photo " << name;
    const fs::path thumb = index::thumb_path(app_.index->thumbs_dir(), path);
    std::ofstream(thumb) << "thumb";
    thumbs_[name] = thumb;
    index::db::FileRowValues row;
    row.folder_id = "lib";
    row.path = path.string();
    row.name = name;
    row.kind = "image";
    // The unnamed stream above closes at the end of its statement, so the bytes are on disk by
    // now: 11 for a.jpg, 14 for keep.jpg.
    row.size = fs::file_size(path);
    row.thumb = thumb.string();
    row.model = "compact";
    row.detail = "standard";
    const index::db::ChunkValues chunk{
        index::store::quantize(std::vector<float>{1, 0}), {}, {}, {}};
    const int64_t id = app_.index
                           ->on_library([&](index::db::Database& conn) {
                             return index::db::write_file(conn, row, std::span(&chunk, 1));
                           })
                           .value()
                           .file_id;
    ids_[name] = id;
    // The id is a number the database gave, so it goes into the text as it is. The face row must
    // exist before its crop can be written, since the crop's path is made from the face's id.
    const std::string sql =
        "INSERT INTO favorites (file_id, added_at) VALUES (" + std::to_string(id) + ", 1);" +
        "INSERT INTO faces (file_id, x, y, w, h, score, quality, tier, embedding) VALUES (" +
        std::to_string(id) + ", 0, 0, 1, 1, 1, 1, 'compact', x'0000803f7f00');";
    ASSERT_TRUE(
        app_.index->on_library([&](index::db::Database& conn) { return conn.exec(sql.c_str()); }));
    // Each photo gets a single face, so this query yields one number, the id of the row just
    // inserted.
    const int64_t face = test::query_count(
        *app_.index, "SELECT id FROM faces WHERE file_id = " + std::to_string(id));
    crops_[name] = index::face_crop_path(*app_.index, face);
    std::ofstream(crops_[name]) << "crop";
  }

  // at() throws for a name that add_photo never saw, where operator[] would slip in an id of 0.
  std::vector<int64_t> ids(std::initializer_list<const char*> names) {
    std::vector<int64_t> out;
    for (const char* n : names) out.push_back(ids_.at(n));
    return out;
  }

  // The names whose rows are in the library.
  std::set<std::string> rows() {
    return app_.index->on_library([](index::db::Database& conn) {
      std::set<std::string> names;
      // SQLite's column text lasts only until the next step, hence the copy into a std::string for
      // each row.
      index::db::Statement st = conn.prepare("SELECT name FROM files").value();
      while (st.step().value()) names.insert(std::string(st.column_text(0)));
      return names;
    });
  }

  // The names of the files the Trash holds, each with its .trashinfo.
  static std::set<std::string> trashed() {
    std::set<std::string> names;
    // With an error code, a Trash folder that doesn't exist gives an empty iteration instead of an
    // exception, so a run that moved nothing reads as the empty set.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(TemporaryHome::trash() / "files", ec)) {
      const std::string name = entry.path().filename().string();
      EXPECT_TRUE(fs::exists(TemporaryHome::trash() / "info" / (name + ".trashinfo"))) << name;
      names.insert(name);
    }
    return names;
  }

  App app_;
  // The three maps are keyed by photo name. SetUp overwrites the entries of its four photos but
  // doesn't clear the maps, so the entry of another name, such as kLongName, outlives its case.
  std::map<std::string, int64_t> ids_;
  std::map<std::string, fs::path> thumbs_;
  std::map<std::string, fs::path> crops_;
};

// Collects the file ids of a store's live rows. Rows that aren't live still count in rows(), so
// each is asked; the set folds several rows of one file into one id.
std::set<int64_t> live_files(const index::EmbeddingStore& store) {
  std::set<int64_t> files;
  for (size_t row = 0; row < store.rows(); ++row) {
    if (store.live(row)) files.insert(store.file_id(row));
  }
  return files;
}

// Goes through the dispatcher with JSON arguments, as a page would, then checks each place that
// knew the copies: the disk, the Trash, the rows, the thumbnails, the crops, both vector stores
// and the favorites.
TEST_F(RecycleTest, MovesTheCopiesToTheTrashAndTakesThemOutOfTheLibrary) {
  const std::string args = Json{{"ids", ids({"a.jpg", "b.jpg", "c.jpg"})}}.dump();
  EXPECT_EQ(test::dispatched(app_, "recycle_files", args), std::optional(IpcPayload("3")));

  EXPECT_EQ(trashed(), (std::set<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
  // The Trash's record holds the original path percent-encoded. The plain search below therefore
  // works only while the path of this HOME has no character that needs escaping.
  std::ifstream info(TemporaryHome::trash() / "info" / "a.jpg.trashinfo");
  const std::string record((std::istreambuf_iterator<char>(info)), {});
  EXPECT_NE(record.find("Path=" + (lib() / "a.jpg").string()), std::string::npos) << record;
  EXPECT_EQ(rows(), (std::set<std::string>{"keep.jpg"}));
  for (const char* name : {"a.jpg", "b.jpg", "c.jpg"}) {
    EXPECT_FALSE(fs::exists(lib() / name));
    EXPECT_FALSE(fs::exists(thumbs_[name])) << name;
    EXPECT_FALSE(fs::exists(crops_[name])) << name;
  }
  EXPECT_TRUE(fs::exists(thumbs_["keep.jpg"]));
  EXPECT_TRUE(fs::exists(crops_["keep.jpg"]));
  // The vectors are checked in the stores as well as the rows in the database, since the two are
  // held apart and could disagree.
  const std::set<int64_t> kept = {ids_["keep.jpg"]};
  EXPECT_EQ(app_.index->read_chunk_vectors(live_files), kept);
  EXPECT_EQ(app_.index->read_face_vectors(live_files), kept);
  std::optional<IpcPayload> favorites =
      test::dispatched(app_, "search_files", R"({"request":{"type":"favorites"}})");
  // Two layers are checked before both are dereferenced below: that the command gave an answer at
  // all, and that the answer is a payload and not an error.
  ASSERT_TRUE(favorites && *favorites);
  const Json hits = Json::parse(**favorites);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["name"], "keep.jpg");
}

// The reason shared by three cases: a folder at the path, a link to a folder, and a file of
// another size. It has no final stop because refused() adds one.
constexpr const char* kNotTheFile =
    "what is there is no longer the file in your library. Update your library and try again";

// The longest name a folder can hold: the Trash's record of it, NAME.trashinfo, can't be made.
const std::string kLongName = std::string(251, 'n') + ".jpg";

// The answer naming the one file of the library's folder that stayed, and why.
std::string refused(const std::string& name, const std::string& why) {
  // The folder is spelled out because lib() is a protected member of the fixture, out of reach of
  // a free function.
  return "\u201c" + (TemporaryHome::home() / "Pictures" / name).string() +
         "\u201d couldn't be moved to the Trash: " + why + ".";
}

// Calls recycle directly, which lets a case pass its own trash function. Each case starts from
// four fresh photos, changes the disk, and then compares the answer, the Trash, the rows and the
// files left in place.
TEST_F(RecycleTest, MovesNothingWhenAFileIsGoneAndKeepsTheRowsOfRefusedFiles) {
  const auto gio = [](const fs::path& p) { return platform::gio_trash(p); };
  const std::set<std::string> all = {"a.jpg", "b.jpg", "c.jpg", "keep.jpg"};
  struct Case {
    const char* what;
    // Runs after SetUp has written the rows, so it changes the disk under a library that still
    // describes the old file.
    std::function<void()> before;
    std::vector<std::string> names;  // a name without a photo stands for an id without a row
    // Two cases bring a function of their own instead of GIO: one refuses a single file, the other
    // reports kMoved without touching the file, which shows that recycle doesn't take the report's
    // word for it.
    platform::TrashFn trash;
    // Either the count of files moved or the kind of the error. A run that moves some files and
    // keeps others answers with the error, as in the refused case, where two of three move.
    std::variant<uint64_t, AppError::Kind> answer;
    std::set<std::string> trashed;
    std::set<std::string> rows;
    // Only the four names in `all` are looked for, so kLongName is listed in its case's rows but
    // not here; `untouched` covers it.
    std::set<std::string> in_place;
    std::string message = {};  // the error's message, when the answer is one and this is set
    std::vector<fs::path> untouched = {};  // paths besides the photos still in place afterwards
  };
  const Case cases[] = {
      {"no ids", [] {}, {}, gio, uint64_t{0}, {}, all, all},
      {"ids without rows", [] {}, {"x", "y"}, gio, uint64_t{0}, {}, all, all},
      {"one file gone beforehand: nothing moves",
       [] { fs::remove(lib() / "b.jpg"); },
       {"a.jpg", "b.jpg", "c.jpg"},
       gio,
       AppError::Kind::kFileMoved,
       {},
       all,
       {"a.jpg", "c.jpg", "keep.jpg"}},
      {"one file refused: the others move",
       [] {},
       {"a.jpg", "b.jpg", "c.jpg"},
       [&](const fs::path& p) {
         // The refusal falls on the middle of three files, so c.jpg reaching the Trash shows that
         // the run goes on after it.
         return p.filename() != "b.jpg" ? gio(p) : platform::TrashOutcome::kRefused;
       },
       AppError::Kind::kRecycleFailed,
       {"a.jpg", "c.jpg"},
       {"b.jpg", "keep.jpg"},
       {"b.jpg", "keep.jpg"},
       refused("b.jpg", "the Trash refused it")},
      {"a folder at a copy's path: kept with what it holds, the others move",
       [] {
         // in_place can only tell that something lies at b.jpg, so the file within the folder is
         // also listed as untouched.
         fs::remove(lib() / "b.jpg");
         fs::create_directories(lib() / "b.jpg" / "inner");
         std::ofstream(lib() / "b.jpg" / "inner" / "x.jpg") << "photo b.jpg";
       },
       {"a.jpg", "b.jpg", "c.jpg"},
       gio,
       AppError::Kind::kRecycleFailed,
       {"a.jpg", "c.jpg"},
       {"b.jpg", "keep.jpg"},
       {"b.jpg", "keep.jpg"},
       refused("b.jpg", kNotTheFile),
       {lib() / "b.jpg" / "inner" / "x.jpg"}},
      {"a copy whose size is not its row's: kept",
       [] { std::ofstream(lib() / "b.jpg") << "a longer photo b.jpg"; },
       {"a.jpg", "b.jpg"},
       gio,
       AppError::Kind::kRecycleFailed,
       {"a.jpg"},
       {"b.jpg", "c.jpg", "keep.jpg"},
       {"b.jpg", "c.jpg", "keep.jpg"},
       refused("b.jpg", kNotTheFile)},
      {"a link to a folder: kept, and the folder too",
       [] {
         // fs::exists follows links, so b.jpg counts as in place only while both the link and the
         // album are there.
         fs::remove(lib() / "b.jpg");
         fs::create_directories(lib() / "album");
         std::ofstream(lib() / "album" / "x.jpg") << "photo b.jpg";
         fs::create_directory_symlink(lib() / "album", lib() / "b.jpg");
       },
       {"b.jpg"},
       gio,
       AppError::Kind::kRecycleFailed,
       {},
       all,
       all,
       refused("b.jpg", kNotTheFile),
       {lib() / "album" / "x.jpg"}},
      {"a link to a file of the row's size goes as itself, its target stays",
       [] {
         // The target has the 11 bytes the row expects, so the size matches when read through the
         // link. The link's own length would be that of the path it holds.
         fs::remove(lib() / "b.jpg");
         std::ofstream(lib() / "target.jpg") << "photo b.jpg";
         fs::create_symlink(lib() / "target.jpg", lib() / "b.jpg");
       },
       {"b.jpg"},
       gio,
       uint64_t{1},
       {"b.jpg"},
       {"a.jpg", "c.jpg", "keep.jpg"},
       {"a.jpg", "c.jpg", "keep.jpg"},
       {},
       {lib() / "target.jpg"}},
      {"the Trash a regular file: every file refused",
       [] {
         // SetUp removed the Trash, and its parent may be missing too. With a file in the way no
         // Trash folder can be made, so all three are refused: the message names the first and
         // counts the other two.
         fs::create_directories(TemporaryHome::trash().parent_path());
         std::ofstream(TemporaryHome::trash()) << "not a folder";
       },
       {"a.jpg", "b.jpg", "c.jpg"},
       gio,
       AppError::Kind::kRecycleFailed,
       {},
       all,
       all,
       refused("a.jpg", "the Trash refused it") + " 2 more files couldn't be moved either."},
      {"a name too long for the Trash's record: kept, the others move",
       [&] { add_photo(kLongName); },
       {"a.jpg", kLongName},
       gio,
       AppError::Kind::kRecycleFailed,
       {"a.jpg"},
       {"b.jpg", "c.jpg", "keep.jpg", kLongName},
       {"b.jpg", "c.jpg", "keep.jpg"},
       refused(kLongName, "its name is too long for the Trash. Shorten the name and try again"),
       {lib() / kLongName}},
      {"success reported with the file still in place is no move",
       [] {},
       {"a.jpg"},
       [](const fs::path&) { return platform::TrashOutcome::kMoved; },
       AppError::Kind::kRecycleFailed,
       {},
       all,
       all},
      {"an id given twice moves once",
       [] {},
       {"a.jpg", "a.jpg"},
       gio,
       uint64_t{1},
       {"a.jpg"},
       {"b.jpg", "c.jpg", "keep.jpg"},
       {"b.jpg", "c.jpg", "keep.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    SetUp();
    c.before();
    std::vector<int64_t> wanted;
    // contains() is asked first because operator[] would add the name. The library is new for each
    // case and holds at most five files, so 4242 is the id of none.
    for (const std::string& n : c.names) wanted.push_back(ids_.contains(n) ? ids_[n] : 4242);
    Result<uint64_t> got = recycle(*app_.index, wanted, c.trash);
    // An error becomes 9999, a count no case expects, so the comparison fails and prints the
    // message instead of reading a value that isn't there.
    if (const auto* moved = std::get_if<uint64_t>(&c.answer)) {
      EXPECT_EQ(got ? *got : uint64_t{9999}, *moved) << (got ? "" : got.error().message());
    } else if (got) {
      ADD_FAILURE() << "moved " << *got;
    } else {
      EXPECT_EQ(got.error().kind(), std::get<AppError::Kind>(c.answer));
      if (!c.message.empty()) {
        EXPECT_EQ(got.error().message(), c.message);
      }
    }
    for (const fs::path& p : c.untouched) EXPECT_TRUE(fs::exists(p)) << p;
    if (fs::is_regular_file(TemporaryHome::trash())) fs::remove(TemporaryHome::trash());
    EXPECT_EQ(trashed(), c.trashed);
    EXPECT_EQ(rows(), c.rows);
    std::set<std::string> in_place;
    for (const std::string& name : all) {
      if (fs::exists(lib() / name)) in_place.insert(name);
    }
    EXPECT_EQ(in_place, c.in_place);
  }
}

// Needs a user without root's right to write any folder (run the binary as such a user).
TEST_F(RecycleTest, SaysAFileInAFolderThatMayNotBeWrittenStayedForWantOfPermission) {
  if (::geteuid() == 0) GTEST_SKIP() << "root may write any folder";
  // Taking a file out of a folder needs the right to write the folder, not the file.
  fs::permissions(lib(), fs::perms::owner_write, fs::perm_options::remove);
  Result<uint64_t> got = recycle(*app_.index, ids({"a.jpg"}));
  // Given back before the first ASSERT, which would return at once and leave a folder that a later
  // clean-up couldn't empty.
  fs::permissions(lib(), fs::perms::owner_write, fs::perm_options::add);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), refused("a.jpg", "you don't have permission to move it"));
  EXPECT_TRUE(fs::exists(lib() / "a.jpg"));
  EXPECT_EQ(rows(), (std::set<std::string>{"a.jpg", "b.jpg", "c.jpg", "keep.jpg"}));
}

}  // namespace
}  // namespace lumetra::commands
