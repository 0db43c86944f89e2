/*
 * Runs the status and issue commands against a library whose rows, queue and hold are set up
 * directly by the fixture, so no indexing has to run. Each test puts the state in place, calls a
 * command and then reads its JSON, the queue or the rows. Several answers are compared as dumped
 * text, which also fixes the order of their members. The expected numbers depend on the rows added
 * just before them, so a change to those rows needs new totals.
 */
#include "commands/status_commands.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "commands/folder_fixture.h"

namespace lumetra::commands {
namespace {

using Strings = std::vector<std::string>;

// Adds bulk rows and a checked index_status call to the shared library fixture.
class StatusTest : public FolderLibrary {
 protected:
  // `n` rows of the folder indexed with this variant and detail, the latest at `indexed_at`.
  void add_rows(const std::string& folder, int n, const std::string& model,
                const std::string& detail, int64_t indexed_at = 1000) {
    // The recursive query counts i from 1 to n and inserts one row for each, with the time
    // `indexed_at` - i: 30 rows at 5000 get 4999 down to 4970. Variant, detail and i are part of
    // the path, which keeps calls with different variants apart in one folder. An empty `model` is
    // stored as NULL.
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(n) +
         ") INSERT INTO files (folder_id, path, name, kind, size, modified, indexed_at, model, "
         "detail) SELECT '" +
         folder + "', '/" + folder + "/" + model + detail + "' || i, 'f', 'image', 1, 1, " +
         std::to_string(indexed_at) + " - i, " + (model.empty() ? "NULL" : "'" + model + "'") +
         ", '" + detail + "' FROM n");
  }
  // A failed command is recorded as a test failure and gives null, so the reply is not
  // dereferenced without a value.
  Json status() {
    IpcReply answer = index_status(store(), index());
    EXPECT_TRUE(answer);
    return answer ? *answer : Json();
  }
};

TEST_F(StatusTest, NewLibraryHasNoFolderCountsAndOnlyUnreachableFoldersOffline) {
  add_library_folder("HERE", root() / "here");
  add_library_folder("GONE", root() / "gone", false);
  // Something exists at this path, but it is no directory, so PLAIN must be listed as offline.
  std::ofstream(root() / "plain") << "a file";
  add_library_folder("PLAIN", root() / "plain", false);
  // LINK must stay out of the offline list, because the check looks at the link's target.
  fs::create_directory_symlink(root() / "here", root() / "link");
  add_library_folder("LINK", root() / "link", false);
  // `folders` is empty although the settings name four, since a member needs rows in the library.
  EXPECT_EQ(status().dump(),
            R"({"active":null,"queued":[],"offline":["GONE","PLAIN"],"paused":null,"folders":{}})");
}

TEST_F(StatusTest, CountsPerFolderAndTheQueue) {
  add_library_folder("A", root() / "a");
  add_library_folder("B", root() / "b", false);
  add_rows("A", 30, "precise", "high", 5000);
  add_rows("A", 120, "balanced", "standard", 9000);
  add_rows("A", 4, "", "standard");  // before variants were recorded
  add_rows("A", 2, "huge", "standard");
  const int64_t photo = add_row({.folder = "A", .path = root() / "a" / "p.jpg"});
  const int64_t video = add_row({.folder = "A", .path = root() / "a" / "v.mp4", .kind = "video"});
  add_row({.folder = "A", .path = root() / "a" / "bad.jpg", .failed = true, .indexed_at = 9500});
  // Two faces on one photo count as two; the face in the video goes to `videoFaces` alone.
  add_face(photo);
  add_face(photo);
  add_face(video);
  add_skipped("A", root() / "a" / "n.txt", "unsupported");
  // Skipped entries are enough to give B a member in `folders`, even without one file row.
  for (const char* name : {"1", "2", "3"}) add_skipped("B", root() / "b" / name, "locked");
  // A2 is in no settings here; the queue is reported as it stands, unfiltered.
  set_queue({"B", "A2"}, "A");
  index().jobs().set_user_hold(true);

  const Json answer = status();
  EXPECT_EQ(answer["active"], "A");
  EXPECT_EQ(answer["queued"], Json(Strings{"B", "A2"}));
  EXPECT_EQ(answer["offline"], Json(Strings{"B"}));
  EXPECT_EQ(answer["paused"], "user");
  ASSERT_EQ(answer["folders"].size(), 2u);
  // 158 is 30 + 120 + 4 + 2 rows plus the photo and the video; the failed file is counted apart.
  // The listed models add up to 152, so six indexed files appear under no variant. The time 9500
  // comes from the failed file, which shows that failed attempts count for `lastIndexedAt`.
  EXPECT_EQ(answer["folders"]["A"].dump(),
            R"({"indexed":158,"failed":1,"skipped":1,"lastIndexedAt":9500,"models":[)"
            R"({"variant":"balanced","detail":"standard","files":122},)"
            R"({"variant":"precise","detail":"high","files":30}],"faces":2,"videoFaces":1})");
  EXPECT_EQ(answer["folders"]["B"].dump(),
            R"({"indexed":0,"failed":0,"skipped":3,"lastIndexedAt":null,"models":[],)"
            R"("faces":0,"videoFaces":0})");
}

TEST_F(StatusTest, QueueingAndDequeueing) {
  add_library_folder("A", root() / "a");
  add_library_folder("B", root() / "b");
  add_library_folder("C", root() / "c");
  const struct {
    Json args;
    Strings queued;
  } kCases[] = {
      {Json::object(), {"A", "B", "C"}}, {{{"ids", nullptr}}, {"A", "B", "C"}},
      {{{"ids", Json::array()}}, {}},    {{{"ids", {"C", "ghost", "A", "A"}}}, {"A", "C"}},
      {{{"ids", {"ghost"}}}, {}},
  };
  for (const auto& c : kCases) {
    // Emptied before each case, or the folders queued by the case before would still be there.
    set_queue({});
    ASSERT_TRUE(index_folders(app_, c.args)) << c.args.dump();
    EXPECT_EQ(queued(), c.queued) << c.args.dump();
  }
  // A single text is refused where a list is expected.
  EXPECT_FALSE(index_folders(app_, {{"ids", "A"}}));

  // The running folder is left alone; queued entries go.
  set_queue({"B", "A", "B"}, "A");
  ASSERT_TRUE(dequeue_folder(index(), {{"id", "A"}}));
  ASSERT_TRUE(dequeue_folder(index(), {{"id", "ghost"}}));
  // Removing A leaves both entries of B: dequeuing does not tidy up other repeats.
  EXPECT_EQ(queued(), (Strings{"B", "B"}));
  EXPECT_EQ(index().jobs().current_job_folder(), "A");

  // Cancelling stops the running folder; only with `all` is the queue emptied.
  set_queue({"A", "B", "C"}, "A");
  ASSERT_TRUE(cancel_indexing(index(), Json::object()));
  EXPECT_TRUE(index().jobs().cancelled());
  EXPECT_EQ(queued(), (Strings{"A", "B", "C"}));
  ASSERT_TRUE(cancel_indexing(index(), {{"all", true}}));
  EXPECT_TRUE(queued().empty());
  // Cancelling raises the flag but does not itself clear the running folder.
  EXPECT_EQ(index().jobs().current_job_folder(), "A");

  // A damaged library queues nothing and still answers null.
  set_queue({});
  index().mark_damaged();
  IpcReply damaged = index_folders(app_, Json::object());
  ASSERT_TRUE(damaged);
  EXPECT_TRUE(damaged->is_null());
  EXPECT_TRUE(queued().empty());
}

// Holds six problems and one good file, with times and names chosen to tell the sort and match
// rules apart.
class IssuesTest : public FolderLibrary {
 protected:
  // The order of the calls matters: Word.png is the third file row, and a test expects its
  // `fileId` to be 3. The two files at time 300 force the tie to be settled by path. Folder C has
  // only an "unsupported" entry and D only entries with other reasons, which the retry test relies
  // on.
  void SetUp() override {
    add_row({.folder = "A",
             .path = "/lib/500.jpg",
             .failed = true,
             .reason = "locked",
             .indexed_at = 300});
    add_row({.folder = "A",
             .path = "/lib/50% off.jpg",
             .failed = true,
             .reason = "model",
             .indexed_at = 300});
    add_row({.folder = "B", .path = "/lib/Word.png", .failed = true, .indexed_at = 200});
    add_row({.folder = "A", .path = "/lib/fine.jpg", .indexed_at = 400});
    add_skipped("C", "/lib/doc.txt", "unsupported", 100);
    add_skipped("D", "/lib/odd.bin", "strange", 50);
    add_skipped("D", "/lib/locked.bin", "locked", 40);
  }

  // The paths listed, and the total.
  std::pair<Strings, uint64_t> list(const Json& args) {
    IpcReply answer = index_issues(index(), args);
    EXPECT_TRUE(answer) << args.dump();
    if (!answer) return {};
    Strings paths;
    for (const Json& issue : (*answer)["issues"]) paths.push_back(issue["path"]);
    return {paths, (*answer)["total"].get<uint64_t>()};
  }
};

TEST_F(IssuesTest, ListsMatchesNewestFirstWithTotal) {
  // Times run 300, 300, 200, 100, 50, 40. In the tie "50% off" precedes "500", because '%' sorts
  // before '0'.
  const Strings all = {"/lib/50% off.jpg", "/lib/500.jpg", "/lib/Word.png",
                       "/lib/doc.txt",     "/lib/odd.bin", "/lib/locked.bin"};
  // "50%" and "_" show that the wildcards of LIKE are taken literally: unescaped, "_" would match
  // all six. With a limit of 2 or 0 the total stays 6, as it counts matches and not listed rows.
  const struct {
    Json args;
    Strings paths;
    uint64_t total;
  } kCases[] = {
      {Json::object(), all, 6},
      {{{"query", nullptr}, {"limit", nullptr}}, all, 6},
      {{{"query", ""}}, all, 6},
      {{{"query", "50%"}}, {"/lib/50% off.jpg"}, 1},
      {{{"query", "50"}}, {"/lib/50% off.jpg", "/lib/500.jpg"}, 2},
      {{{"query", " \t word\u00a0 "}}, {"/lib/Word.png"}, 1},
      {{{"query", "_"}}, {}, 0},
      {{{"query", "LIB"}, {"limit", 2}}, {"/lib/50% off.jpg", "/lib/500.jpg"}, 6},
      {{{"limit", -1}}, all, 6},
      {{{"limit", 0}}, {}, 6},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(list(c.args), std::make_pair(c.paths, c.total)) << c.args.dump();
  }

  // The letter "o" is in five of the six paths; 500.jpg has only digits and drops out, which puts
  // Word.png at position 1.
  IpcReply answer = index_issues(index(), {{"query", "o"}, {"limit", 10}});
  ASSERT_TRUE(answer);
  const Json& issues = (*answer)["issues"];
  ASSERT_EQ(issues.size(), 5u);
  EXPECT_EQ(issues[1].dump(),
            R"({"fileId":3,"folderId":"B","path":"/lib/Word.png","name":"Word.png",)"
            R"("problem":"unreadable","attemptedAt":200})");
  EXPECT_EQ(issues[2].dump(),
            R"({"fileId":null,"folderId":"C","path":"/lib/doc.txt","name":"doc.txt",)"
            R"("problem":"unsupported","attemptedAt":100})");
  EXPECT_EQ(issues[3]["problem"], "unreadable");  // a reason no FailReason names
  // A fraction is refused, not rounded.
  EXPECT_FALSE(index_issues(index(), {{"limit", 1.5}}));
}

// Rows start with `modified` 0 and a mark sets it to -1, so the two values tell which files were
// touched.
TEST_F(IssuesTest, RetryMarksFailedFilesAndQueuesTheirFoldersOnce) {
  const auto modified = [&](const std::string& path) {
    return count("SELECT modified FROM files WHERE path = '" + path + "'");
  };
  // An "unsupported" entry queues nothing, even when its path is named.
  ASSERT_TRUE(retry_issues(app_, {{"paths", {"/lib/doc.txt"}}}));
  EXPECT_TRUE(queued().empty());

  // Both failed files lie in A, which is queued once. The good file is named too but keeps its
  // time, and Word.png keeps its own because it is not named.
  ASSERT_TRUE(retry_issues(
      app_, {{"paths", {"/lib/500.jpg", "/lib/fine.jpg", "/lib/50% off.jpg", "/lib/doc.txt"}}}));
  EXPECT_EQ(queued(), (Strings{"A"}));
  EXPECT_EQ(modified("/lib/500.jpg"), -1);
  EXPECT_EQ(modified("/lib/50% off.jpg"), -1);
  EXPECT_EQ(modified("/lib/fine.jpg"), 0);
  EXPECT_EQ(modified("/lib/Word.png"), 0);

  set_queue({});
  ASSERT_TRUE(retry_issues(app_, Json::object()));
  Strings all = queued();
  // Sorted because this test does not fix the order in which the folders are queued.
  std::sort(all.begin(), all.end());
  // C is absent, as its one entry is "unsupported"; D comes in through its skipped entries alone.
  EXPECT_EQ(all, (Strings{"A", "B", "D"}));
  EXPECT_EQ(modified("/lib/Word.png"), -1);
  EXPECT_EQ(modified("/lib/fine.jpg"), 0);
}

// Uses the base fixture directly, so the problem rows of IssuesTest are not there.
TEST_F(FolderLibrary, RetryInALibraryWithoutProblemsQueuesNothing) {
  add_row({.folder = "A", .path = "/lib/fine.jpg"});
  add_skipped("A", "/lib/doc.txt", "unsupported");
  // Trying again reads the same name: only renaming the file helps.
  add_skipped("A", "/lib/caf\uFFFD.jpg", "unreadableName");
  IpcReply answer = retry_issues(app_, Json::object());
  ASSERT_TRUE(answer);
  EXPECT_TRUE(answer->is_null());
  EXPECT_TRUE(queued().empty());
  // Naming the path outright makes no difference to an unreadable name.
  ASSERT_TRUE(retry_issues(app_, {{"paths", {"/lib/caf\uFFFD.jpg"}}}));
  EXPECT_TRUE(queued().empty());
  EXPECT_EQ(*is_store_install(), Json(false));
  EXPECT_EQ(*list_drives({}), Json::array());
}

}  // namespace
}  // namespace lumetra::commands
