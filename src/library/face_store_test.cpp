// The face store on a real library: which old face a photo's new face takes over from, a file's
// faces replaced with the carry-over of earlier decisions by place (a photo) or by time and place
// (a video's tracks), and the replacement of every old face and track.
#include "library/face_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "library/db_faces.h"
#include "library/search_index.h"
#include "tests/support/library_rows.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index {
namespace {

using people::match_old_faces;
using Stored = std::optional<std::vector<std::vector<int64_t>>>;

TEST(MatchOldFacesTest, TheMostOverlappingFreeFaceAndOfEqualsTheLast) {
  // A case expects one entry in `matches` for each old box, in the same order; each entry is an
  // index into `new_boxes` or nullopt.
  struct Case {
    const char* what;
    std::vector<FaceBox> old_boxes;
    std::vector<FaceBox> new_boxes;
    std::vector<std::optional<size_t>> matches;
  };
  // The old box covers the whole picture, so its overlap with a new box is simply the new box's
  // area: a width of 0.8 gives 0.8, a width of 0.5 gives exactly kSamePlaceOverlap and still
  // matches, and a width of 0.4 gives 0.4 and does not.
  const FaceBox whole{0, 0, 1, 1};
  const Case cases[] = {
      {"equal overlap: the later", {whole}, {whole, whole}, {1}},
      {"the larger overlap", {whole}, {{0, 0, 0.8f, 1}, {0, 0, 0.6f, 1}}, {0}},
      {"exactly half", {whole}, {{0, 0, 0.5f, 1}}, {0}},
      {"under half", {whole}, {{0, 0, 0.4f, 1}}, {std::nullopt}},
      {"taken by an earlier old face", {whole, whole}, {whole}, {0, std::nullopt}},
      {"no new faces", {whole}, {}, {std::nullopt}},
  };
  for (const Case& c : cases) {
    std::vector<indexer::FaceRow> old;
    for (size_t i = 0; i < c.old_boxes.size(); ++i) {
      const FaceBox& b = c.old_boxes[i];
      old.push_back({static_cast<int64_t>(i + 1), b.x, b.y, b.w, b.h, std::nullopt, std::nullopt});
    }
    // A failed expectation does not stop the loop, so one run reports every broken case by its
    // `what` text.
    EXPECT_EQ(match_old_faces(old, c.new_boxes), c.matches) << c.what;
  }
}

// One file (id 1) and people 3, 4 and 5: a photo, or a video (faces_ver 2113) with an old track
// (id 1).
enum class FileKind { kPhoto, kVideo };

// A real SearchIndex in its own temporary folder, filled by plain SQL so that ids and old
// decisions are known exactly. All access goes through on_library, since the functions under test
// need the library connection held by their caller.
class FaceLibrary {
 public:
  // `video_` is set before the body runs, which picks the file row by it; add_old reads it later
  // to decide on a track. The check is an EXPECT because gtest's ASSERT macros return from the
  // function and cannot be used in a constructor.
  explicit FaceLibrary(FileKind kind) : video_(kind == FileKind::kVideo) {
    auto opened = SearchIndex::open(tmp_.path(), settings::Settings{});
    EXPECT_TRUE(opened);
    index = std::move(*opened);
    run(video_ ? "INSERT INTO files (id, folder_id, path, name, kind, size, modified, indexed_at, "
                 "faces_ver) VALUES (1, 'f', '/v/1.mp4', '1.mp4', 'video', 1, 1, 1, 2113);"
                 "INSERT INTO face_tracks (id, file_id, start_ms, end_ms) VALUES (1, 1, 0, 20000);"
               : "INSERT INTO files (id, folder_id, path, name, kind, size, modified, indexed_at, "
                 "faces_ver) VALUES (1, 'f', '/p/1.jpg', '1.jpg', 'image', 1, 1, 1, 0);");
    run("INSERT INTO people (id, name, created_at) VALUES (3, 'C', 0), (4, 'D', 0), (5, 'E', 0);");
  }

  // Takes several statements in one string, separated by semicolons. The ASSERT leaves only the
  // lambda, so failing SQL marks the test as failed but the test itself runs on.
  void run(const std::string& sql) {
    index->on_library([&](db::Database& conn) { ASSERT_TRUE(conn.exec(sql.c_str())); });
  }

  // An old face at 0.2, 0.2 with side 0.3 (moved by `dx`), of track 1 in the video.
  void add_old(int64_t id, std::optional<int64_t> time_ms, std::optional<int64_t> person,
               const char* by, float dx = 0) {
    // `grouped` follows the person: 1 when one is given, else 0, even when `by` is null. The
    // default box is the one face_at makes, so old and new faces overlap fully unless `dx` or `x`
    // moves one of them.
    run("INSERT INTO faces (id, file_id, time_ms, track_id, x, y, w, h, score, quality, tier, "
        "embedding, person_id, assigned_by, grouped) VALUES (" +
        std::to_string(id) + ", 1, " + (time_ms ? std::to_string(*time_ms) : "NULL") + ", " +
        (video_ ? "1" : "NULL") + ", " + std::to_string(0.2f + dx) +
        ", 0.2, 0.3, 0.3, 0.9, 0.5, 'compact', x'', " +
        (person ? std::to_string(*person) : "NULL") + ", " +
        (by ? "'" + std::string(by) + "'" : "NULL") + ", " + (person ? "1" : "0") + ")");
  }

  int64_t count(const std::string& sql) { return test::query_count(*index, sql); }

  // The video's faces replaced by `tracks`; the new ids per track.
  Result<Stored> store(int64_t file_id, int64_t faces_ver,
                       std::span<const VideoTrackRecord> tracks) {
    // Splitting the ids per track works because replace_file_faces returns them in the order of
    // the faces that video_file_faces laid out from the same `tracks`. Both calls must therefore
    // get the same span.
    return index->on_library([&](db::Database& conn) -> Result<Stored> {
      const std::optional<std::vector<int64_t>> ids = LM_TRY(
          people::replace_file_faces(conn, people::video_file_faces(file_id, faces_ver, tracks)));
      // No value stands for a vanished file row, which differs from an empty list: that is a scan
      // stored without any track.
      if (!ids) return Stored();
      return Stored(people::ids_by_track(tracks, *ids));
    });
  }

  // person_id, assigned_by and grouped of a face, as one text.
  std::string decision(int64_t face_id) {
    return index->on_library([&](db::Database& conn) {
      auto st = conn.prepare(
          "SELECT IFNULL(person_id, 0), IFNULL(assigned_by, '-'), grouped FROM faces WHERE id = "
          "?1");
      if (!st || !st->bind(1, face_id) || !*st->step()) return std::string("no row");
      return std::to_string(st->column_int64(0)) + " " + std::string(st->column_text(1)) + " " +
             std::to_string(st->column_int64(2));
    });
  }

  // Declared before `index` so that it is destroyed after it: the library closes while its folder
  // still exists.
  test::TempDir tmp_;
  std::unique_ptr<SearchIndex> index;

 private:
  bool video_;
};

// The embedding has length 1 (0.36 + 0.64). Passing another `x` moves the face sideways away from
// the old faces' place.
VideoFaceRecord face_at(uint32_t time_ms, float x = 0.2f) {
  return {time_ms, {0.6f, 0.8f, 0.0f}, x, 0.2f, 0.3f, 0.3f, 0.9f, 0.7f};
}

TEST(ReplaceFileFacesTest, ByPlaceTheFaceInAnOldFacesPlaceTakesItsDecisions) {
  FaceLibrary lib(FileKind::kPhoto);
  lib.add_old(10, std::nullopt, 4, "user");
  lib.add_old(11, std::nullopt, 3, "auto", 0.5f);  // no new face in its place
  // Drawn face 12 lies exactly on old face 10, yet both new faces are stored below. Replacing does
  // not itself drop a found face on a drawn box, so a caller has to filter with blocked_boxes
  // first.
  lib.run(
      "INSERT INTO faces (id, file_id, x, y, w, h, score, quality, tier, embedding, manual) "
      "VALUES (12, 1, 0.2, 0.2, 0.3, 0.3, 1, 1, 'compact', x'', 1);"
      "INSERT INTO face_rejections (face_id, person_id) VALUES (10, 5);"
      "UPDATE people SET cover_face_id = 10 WHERE id = 4");
  // Shifted by 0.01 from old face 10: they share 0.29 × 0.3 = 0.087 of a union of 0.093, about
  // 0.94 and well over kSamePlaceOverlap. The two empty members are the time and the track, which
  // a photo's face lacks.
  const people::NewFace in_place{{0.21f, 0.2f, 0.3f, 0.3f}, 0.9f, 0.7f, {0.6f, 0.8f, 0}, {}, {}};
  const people::NewFace elsewhere{{0, 0.6f, 0.2f, 0.2f}, 0.9f, 0.7f, {0.8f, 0.6f, 0}, {}, {}};
  // The face that matches nothing comes first, so the taker must be id 1 of the result. This shows
  // that ids follow the order of `faces`, not the order of the matches.
  const people::FileFaces photo{1, 13, people::CarryBy::kPlace, {}, {elsewhere, in_place}, {}};
  auto replace = [&](const people::FileFaces& faces) {
    return lib.index->on_library(
        [&](db::Database& conn) { return people::replace_file_faces(conn, faces); });
  };
  Result<std::optional<std::vector<int64_t>>> ids = replace(photo);
  ASSERT_TRUE(ids && *ids);
  ASSERT_EQ((*ids)->size(), 2u);
  const std::string taker = std::to_string((**ids)[1]);
  // A face in a new place starts without a person, even though old face 11 lost its place and its
  // decision with it.
  EXPECT_EQ(lib.decision((**ids)[0]), "0 - 0");
  EXPECT_EQ(lib.decision((**ids)[1]), "4 user 1");
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM face_rejections WHERE face_id = " + taker +
                      " AND person_id = 5"),
            1);
  // For a photo the cover moves with the decisions; for a video it is cleared instead, as the
  // video test below expects.
  EXPECT_EQ(lib.count("SELECT cover_face_id = " + taker + " FROM people WHERE id = 4"), 1);
  // The automatic old faces go, the drawn one stays; the version is recorded.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM faces WHERE id IN (10, 11)"), 0);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM faces WHERE id = 12 AND manual = 1"), 1);
  EXPECT_EQ(lib.count("SELECT faces_ver FROM files WHERE id = 1"), 13);

  // A vanished row changes nothing.
  people::FileFaces gone = photo;
  gone.file_id = 2;
  Result<std::optional<std::vector<int64_t>>> none = replace(gone);
  // The call succeeds and holds no ids: a missing row is an outcome, not a database error.
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  // The two new faces of the first call and the drawn one.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM faces"), 3);
}

TEST(ReplaceFileFacesTest, ByTimeATrackTakesThePersonOfTheOldFacesItMatches) {
  struct Old {
    int64_t id;
    std::optional<int64_t> time_ms;
    std::optional<int64_t> person;
    const char* by;
    float dx = 0;
  };
  struct Case {
    const char* what;
    std::vector<Old> old;
    uint32_t new_ms;
    std::string expected;  // of both new faces
  };
  // The time limit is inclusive: 13500 - 12000 = 1500 ms still matches. A shift of 0.2 leaves a
  // shared strip of 0.1 × 0.3 = 0.03 in a union of 0.15, an overlap of 0.2, which is too little
  // even at the same time. In the last case the missing assigned_by is carried over as it is,
  // while the new faces still count as grouped.
  const Case cases[] = {
      {"user's person 1000 ms away", {{10, 12000, 4, "user"}}, 13000, "4 user 1"},
      {"exactly 1500 ms away", {{10, 12000, 4, "user"}}, 13500, "4 user 1"},
      {"1600 ms away", {{10, 12000, 4, "user"}}, 13600, "0 - 0"},
      {"too little overlap", {{10, 12000, 4, "user", 0.2f}}, 12000, "0 - 0"},
      {"no time", {{10, std::nullopt, 4, "user"}}, 12000, "0 - 0"},
      {"user over an earlier auto",
       {{10, 12000, 3, "auto"}, {11, 12500, 5, "user"}},
       12000,
       "5 user 1"},
      {"the first with a person",
       {{10, 12000, std::nullopt, nullptr}, {11, 12000, 3, "auto"}},
       12000,
       "3 auto 1"},
      {"a person without assigned_by", {{10, 12000, 4, nullptr}}, 12000, "4 - 1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FaceLibrary lib(FileKind::kVideo);
    // Old faces go in by rising id and time, so "first" in the cases means the first listed. The
    // user's choice wins although the automatic one comes earlier.
    for (const Old& o : c.old) lib.add_old(o.id, o.time_ms, o.person, o.by, o.dx);
    // The track's second face is far off in time: one matching face is enough.
    const VideoTrackRecord tracks[] = {{c.new_ms, 40000, {face_at(c.new_ms), face_at(40000)}}};
    Result<Stored> stored = lib.store(1, 2213, tracks);
    ASSERT_TRUE(stored);
    ASSERT_TRUE(*stored);
    ASSERT_EQ((*stored)->size(), 1u);
    ASSERT_EQ((**stored)[0].size(), 2u);
    // The face at 40000 ms gets the same decision as the matching one, because a person is carried
    // to the whole track.
    for (int64_t id : (**stored)[0]) EXPECT_EQ(lib.decision(id), c.expected);
    // The old faces are gone in the cases without a match too; their decisions are then lost.
    EXPECT_EQ(lib.count("SELECT COUNT(*) FROM faces"), 2);
  }
}

TEST(ReplaceFileFacesTest, ByTimeRejectionsOfEveryMatchGoToEveryNewFace) {
  FaceLibrary lib(FileKind::kVideo);
  lib.add_old(10, 12000, std::nullopt, nullptr);
  lib.add_old(11, 12400, std::nullopt, nullptr);
  lib.add_old(12, 30000, std::nullopt, nullptr);  // matches no track
  lib.run(
      "INSERT INTO face_rejections (face_id, person_id) VALUES (10, 3), (11, 3), (11, 4), "
      "(12, 5)");
  // Old faces 10 and 11 are within 1500 ms of the track's faces; face 12 is 17500 ms after the
  // last one, so its rejection of person 5 must not appear.
  const VideoTrackRecord tracks[] = {{12000, 12500, {face_at(12000), face_at(12500)}}};
  Result<Stored> stored = lib.store(1, 2213, tracks);
  ASSERT_TRUE(stored && *stored);
  for (int64_t id : (**stored)[0]) {
    EXPECT_EQ(lib.decision(id), "0 - 0");
    EXPECT_EQ(lib.count("SELECT group_concat(person_id) = '3,4' FROM (SELECT person_id FROM "
                        "face_rejections WHERE face_id = " +
                        std::to_string(id) + " ORDER BY person_id)"),
              1);
  }
  // Two new faces with persons 3 and 4 each. Person 3, rejected by both old faces, is stored once
  // per new face, and the rejections of the deleted faces are gone.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM face_rejections"), 4);
}

TEST(ReplaceFileFacesTest, AVideosNewScanReplacesEveryOldFaceAndTrack) {
  FaceLibrary lib(FileKind::kVideo);
  lib.add_old(10, 1000, 4, "user");
  lib.add_old(11, 2000, std::nullopt, nullptr);
  lib.run("UPDATE people SET cover_face_id = 10 WHERE id = 4");
  // The second track is a single sighting, so it starts and ends at the same time. Its box at 0.6
  // lies clear of the old ones.
  const VideoTrackRecord tracks[] = {{0, 1000, {face_at(0), face_at(1000)}},
                                     {5000, 5000, {face_at(5000, 0.6f)}}};
  Result<Stored> stored = lib.store(1, 2313, tracks);
  ASSERT_TRUE(stored && *stored);
  ASSERT_EQ((*stored)->size(), 2u);
  EXPECT_EQ((**stored)[0].size(), 2u);
  EXPECT_EQ((**stored)[1].size(), 1u);
  EXPECT_EQ(lib.count("SELECT faces_ver FROM files WHERE id = 1"), 2313);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM faces WHERE id IN (10, 11)"), 0);
  // Deleted faces leave their ids here so that purge_gone_face_crops can find their crops later;
  // the replacement does not touch the face store.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM faces_gone WHERE id IN (10, 11)"), 2);
  // Id 1 is not reused by a new track, because the new tracks are inserted while the old one still
  // exists.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM face_tracks WHERE id = 1"), 0);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM face_tracks"), 2);
  // The cover is not moved to the face that took the person over.
  EXPECT_EQ(lib.count("SELECT cover_face_id IS NULL FROM people WHERE id = 4"), 1);
  const int64_t first = (**stored)[0][0];
  // Score and quality are compared with a margin since 0.9f and 0.7f are not exactly 0.9 and 0.7
  // once stored as doubles. The track is looked up by its span, as its id is not known beforehand.
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM faces WHERE id = " + std::to_string(first) +
                      " AND file_id = 1 AND time_ms = 0 AND tier = 'compact' AND manual = 0 AND "
                      "quality > 0.69 AND score > 0.89 AND length(embedding) = 7 AND track_id = "
                      "(SELECT MIN(id) FROM face_tracks WHERE start_ms = 0 AND end_ms = 1000)"),
            1);

  // A scan that found no faces still records its version and clears the old ones.
  Result<Stored> none = lib.store(1, 2113, {});
  ASSERT_TRUE(none && *none);
  EXPECT_TRUE((*none)->empty());
  // The version is recorded as given, even when it is lower than the 2313 stored before.
  EXPECT_EQ(lib.count("SELECT faces_ver FROM files WHERE id = 1"), 2113);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM faces"), 0);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM face_tracks"), 0);
}

TEST(ReplaceFileFacesTest, AVanishedVideoRowChangesNothing) {
  FaceLibrary lib(FileKind::kVideo);
  lib.add_old(10, 1000, 4, "user");
  const VideoTrackRecord tracks[] = {{0, 1000, {face_at(1000)}}};
  // File 2 has no row. The old face, track and version of file 1 must survive, which shows that
  // nothing is inserted or deleted before the row is known to exist.
  Result<Stored> stored = lib.store(2, 2313, tracks);
  ASSERT_TRUE(stored);
  EXPECT_FALSE(*stored);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM faces"), 1);
  EXPECT_EQ(lib.count("SELECT COUNT(*) FROM face_tracks"), 1);
  EXPECT_EQ(lib.count("SELECT faces_ver FROM files WHERE id = 1"), 2113);
}

// Two photos from before pictures were turned upright, both unchecked: a (400 × 300, fingerprint
// f:a) with a named face, a drawn face and a dismissed box, and b with a face of its own; rescued
// names of a's fingerprint (one not yet upright, one already) and of another.
TEST(TurnFileUprightTest, EveryBoxOfTheTurnedPhotoGoesUprightOnce) {
  test::TempDir tmp;
  auto opened = SearchIndex::open(tmp.path(), settings::Settings{});
  ASSERT_TRUE(opened);
  SearchIndex& index = **opened;
  auto run = [&](const std::string& sql) {
    index.on_library([&](db::Database& conn) { ASSERT_TRUE(conn.exec(sql.c_str())) << sql; });
  };
  // Returns the first column of the first row as text, or "no row", so a missing row shows up in
  // the comparison.
  auto text = [&](const std::string& sql) {
    return index.on_library([&](db::Database& conn) {
      auto st = conn.prepare(sql);
      return st && *st->step() ? std::string(st->column_text(0)) : std::string("no row");
    });
  };
  // Two decimals hide the rounding of boxes that have passed through floats.
  auto box = [&](const std::string& table, const std::string& where) {
    return text("SELECT printf('%.2f %.2f %.2f %.2f', x, y, w, h) FROM " + table + " WHERE " +
                where);
  };
  // Failure and refusal are kept apart: an error fails the test here, while false means that no
  // unchecked row had the path.
  auto turn = [&](const std::string& path, const people::UprightTurn& how) {
    Result<bool> turned = index.on_library(
        [&](db::Database& conn) { return people::turn_file_upright(conn, path, how); });
    EXPECT_TRUE(turned);
    return turned && *turned;
  };
  // `upright` is 0 for a row not yet checked, 1 for one turned and awaiting its redo, and 2 for
  // one already upright. Faces 10 and 12 and all the rescued names start with the same box, so any
  // difference afterwards comes from whether they were turned.
  run("INSERT INTO files (id, folder_id, path, name, kind, size, modified, width, height, "
      "indexed_at, hash, faces_ver, upright) VALUES "
      "(1, 'f', '/p/a.jpg', 'a.jpg', 'image', 1, 1, 400, 300, 1, 'f:a', 13, 0),"
      "(2, 'f', '/p/b.jpg', 'b.jpg', 'image', 1, 1, 400, 300, 1, 'f:b', 13, 0);"
      "INSERT INTO people (id, name, created_at) VALUES (3, 'Ann', 0);"
      "INSERT INTO faces (id, file_id, x, y, w, h, score, quality, tier, embedding, person_id, "
      "assigned_by, grouped, manual) VALUES "
      "(10, 1, 0.1, 0.2, 0.3, 0.4, 1, 1, 'compact', x'', 3, 'user', 1, 0),"
      "(11, 1, 0.5, 0.6, 0.2, 0.1, 1, 1, 'compact', x'', NULL, NULL, 0, 1),"
      "(12, 2, 0.1, 0.2, 0.3, 0.4, 1, 1, 'compact', x'', NULL, NULL, 0, 0);"
      "INSERT INTO face_dismissals (file_id, x, y, w, h) VALUES (1, 0.6, 0.1, 0.1, 0.2);"
      "INSERT INTO rescued_faces (name, hidden, hash, x, y, w, h, upright) VALUES "
      "('Ann', 0, 'f:a', 0.1, 0.2, 0.3, 0.4, 0), ('Bo', 0, 'f:a', 0.1, 0.2, 0.3, 0.4, 2),"
      "('Cy', 0, 'f:b', 0.1, 0.2, 0.3, 0.4, 0)");
  // Swaps the axes: 0.1 0.2 0.3 0.4 becomes 0.2 0.1 0.4 0.3. Applied twice it gives back the first
  // box, so a mistaken second turn would be visible. `turns_drawn` keeps its default of true, so
  // drawn face 11 turns as well.
  const people::UprightTurn transpose{[](const FaceBox& b) {
                                        return FaceBox{b.y, b.x, b.h, b.w};
                                      },
                                      true};

  ASSERT_TRUE(turn("/p/a.jpg", transpose));
  const std::string file_a =
      "SELECT width || 'x' || height || ' v' || faces_ver || ' u' || "
      "upright FROM files WHERE id = ";
  // Version 0 sends the photo back to the faces pass, which then matches its finds against the
  // turned boxes.
  EXPECT_EQ(text(file_a + "1"), "300x400 v0 u1");
  EXPECT_EQ(box("faces", "id = 10"), "0.20 0.10 0.40 0.30");
  EXPECT_EQ(text("SELECT person_id || assigned_by FROM faces WHERE id = 10"), "3user");
  EXPECT_EQ(box("faces", "id = 11"), "0.60 0.50 0.10 0.20");
  EXPECT_EQ(box("face_dismissals", "file_id = 1"), "0.10 0.60 0.20 0.10");
  EXPECT_EQ(box("rescued_faces", "name = 'Ann'"), "0.20 0.10 0.40 0.30");
  // A rescued name goes straight to 2, not 1: it has no redo to wait for, and the mark keeps it
  // from being turned again.
  EXPECT_EQ(text("SELECT upright FROM rescued_faces WHERE name = 'Ann'"), "2");
  // Bo has the same fingerprint but was upright already; Cy below is not upright but belongs to
  // the other photo.
  EXPECT_EQ(box("rescued_faces", "name = 'Bo'"), "0.10 0.20 0.30 0.40");
  EXPECT_EQ(box("rescued_faces", "name = 'Cy'"), "0.10 0.20 0.30 0.40");
  EXPECT_EQ(box("faces", "id = 12"), "0.10 0.20 0.30 0.40");
  EXPECT_EQ(text(file_a + "2"), "400x300 v13 u0");

  // Turned already, upright or gone: nothing is turned again.
  EXPECT_FALSE(turn("/p/a.jpg", transpose));
  EXPECT_EQ(box("faces", "id = 10"), "0.20 0.10 0.40 0.30");
  EXPECT_EQ(text(file_a + "1"), "300x400 v0 u1");
  run("UPDATE files SET upright = 2 WHERE id = 2");
  EXPECT_FALSE(turn("/p/b.jpg", transpose));
  EXPECT_EQ(box("faces", "id = 12"), "0.10 0.20 0.30 0.40");
  // A path without a row gives false as well, not an error.
  EXPECT_FALSE(turn("/p/gone.jpg", transpose));

  // A turn that keeps the sides keeps the size.
  run("UPDATE files SET upright = 0 WHERE id = 2");
  // A mirror image: x becomes 1 - 0.1 - 0.3 = 0.6, the distance of the old right edge from the
  // right side. Width and height stay 400 × 300, but the version is still cleared and the row
  // still awaits its redo.
  ASSERT_TRUE(turn("/p/b.jpg", {[](const FaceBox& b) {
                                  return FaceBox{1 - b.x - b.w, b.y, b.w, b.h};
                                },
                                false}));
  EXPECT_EQ(text(file_a + "2"), "400x300 v0 u1");
  EXPECT_EQ(box("faces", "id = 12"), "0.60 0.20 0.30 0.40");
}

}  // namespace
}  // namespace lumetra::index
