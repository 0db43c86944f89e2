/*
 * Checks handle_event() against a table of made-up events, then sync_watchers() with a real
 * file-system watcher on temporary folders, and last how the channel closes. The fixture joins a
 * settings store, a channel and a FolderWatcher; its tests edit the settings, call sync_watchers()
 * and read the messages. drain() is enough for what sync_watchers() itself sends, since that is
 * queued before it returns. Events from the watcher's thread arrive later, so tests wait for them
 * with receive_through().
 */
#include "watcher/folder_watcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>

#include "tests/support/poll.h"
#include "tests/support/temp_dir.h"

namespace lumetra::watcher {
namespace {

namespace fs = std::filesystem;
using test::kPatience;

// The temporary stream is closed at the end of the statement, so the file is complete before the
// caller's next step.
void touch(const fs::path& p) { std::ofstream(p, std::ios::binary) << "x"; }

// Everything queued on the channel now, without waiting.
std::vector<WatchMessage> drain(WatchReceiver& rx) {
  std::vector<WatchMessage> out;
  for (;;) {
    auto got = rx.receive_until(std::chrono::steady_clock::now());
    if (got.status != WatchReceiver::Status::kItem) return out;
    out.push_back(std::move(*got.item));
  }
}

// Waits for messages until `last` arrives; returns them all, `last` included, or what came
// before the deadline.
std::vector<WatchMessage> receive_through(WatchReceiver& rx, const WatchMessage& last) {
  std::vector<WatchMessage> out;
  // Set once for the whole wait, so a stream of other messages cannot prolong it.
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  for (;;) {
    auto got = rx.receive_until(deadline);
    if (got.status != WatchReceiver::Status::kItem) return out;
    out.push_back(std::move(*got.item));
    // Stops at the first match; later copies of `last` stay queued for the next reader.
    if (out.back() == last) return out;
  }
}

WatchMessage changed(const char* id) { return FolderChanged{id}; }

TEST(HandleEventTest, PathsBecomeTheIdsOfTheirFolders) {
  struct Case {
    const char* what;
    Result<FsEvent> event;
    std::vector<WatchMessage> sent;
  };
  // The last field is need_rescan; with false, the kind and the paths decide the outcome.
  auto ev = [](FsEventKind kind, std::vector<fs::path> paths) {
    return Result<FsEvent>(FsEvent{kind, std::move(paths), false});
  };
  using K = FsEventKind;
  // The "lost events" case has no paths and a kind that is otherwise dropped, so its Rescan can
  // come only from the flag, which handle_event() tests before the kind.
  const Case cases[] = {
      {"supported file", ev(K::kCreate, {"/lib/photos/report.pdf"}), {changed("A")}},
      {"unsupported file", ev(K::kCreate, {"/lib/photos/report.docx"}), {}},
      {"upper-case unsupported", ev(K::kModify, {"/lib/photos/IMG_1.HEIC"}), {}},
      {"name not UTF-8", ev(K::kCreate, {"/lib/photos/b\xff.jpg"}), {}},
      {"folder not UTF-8", ev(K::kCreate, {"/lib/photos/d\xfe/a.jpg"}), {}},
      {"new subfolder", ev(K::kCreate, {"/lib/photos/2024"}), {changed("A")}},
      {"dot file", ev(K::kRemove, {"/lib/photos/.DS_Store"}), {changed("A")}},
      {"dot dot", ev(K::kAny, {"/lib/photos/.."}), {changed("A")}},
      {"access", ev(K::kAccess, {"/lib/photos/a.jpg"}), {}},
      {"other kind", ev(K::kOther, {"/lib/photos/a.jpg"}), {}},
      {"outside every folder", ev(K::kCreate, {"/elsewhere/a.jpg"}), {}},
      {"similar prefix only", ev(K::kCreate, {"/lib/photosx/a.jpg"}), {}},
      {"inner folder wins", ev(K::kCreate, {"/lib/photos/inner/a.jpg"}), {changed("B")}},
      {"later equal root wins", ev(K::kCreate, {"/other/a.jpg"}), {changed("D")}},
      {"library database", ev(K::kModify, {"/lib/photos/data/index/lumetra.db"}), {}},
      {"thumbnail", ev(K::kCreate, {"/lib/photos/data/index/thumbs/1.jpg"}), {}},
      {"models subfolder", ev(K::kCreate, {"/lib/photos/data/models/faces"}), {changed("A")}},
      {"model file", ev(K::kModify, {"/lib/photos/data/models/model.onnx"}), {}},
      {"two folders",
       ev(K::kModify, {"/lib/photos/a.jpg", "/other/b.mp4"}),
       {changed("A"), changed("D")}},
      {"ten files of one folder",
       ev(K::kCreate,
          {"/lib/photos/1.jpg", "/lib/photos/2.jpg", "/lib/photos/3.jpg", "/lib/photos/4.jpg",
           "/lib/photos/5.jpg", "/lib/photos/6.jpg", "/lib/photos/7.jpg", "/lib/photos/8.jpg",
           "/lib/photos/9.jpg", "/lib/photos/10.jpg"}),
       {changed("A")}},
      {"lost events", Result<FsEvent>(FsEvent{K::kOther, {}, true}), {Rescan{}}},
      {"watcher error", Result<FsEvent>(fail(AppError::io("no watches left"))), {Rescan{}}},
  };
  for (const auto& c : cases) {
    auto [tx, rx] = make_channel<WatchMessage>();
    // The index folder lies inside A, B is nested in A, and C and D differ only by a slash.
    // "/lib/photos/inner/a.jpg" is in A (depth 3) and B (depth 4), so B owns it; "/other/a.jpg" is
    // in C and D, both depth 2, so the later D does.
    EventContext context{
        tx,
        "/lib/photos/data/index",
        {{"A", "/lib/photos"}, {"B", "/lib/photos/inner"}, {"C", "/other"}, {"D", "/other/"}}};
    handle_event(context, c.event);
    // Whole lists are compared, so a repeated or extra message fails the case as well as a lacking
    // one.
    EXPECT_EQ(drain(rx), c.sent) << c.what;
  }
}

// Passes if neither call throws or crashes. Moving the receiver into a local of the inner block
// destroys it before the first send; the two calls then try one FolderChanged and one Rescan.
TEST(HandleEventTest, SendToAGoneReceiverIsIgnored) {
  auto [tx, rx] = make_channel<WatchMessage>();
  { auto gone = std::move(rx); }
  EventContext context{tx, "/data/index", {{"A", "/lib"}}};
  handle_event(context, FsEvent{FsEventKind::kCreate, {"/lib/a.jpg"}, false});
  handle_event(context, fail(AppError::io("broken")));
}

class FolderWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    store_ = std::move(*settings::SettingsStore::load(dir_.path() / "config", data_));
    fs::create_directories(index_dir_);
  }

  // Adds a library folder (made on disk unless `make` is false) and returns its path.
  fs::path add_folder(const std::string& id, const fs::path& path, bool make = true) {
    if (make) fs::create_directories(path);
    auto saved = store_->update([&](settings::Settings& s) {
      settings::LibraryFolder folder;
      folder.id = id;
      folder.path = path;
      folder.added_at = 1;
      s.folders.push_back(std::move(folder));
    });
    // EXPECT rather than ASSERT, because gtest's ASSERT macros work only in functions returning
    // void.
    EXPECT_TRUE(saved.has_value());
    return path;
  }
  bool watched(const fs::path& dir) const {
    auto dirs = folders_.watched_dirs();
    return std::find(dirs.begin(), dirs.end(), dir) != dirs.end();
  }
  void set_watching(bool on) {
    ASSERT_TRUE(store_->update([&](settings::Settings& s) { s.watch_folders = on; }));
  }

  // The order of these members matters: data_ and index_dir_ are built from the ones above them,
  // and folders_, being last, is destroyed first, which joins the watcher's thread while the
  // channel and the folders on disk still exist.
  test::TempDir dir_;
  fs::path data_ = dir_.path() / "data";
  fs::path index_dir_ = data_ / "index";
  std::unique_ptr<settings::SettingsStore> store_;
  std::pair<WatchSender, WatchReceiver> channel_ = make_channel<WatchMessage>();
  WatchReceiver& rx_ = channel_.second;
  // The callback reads index_dir_ when called, so a test may reassign it before its first sync.
  FolderWatcher folders_{channel_.first, [this] { return index_dir_; }};
};

TEST_F(FolderWatcherTest, SyncSendsNewFoldersOnceAndKeepsAnUnchangedWatcher) {
  fs::path a = add_folder("A", dir_.path() / "a");
  // It is not a directory on disk, so it is never wanted: no message, no id, and no difference at
  // the second sync.
  add_folder("gone", dir_.path() / "missing", /*make=*/false);
  fs::path b = add_folder("B", dir_.path() / "b");

  sync_watchers(*store_, folders_);
  EXPECT_EQ(drain(rx_), (std::vector<WatchMessage>{changed("A"), changed("B")}));
  // The ids come out of a map and so are sorted by id, not in the settings' order.
  EXPECT_EQ(folders_.watched_folder_ids(), (std::vector<std::string>{"A", "B"}));

  sync_watchers(*store_, folders_);
  EXPECT_TRUE(drain(rx_).empty());

  // A folder whose path changes counts as changed; the others do not.
  fs::path b2 = dir_.path() / "b2";
  // The folder must exist before the sync; otherwise B would drop out of the wanted folders and no
  // message would be sent for it.
  fs::create_directories(b2);
  ASSERT_TRUE(store_->update([&](settings::Settings& s) { s.folders.back().path = b2; }));
  sync_watchers(*store_, folders_);
  EXPECT_EQ(drain(rx_), (std::vector<WatchMessage>{changed("B")}));

  touch(b2 / "new.jpg");
  // One new file can cause several messages for B, so the test waits for the first and does not
  // count them.
  auto got = receive_through(rx_, changed("B"));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), changed("B"));
}

TEST_F(FolderWatcherTest, WatchFoldersOffStopsEverything) {
  fs::path a = add_folder("A", dir_.path() / "a");
  fs::path b = add_folder("B", dir_.path() / "b");
  sync_watchers(*store_, folders_);
  drain(rx_);

  set_watching(false);
  sync_watchers(*store_, folders_);
  // Turning watching off makes the wanted set empty, which drops the watcher but leaves no folder
  // to report as changed.
  EXPECT_TRUE(drain(rx_).empty());
  EXPECT_TRUE(folders_.watched_folder_ids().empty());
  EXPECT_TRUE(folders_.watched_dirs().empty());
  touch(a / "x.jpg");  // no watcher is left to see it
  EXPECT_TRUE(drain(rx_).empty());

  set_watching(true);
  sync_watchers(*store_, folders_);
  // The sync with watching off emptied roots_, so both folders count as new again though their
  // paths are the same.
  EXPECT_EQ(drain(rx_), (std::vector<WatchMessage>{changed("A"), changed("B")}));
}

TEST_F(FolderWatcherTest, ManyCopiedFilesGiveEventsForTheirFolder) {
  fs::path staging = dir_.path() / "staging";
  fs::create_directories(staging);
  // Staged outside both library folders, so the later copy into A comes as one burst.
  for (int i = 0; i < 500; ++i) touch(staging / ("IMG_" + std::to_string(i) + ".jpg"));
  fs::path a = add_folder("A", dir_.path() / "a");
  fs::path b = add_folder("B", dir_.path() / "b");
  // Made before the sync, so that its removal, not its creation, is what gets reported for B.
  touch(b / "marker.jpg");
  sync_watchers(*store_, folders_);
  drain(rx_);

  fs::copy(staging, a / "trip", fs::copy_options::recursive);
  // Removals come last among the events of one read, so the marker's id follows every event of
  // the copy.
  fs::remove(b / "marker.jpg");
  auto got = receive_through(rx_, changed("B"));
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back(), changed("B"));
  got.pop_back();
  EXPECT_FALSE(got.empty());
  // The number of messages depends on how the events fall into reads, so only their content is
  // checked; a Rescan among them would fail too.
  for (const auto& m : got) EXPECT_EQ(m, changed("A"));
}

TEST_F(FolderWatcherTest, DataRootInsideAWatchedFolderCausesNoLoop) {
  data_ = dir_.path() / "a" / "data";
  // Must come before the sync, which reads the index folder through the fixture's callback and
  // hands it to the new watcher as excluded.
  index_dir_ = data_ / "index";
  fs::create_directories(index_dir_ / "thumbs");
  fs::create_directories(data_ / "models");
  fs::path a = add_folder("A", dir_.path() / "a");
  fs::path b = add_folder("B", dir_.path() / "b");
  touch(b / "marker.jpg");
  sync_watchers(*store_, folders_);
  drain(rx_);
  // Subfolders are watched by the watcher's own thread after sync_watchers() returns. Without this
  // wait, something made in the models folder too early could go unreported.
  ASSERT_TRUE(test::poll_until([&] { return watched(data_ / "models"); }));
  for (const auto& d : folders_.watched_dirs()) {
    EXPECT_FALSE(path_starts_with(d, index_dir_)) << d;
  }

  // What indexing writes, and a model file: none of it is a change of the library folder.
  touch(index_dir_ / "lumetra.db");
  touch(index_dir_ / "thumbs" / "1.jpg");
  fs::create_directories(index_dir_ / "previews");
  // Unlike the index folder, the models folder is watched, so this event does reach
  // handle_event(), which drops it by the file's type.
  touch(data_ / "models" / "model.onnx");
  fs::remove(b / "marker.jpg");
  // B must be the only message: one for A, caused by the writes above and queued before the
  // marker's, would show up in the list.
  EXPECT_EQ(receive_through(rx_, changed("B")), (std::vector<WatchMessage>{changed("B")}));

  // A new folder under the models folder is a change of the enclosing library folder.
  fs::create_directories(data_ / "models" / "faces");
  EXPECT_EQ(receive_through(rx_, changed("A")), (std::vector<WatchMessage>{changed("A")}));
}

TEST(WatchChannelTest, ClosesWhenTheLastSenderIsGone) {
  auto [tx, rx] = make_channel<WatchMessage>();
  {
    WatchSender copy = tx;
    EXPECT_TRUE(copy.send(Rescan{}));
    // Takes over the original sender, so both senders end with this block and the channel closes.
    auto dropped = std::move(tx);
  }
  // The message queued before the closing is still delivered; kClosed comes only once the queue is
  // empty.
  auto first = rx.receive_until(std::chrono::steady_clock::now() + kPatience);
  ASSERT_EQ(first.status, WatchReceiver::Status::kItem);
  EXPECT_EQ(*first.item, WatchMessage(Rescan{}));
  EXPECT_EQ(rx.receive_until(std::chrono::steady_clock::now() + kPatience).status,
            WatchReceiver::Status::kClosed);
}

}  // namespace
}  // namespace lumetra::watcher
