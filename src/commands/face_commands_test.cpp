#include "commands/face_commands.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <openssl/evp.h>

#include "commands/app_fixture.h"
#include "commands/people_commands.h"
#include "imaging/decode.h"
#include "imaging/orientation.h"
#include "indexing/face_analysis.h"
#include "indexing/folder_pipeline.h"
#include "indexing/worker.h"
#include "library/thumbnails.h"
#include "model/model_files.h"
#include "settings/data_layout.h"
#include "tests/support/bmp_file.h"
#include "tests/support/face_models.h"
#include "tests/support/library_rows.h"
#include "tests/support/oriented_pictures.h"
#include "tests/support/poll.h"
#include "tests/support/recording_shell.h"
#include "tests/support/temp_dir.h"

namespace lumetra::commands {
namespace {

namespace fs = std::filesystem;

// Standard Base64 decoded, through OpenSSL's decoder; none when it is not Base64.
std::optional<std::vector<uint8_t>> base64_decode(const std::string& text) {
  std::vector<uint8_t> bytes(text.size() / 4 * 3 + 3);
  const int n = EVP_DecodeBlock(bytes.data(), reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  if (n < 0) return std::nullopt;
  const size_t padding = text.size() - text.find_last_not_of('=') - 1;
  bytes.resize(static_cast<size_t>(n) - padding);
  return bytes;
}

// A 24-bit bottom-up BMP of an RGB picture: lossless, so the stand-in detector sees exactly the
// red that was painted.
void write_bmp(const fs::path& path, const imaging::Image& picture) {
  const uint32_t row = (picture.width * 3 + 3) & ~3u;
  std::string b(54 + size_t{row} * picture.height, '\0');
  b[0] = 'B', b[1] = 'M';
  test::put_le32(b, 2, static_cast<uint32_t>(b.size()));
  test::put_le32(b, 10, 54);
  test::put_le32(b, 14, 40);
  test::put_le32(b, 18, picture.width);
  test::put_le32(b, 22, picture.height);
  test::put_le16(b, 26, 1);
  test::put_le16(b, 28, 24);
  test::put_le32(b, 34, row * picture.height);
  for (uint32_t y = 0; y < picture.height; ++y) {
    const size_t out = 54 + size_t{picture.height - 1 - y} * row;
    for (uint32_t x = 0; x < picture.width; ++x) {
      const uint8_t* p = picture.pixels.data() + (size_t{y} * picture.width + x) * 3;
      b[out + 3 * x] = static_cast<char>(p[2]);
      b[out + 3 * x + 1] = static_cast<char>(p[1]);
      b[out + 3 * x + 2] = static_cast<char>(p[0]);
    }
  }
  std::ofstream(path, std::ios::binary) << b;
}

// A green picture with the 32-pixel cells (column, row, red) painted red: the stand-in detector
// finds a 48-pixel face centred on each.
imaging::Image picture_with_faces(uint32_t width, uint32_t height,
                                  std::initializer_list<std::array<uint32_t, 3>> cells) {
  imaging::Image picture{width, height, imaging::PixelFormat::kRgb, {}};
  for (size_t i = 0; i < size_t{width} * height; ++i)
    picture.pixels.insert(picture.pixels.end(), {0, 160, 0});
  for (const auto& [column, row, red] : cells) {
    for (uint32_t y = row * 32; y < row * 32 + 32; ++y) {
      for (uint32_t x = column * 32; x < column * 32 + 32; ++x) {
        uint8_t* p = picture.pixels.data() + (size_t{y} * width + x) * 3;
        p[0] = static_cast<uint8_t>(red);
        p[1] = 0;
      }
    }
  }
  return picture;
}

// A library with two folders in the settings, "photos" and "other", and rows of a third, "gone",
// that the settings no longer hold. Files: 1 a photo and 2 a video of "photos", 3 a photo of
// "other", 4 a photo of "gone"; each has one face (10 to 13) with a crop file and a dismissed
// box, the video a track; faces 10 and 12 are on the named person 1; one rescued face. People
// on, the stand-in face models installed, the worker never starts.
class FaceCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(photos());
    fs::create_directories(tmp_.path() / "other");
    fs::create_directories(tmp_.path() / "config");
    settings::Settings s;
    s.watch_folders = false;
    s.people_enabled = true;
    for (const char* id : {"photos", "other"}) {
      settings::LibraryFolder folder;
      folder.id = id;
      folder.path = tmp_.path() / id;
      s.folders.push_back(folder);
    }
    app_.settings = std::make_shared<settings::SettingsStore>(settings_file(), data(), s,
                                                              settings::SettingsRecovery::kNone);
    app_.index = index::SearchIndex::open(data(), s).value();
    app_.faces = std::make_shared<faces::FaceRuntime>();
    app_.shell = shell_;
    test::add_idle_state(app_);
    test::install_stand_in_face_models(data());

    Result<void> filled = app_.index->on_library([](index::db::Database& conn) {
      return conn.exec(R"sql(
        INSERT INTO files (id, folder_id, path, name, kind, size, modified, indexed_at, faces_ver)
          VALUES (1, 'photos', '/p/a.jpg', 'a.jpg', 'image', 1, 1, 1, 13),
                 (2, 'photos', '/p/v.mp4', 'v.mp4', 'video', 1, 1, 1, 2313),
                 (3, 'other', '/o/b.jpg', 'b.jpg', 'image', 1, 1, 1, 13),
                 (4, 'gone', '/g/c.jpg', 'c.jpg', 'image', 1, 1, 1, 13);
        INSERT INTO people (id, name, hidden, created_at) VALUES (1, 'Ann', 0, 0);
        INSERT INTO faces (id, file_id, x, y, w, h, score, quality, tier, embedding, person_id)
          VALUES (10, 1, 0.1, 0.1, 0.2, 0.2, 1, 1, 'compact', x'0000803f', 1),
                 (11, 2, 0.1, 0.1, 0.2, 0.2, 1, 1, 'compact', x'0000803f', NULL),
                 (12, 3, 0.1, 0.1, 0.2, 0.2, 1, 1, 'compact', x'0000803f', 1),
                 (13, 4, 0.1, 0.1, 0.2, 0.2, 1, 1, 'compact', x'0000803f', NULL);
        INSERT INTO face_tracks (file_id, start_ms, end_ms) VALUES (2, 0, 1000);
        INSERT INTO face_dismissals (file_id, x, y, w, h)
          VALUES (1, 0.5, 0.5, 0.1, 0.1), (2, 0.5, 0.5, 0.1, 0.1), (3, 0.5, 0.5, 0.1, 0.1),
                 (4, 0.5, 0.5, 0.1, 0.1);
        INSERT INTO rescued_faces (name, hidden, hash, x, y, w, h)
          VALUES ('Ann', 0, 'abc', 0.1, 0.1, 0.2, 0.2);
      )sql");
    });
    ASSERT_TRUE(filled) << filled.error().source().value_or("");
    ASSERT_TRUE(app_.index->set_active_face_tier(true));
    fs::create_directories(index::face_crops_dir(*app_.index));
    for (int64_t id : {10, 11, 12, 13}) std::ofstream(index::face_crop_path(*app_.index, id)) << id;
  }

  // The idle unloader keeps the runtime for three minutes; the models' threads go now.
  void TearDown() override { app_.faces->unload(); }

  fs::path data() const { return tmp_.path() / "data"; }
  fs::path photos() const { return tmp_.path() / "photos"; }
  fs::path settings_file() const { return tmp_.path() / "config" / "settings.json"; }
  int64_t count(const std::string& sql) { return test::query_count(*app_.index, sql); }
  size_t stored_vectors() {
    return app_.index->read_face_vectors(
        [](const index::EmbeddingStore& store) { return store.rows() - store.removed(); });
  }
  std::deque<std::string> queued() { return app_.index->jobs().job_snapshot().queue; }
  void set_people(bool on) {
    ASSERT_TRUE(app_.settings->update([&](settings::Settings& s) { s.people_enabled = on; }));
  }

  static std::string message(const IpcReply& reply) {
    if (reply) return "(succeeded)";
    if (const AppError* error = reply.error().app_error()) return error->message();
    return reply.error().refusal()->text;
  }

  test::TempDir tmp_;
  std::shared_ptr<test::RecordingShell> shell_ = std::make_shared<test::RecordingShell>();
  App app_;
};

// --- Faces in a picture.

TEST_F(FaceCommandsTest, ImageFacesListsClampedBoxesBestFirstWithCropsThatDecode) {
  // The full-red face scores 1, the fainter one at the left edge less; its box starts 8 pixels
  // outside the picture.
  const fs::path path = tmp_.path() / "outside.bmp";
  write_bmp(path, picture_with_faces(640, 480, {{9, 5, 255}, {0, 7, 230}}));
  IpcReply reply = image_faces(app_, {{"path", path.string()}});
  ASSERT_TRUE(reply) << message(reply);
  ASSERT_EQ(reply->size(), 2u);
  const float expected[2][4] = {{280 / 640.0f, 152 / 480.0f, 48 / 640.0f, 48 / 480.0f},
                                {0.0f, 216 / 480.0f, 40 / 640.0f, 48 / 480.0f}};
  for (size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    const Json& face = (*reply)[i];
    EXPECT_EQ(face.size(), 5u);
    EXPECT_NEAR(face["x"].get<float>(), expected[i][0], 1e-6);
    EXPECT_NEAR(face["y"].get<float>(), expected[i][1], 1e-6);
    EXPECT_NEAR(face["w"].get<float>(), expected[i][2], 1e-6);
    EXPECT_NEAR(face["h"].get<float>(), expected[i][3], 1e-6);
    const std::string crop = face["crop"].get<std::string>();
    const std::string prefix = "data:image/jpeg;base64,";
    ASSERT_EQ(crop.rfind(prefix, 0), 0u);
    const std::optional<std::vector<uint8_t>> jpeg = base64_decode(crop.substr(prefix.size()));
    ASSERT_TRUE(jpeg);
    Result<imaging::Decoded> decoded = imaging::decode_bytes(*jpeg);
    ASSERT_TRUE(decoded);
    EXPECT_GT(decoded->image.width, 0u);
    EXPECT_LE(decoded->image.width, 96u);
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces"), 4);  // nothing stored

  const fs::path plain = tmp_.path() / "plain.bmp";
  write_bmp(plain, picture_with_faces(320, 240, {}));
  EXPECT_EQ(image_faces(app_, {{"path", plain.string()}})->dump(), "[]");
}

TEST_F(FaceCommandsTest, ImageFacesOfATurnedPictureAreInTheFrameItIsSeenIn) {
  const imaging::Image upright = picture_with_faces(96, 160, {{1, 3, 255}});
  const auto faces_of = [&](const std::string& name, const imaging::Image& picture,
                            uint16_t orientation) {
    const fs::path path = tmp_.path() / name;
    std::ofstream(path, std::ios::binary) << test::with_png_orientation(
        test::rgb_png(picture.width, picture.height, picture.pixels), orientation);
    IpcReply reply = image_faces(app_, {{"path", path.string()}});
    EXPECT_TRUE(reply) << message(reply);
    Json boxes = Json::array();
    for (Json face : reply.value_or(Json::array())) {
      face.erase("crop");
      boxes.push_back(face);
    }
    return boxes;
  };
  imaging::Image stored = upright;
  imaging::turn_upright(stored, imaging::Orientation::kRotated270);  // as a phone stores it
  const Json expected = faces_of("upright.png", upright, 1);
  ASSERT_EQ(expected.size(), 1u);
  EXPECT_EQ(faces_of("turned.png", stored, 6), expected);
}

TEST_F(FaceCommandsTest, ImageFacesRefusesPeopleOffFirstAndUnreadablePictures) {
  const Json missing = {{"path", (tmp_.path() / "none.jpg").string()}};
  EXPECT_EQ(message(image_faces(app_, missing)), "This picture can't be read. Try a JPG or PNG.");
  std::ofstream(tmp_.path() / "broken.jpg") << "not a picture";
  EXPECT_EQ(message(image_faces(app_, {{"path", (tmp_.path() / "broken.jpg").string()}})),
            "This picture can't be read. Try a JPG or PNG.");
  set_people(false);
  EXPECT_EQ(message(image_faces(app_, missing)), "Turn on People in Settings first.");
}

// --- Drawing a face.

class AddFaceTest : public FaceCommandsTest {
 protected:
  void SetUp() override {
    FaceCommandsTest::SetUp();
    // A 640 × 480 photo of "photos" with a face at (280, 152) and a dismissed box there.
    write_bmp(photos() / "drawn.bmp", picture_with_faces(640, 480, {{9, 5, 255}}));
    file_ = test::add_file_row(*app_.index, "photos", photos() / "drawn.bmp", "image");
    ASSERT_GT(file_, 0);
    ASSERT_TRUE(app_.index->on_library([&](index::db::Database& conn) {
      return conn.exec(("INSERT INTO face_dismissals (file_id, x, y, w, h) VALUES (" +
                        std::to_string(file_) + ", 0.43, 0.31, 0.08, 0.11)")
                           .c_str());
    }));
  }

  IpcReply add(const std::string& rect, int64_t file = 0) {
    return add_face(app_, Json::parse(R"({"fileId":)" + std::to_string(file ? file : file_) +
                                      R"(,"rect":)" + rect + "}"));
  }
  int64_t faces_of_file() {
    return count("SELECT COUNT(*) FROM faces WHERE file_id = " + std::to_string(file_));
  }

  int64_t file_ = 0;
};

TEST_F(AddFaceTest, StoresTheDrawnFaceWithItsCropAndVectorAndForgetsTheDismissalThere) {
  // No indexing pass has made the crops folder yet: the first drawn face makes it.
  fs::remove_all(index::face_crops_dir(*app_.index));
  // Drawn around the face and past the bottom edge (y + h is 1.2), so clamped there.
  IpcReply reply = add("[0.42, 0.3, 0.1, 0.9]");
  ASSERT_TRUE(reply) << message(reply);
  const int64_t id = (*reply)["faceId"].get<int64_t>();
  EXPECT_EQ((*reply)["fileId"], file_);
  EXPECT_NEAR((*reply)["x"].get<float>(), 0.42f, 1e-6);
  EXPECT_NEAR((*reply)["y"].get<float>(), 0.3f, 1e-6);
  EXPECT_NEAR((*reply)["w"].get<float>(), 0.1f, 1e-6);
  EXPECT_NEAR((*reply)["h"].get<float>(), 0.7f, 1e-6);
  EXPECT_EQ((*reply)["personId"], nullptr);
  EXPECT_EQ((*reply)["crop"], index::face_crop_path(*app_.index, id).string());
  EXPECT_TRUE(fs::is_regular_file(index::face_crop_path(*app_.index, id)));
  // The crops show the user's faces: their folder is the user's alone, as the indexing makes it.
  EXPECT_EQ(fs::status(index::face_crops_dir(*app_.index)).permissions() & fs::perms::all,
            fs::perms::owner_all);
  EXPECT_EQ(count("SELECT manual FROM faces WHERE id = " + std::to_string(id)), 1);
  // The detector found the painted face near the rectangle (off its own grid, so not at 1).
  EXPECT_EQ(count("SELECT score > 0.3 AND quality > 0 FROM faces WHERE id = " + std::to_string(id)),
            1);
  EXPECT_EQ(stored_vectors(), 5u);
  // The dismissed box overlapped the drawn one by less than half: it stays. One drawn at its
  // place goes, in the same transaction as the insert.
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_dismissals WHERE file_id = " + std::to_string(file_)),
            1);
  ASSERT_TRUE(add("[0.43, 0.31, 0.08, 0.11]"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_dismissals WHERE file_id = " + std::to_string(file_)),
            0);
}

// The pages draw on the picture as it is seen; the face is cut from there, not from the
// pixels as a phone stored them.
TEST_F(AddFaceTest, AFaceDrawnOnATurnedPhotoIsCutWhereItWasDrawn) {
  const imaging::Image stored = test::quadrants_picture(640, 480);
  const fs::path path = photos() / "portrait.png";
  std::ofstream(path, std::ios::binary)
      << test::with_png_orientation(test::rgb_png(stored.width, stored.height, stored.pixels), 6);
  const int64_t file = test::add_file_row(*app_.index, "photos", path, "image");
  // Seen upright (480 × 640), the top-left quadrant is the stored bottom-left one: blue.
  IpcReply reply = add("[0.1, 0.1, 0.3, 0.3]", file);
  ASSERT_TRUE(reply) << message(reply);
  Result<imaging::Decoded> crop =
      imaging::decode_file(index::face_crop_path(*app_.index, (*reply)["faceId"].get<int64_t>()));
  ASSERT_TRUE(crop);
  const imaging::Image& c = crop->image;
  const uint8_t* middle = &c.pixels[c.height / 2 * c.row_bytes() + c.width / 2 * 3];
  EXPECT_LT(middle[0], 60);
  EXPECT_LT(middle[1], 60);
  EXPECT_GT(middle[2], 200);
}

TEST_F(AddFaceTest, AnOverlappingStoredFaceIsAnsweredAndNothingStored) {
  IpcReply first = add("[0.4, 0.3, 0.1, 0.12]");
  ASSERT_TRUE(first) << message(first);
  IpcReply again = add("[0.41, 0.3, 0.1, 0.12]");
  ASSERT_TRUE(again) << message(again);
  EXPECT_EQ((*again)["faceId"], (*first)["faceId"]);
  EXPECT_EQ(faces_of_file(), 1);
}

TEST_F(AddFaceTest, RefusesBadRectanglesOtherFilesAndPeopleOff) {
  struct Case {
    std::string rect;
    int64_t file;
    const char* message;
  };
  const std::string refused = "invalid args `rect` for command `add_face`: ";
  const Case cases[] = {
      {"[0.1, 0.1, 0, 0.2]", 0, "This face is no longer in your library."},
      {"[0.1, 0.1, 0.2, -1]", 0, "This face is no longer in your library."},
      {"[0.1, 0.1, 0.2]", 0, "invalid length 3, expected an array of length 4"},
      {R"([0.1, 0.1, 0.2, "0.2"])", 0, R"(invalid type: string "0.2", expected f32)"},
      {"[0.1, 0.1, 0.2, 0.2]", 2, "This picture can't be read. Try a JPG or PNG."},  // a video
      {"[0.1, 0.1, 0.2, 0.2]", 404, "This file is no longer in your library."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rect);
    const std::string text = message(add(c.rect, c.file));
    const bool argument = std::string(c.message).starts_with("invalid");
    EXPECT_EQ(text, argument ? refused + c.message : std::string(c.message));
  }
  set_people(false);
  EXPECT_EQ(message(add("[0.1, 0.1, 0.2, 0.2]")), "Turn on People in Settings first.");
  EXPECT_EQ(faces_of_file(), 0);
}

// --- The People settings.

TEST_F(FaceCommandsTest, PeopleSwitchSavesEvenUnchangedFillsOrEmptiesTheStoreAndQueues) {
  // Unchanged, both files are written all the same.
  const fs::path backup = settings_file().parent_path() / "settings.backup.json";
  fs::remove(settings_file());
  fs::remove(backup);
  IpcReply on = set_people_enabled(app_, {{"enabled", true}});
  ASSERT_TRUE(on) << message(on);
  EXPECT_EQ((*on)["peopleEnabled"], true);
  EXPECT_TRUE(fs::exists(settings_file()));
  EXPECT_TRUE(fs::exists(backup));
  EXPECT_EQ(queued(), (std::deque<std::string>{"photos", "other"}));

  // Off: no row goes, the store empties, the people commands refuse, nothing more is queued.
  app_.index->jobs().edit_jobs_for_test([](index::JobState& jobs) { jobs.queue.clear(); });
  ASSERT_TRUE(set_people_enabled(app_, {{"enabled", false}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces"), 4);
  EXPECT_EQ(stored_vectors(), 0u);
  EXPECT_EQ(message(person_faces(*app_.index, {{"personId", 1}})),
            "Turn on People in Settings first.");
  EXPECT_TRUE(queued().empty());

  // On without the face models: the store fills from the library, nothing is queued.
  fs::remove_all(data_layout::face_models_dir(data()));
  ASSERT_TRUE(set_people_enabled(app_, {{"enabled", true}}));
  EXPECT_EQ(stored_vectors(), 4u);
  EXPECT_TRUE(queued().empty());
}

TEST_F(FaceCommandsTest, VideoSettingsQueueOnlyWhenTheyLookAtVideos) {
  struct Case {
    const char* command;
    Json args;
    std::deque<std::string> queued;
  };
  // peopleVideos starts off.
  const Case cases[] = {
      {"detail with videos off", {{"detail", "detailed"}}, {}},
      {"videos off", {{"enabled", false}}, {"photos", "other"}},
      {"videos on", {{"enabled", true}}, {"photos", "other"}},
      {"detail with videos on", {{"detail", "faster"}}, {"photos", "other"}},
      {"folder: off", {{"id", "other"}, {"choice", "off"}, {"remove", false}}, {}},
      {"folder: default, videos on",
       {{"id", "other"}, {"choice", "default"}, {"remove", false}},
       {"other"}},
      {"folder: a level",
       {{"id", "other"}, {"choice", {{"balanced", nullptr}}}, {"remove", false}},
       {"other"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    app_.index->jobs().edit_jobs_for_test([](index::JobState& jobs) { jobs.queue.clear(); });
    const std::string name = c.command;
    IpcReply reply = name.starts_with("detail")   ? set_people_video_detail(app_, c.args)
                     : name.starts_with("videos") ? set_people_videos(app_, c.args)
                                                  : set_folder_video_faces(app_, c.args);
    ASSERT_TRUE(reply) << message(reply);
    EXPECT_EQ(queued(), c.queued);
  }
  EXPECT_EQ(app_.settings->snapshot().people_video_detail, settings::PeopleVideoDetail::kFaster);
  EXPECT_EQ(app_.settings->snapshot().folders[1].people_videos,
            settings::VideoFacesChoice::kBalanced);
  EXPECT_TRUE(shell_->events().empty());
}

TEST_F(FaceCommandsTest, RemovingAFoldersFacesDeletesItsDataAndTellsThePages) {
  IpcReply reply = set_folder_people(app_, {{"id", "photos"}, {"people", false}, {"remove", true}});
  ASSERT_TRUE(reply) << message(reply);
  EXPECT_EQ((*reply)["folders"][0]["people"], false);
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces WHERE file_id IN (1, 2)"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_tracks"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_dismissals WHERE file_id IN (1, 2)"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE id IN (1, 2) AND faces_ver = 0"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces"), 2);  // the other folders keep theirs
  EXPECT_EQ(stored_vectors(), 2u);
  EXPECT_FALSE(fs::exists(index::face_crop_path(*app_.index, 10)));
  EXPECT_TRUE(fs::exists(index::face_crop_path(*app_.index, 12)));
  ASSERT_EQ(shell_->events().size(), 1u);
  EXPECT_EQ(shell_->events()[0].name, "people-changed");
  EXPECT_EQ(shell_->events()[0].payload, "null");

  // Videos only: the photo of "other" keeps its face; no face at all still tells the pages.
  ASSERT_TRUE(set_folder_video_faces(app_, {{"id", "other"}, {"choice", "off"}, {"remove", true}}));
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces WHERE file_id = 3"), 1);
  EXPECT_EQ(count("SELECT faces_ver FROM files WHERE id = 3"), 13);
  EXPECT_EQ(shell_->events().size(), 2u);
}

TEST_F(FaceCommandsTest, RemovingIsRefusedForTheFolderBeingIndexedThatStaysOnAndForAnUnknownOne) {
  ASSERT_TRUE(set_folder_people(app_, {{"id", "photos"}, {"people", false}, {"remove", false}}));
  app_.index->jobs().edit_jobs_for_test([](index::JobState& jobs) {
    jobs.running = true;
    jobs.current = "photos";
  });
  // Its job would go on storing faces there.
  EXPECT_EQ(
      message(set_folder_people(app_, {{"id", "photos"}, {"people", true}, {"remove", true}})),
      "Indexing is already running.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces WHERE file_id IN (1, 2)"), 2);
  EXPECT_FALSE(app_.settings->snapshot().folders[0].people);

  // Another folder while "photos" is indexed is fine. A folder the settings no longer hold is
  // refused before its rows' face data goes.
  EXPECT_TRUE(set_folder_people(app_, {{"id", "other"}, {"people", true}, {"remove", true}}));
  for (bool remove : {false, true}) {
    EXPECT_EQ(
        message(set_folder_people(app_, {{"id", "gone"}, {"people", true}, {"remove", remove}})),
        "This folder is no longer in your library.");
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces WHERE file_id = 4"), 1);
  EXPECT_EQ(count("SELECT faces_ver FROM files WHERE id = 4"), 13);
}

// The recording shell that also shows each event to `watch`, on the thread that emits it.
class WatchingShell : public test::RecordingShell {
 public:
  Result<void> emit(std::string_view name, std::string payload_json) override {
    if (watch) watch(name, payload_json);
    return RecordingShell::emit(name, std::move(payload_json));
  }
  std::function<void(std::string_view, const std::string&)> watch;
};

// A real worker on a thread of its own runs the faces pass over four new photos of "photos"
// (one face each; the folder job skips the file scan), and pauses once the first two are stored.
class FolderFacesDuringAPassTest : public FaceCommandsTest {
 protected:
  void SetUp() override {
    FaceCommandsTest::SetUp();
    for (int i = 0; i < 4; ++i) {
      const fs::path path = photos() / ("new" + std::to_string(i) + ".bmp");
      write_bmp(path, picture_with_faces(160, 128, {{2, 1, 255}}));
      new_photos_.push_back(test::add_file_row(*app_.index, "photos", path, "image"));
    }
    app_.shell = watching_;
    app_.runtime = std::make_shared<runtime::ModelRuntime>();
    app_.face_services = std::make_shared<faces::FaceAnalysis>();
    app_.index_folder = [services = app_.face_services](index::IndexJob& job,
                                                        const settings::LibraryFolder& folder) {
      const index::FolderStages stages{
          [](index::IndexJob&, const settings::LibraryFolder&) -> Result<index::IndexPhase> {
            return index::IndexPhase::kDone;
          },
          index::indexer::index_photo_faces, index::group_faces};
      return index::index_folder(*services, job, folder, stages);
    };
    // The worker, and the regrouping the commands ask for.
    app_.start_thread = [this](std::function<void()> body) -> Result<void> {
      std::lock_guard lock(threads_mu_);
      threads_.emplace_back(std::move(body));
      return {};
    };
    watching_->watch = [this](std::string_view name, const std::string& payload) {
      if (name != "index-progress") return;
      const Json p = Json::parse(payload);
      if (p["step"] == "faces" && p["phase"] == "indexing" && p["done"] == 2) {
        app_.index->jobs().set_user_hold(true);
      }
    };
  }
  void TearDown() override {
    finish_pass();
    FaceCommandsTest::TearDown();
  }

  // Starts the worker on "photos" and waits until its faces pass is paused halfway.
  void start_pass() {
    index::enqueue_folders(app_.indexing(), {"photos"});
    ASSERT_TRUE(test::poll_until([&] {
      for (const auto& event : watching_->events()) {
        if (event.name == "index-progress" && Json::parse(event.payload)["phase"] == "paused") {
          return true;
        }
      }
      return false;
    }));
    ASSERT_EQ(count("SELECT COUNT(*) FROM files WHERE folder_id = 'photos' AND faces_ver = 13"), 3);
  }
  // Lets the pass go on and waits for the worker and every regrouping to end.
  void finish_pass() {
    app_.index->jobs().set_user_hold(false);
    for (;;) {
      std::thread thread;
      {
        std::lock_guard lock(threads_mu_);
        if (threads_.empty()) return;
        thread = std::move(threads_.back());
        threads_.pop_back();
      }
      thread.join();
    }
  }
  int64_t folder_faces() {
    return count(
        "SELECT COUNT(*) FROM faces JOIN files ON files.id = faces.file_id "
        "WHERE files.folder_id = 'photos'");
  }
  int64_t new_photos_scanned() {
    std::string ids;
    for (int64_t id : new_photos_) ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    return count("SELECT COUNT(*) FROM files WHERE faces_ver = 13 AND id IN (" + ids + ")");
  }

  std::shared_ptr<WatchingShell> watching_ = std::make_shared<WatchingShell>();
  std::vector<int64_t> new_photos_;
  std::mutex threads_mu_;
  std::vector<std::thread> threads_;
};

TEST_F(FolderFacesDuringAPassTest, RemovingTheFacesOfTheFolderBeingScannedStopsItsPassForGood) {
  start_pass();
  IpcReply reply = set_folder_people(app_, {{"id", "photos"}, {"people", false}, {"remove", true}});
  ASSERT_TRUE(reply) << message(reply);
  EXPECT_EQ((*reply)["folders"][0]["people"], false);
  EXPECT_EQ(folder_faces(), 0);
  finish_pass();

  // The pass stored nothing more: the folder has no face, no crop and no vector left.
  EXPECT_EQ(folder_faces(), 0);
  EXPECT_EQ(new_photos_scanned(), 0);
  std::vector<std::string> crops;
  for (const auto& entry : fs::directory_iterator(index::face_crops_dir(*app_.index))) {
    crops.push_back(entry.path().filename().string());
  }
  std::sort(crops.begin(), crops.end());
  EXPECT_EQ(crops, (std::vector<std::string>{"12.jpg", "13.jpg"}));
  EXPECT_EQ(stored_vectors(), 2u);
  EXPECT_FALSE(app_.settings->snapshot().folders[0].people);
}

TEST_F(FolderFacesDuringAPassTest, KeepingTheFacesStopsThePassWhereItWas) {
  start_pass();
  IpcReply reply =
      set_folder_people(app_, {{"id", "photos"}, {"people", false}, {"remove", false}});
  ASSERT_TRUE(reply) << message(reply);
  finish_pass();
  EXPECT_EQ(folder_faces(), 4);  // the two of before and those of the first two new photos
  EXPECT_EQ(new_photos_scanned(), 2);
}

// --- The faces status.

TEST_F(FaceCommandsTest, FacesStatusCountsTheModelFilesAndTheFaces) {
  namespace dl = model::download;
  const fs::path dir = data_layout::face_models_dir(data());
  fs::remove_all(dir);
  const fs::path detector = dir / dl::kFaceDetectorFile.path;
  const fs::path recogniser = dir / dl::kFaceRecognizerFile.path;
  const auto sized = [](const fs::path& path, uint64_t size) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::trunc).close();
    fs::resize_file(path, size);
  };
  struct Case {
    const char* name;
    uint64_t detector, detector_part, recogniser, recogniser_part;  // 0: no file
    uint64_t downloaded;
    bool installed, resumable;
    int ready_files;
  };
  const Case cases[] = {
      {"nothing", 0, 0, 0, 0, 0, false, false, 0},
      {"detector done, recogniser begun", 229738, 0, 0, 1000, 229738 + 1000, false, true, 1},
      {"detector done, recogniser refused", 229738, 0, 0, 0, 229738, false, false, 1},
      {"both done, a partial left", 229738, 5, 38696353, 0, 38926091, true, false, 2},
      {"an oversize detector", 229739, 0, 0, 1000, 1000, false, true, 0},
      {"a partial of the whole size", 0, 229738, 0, 0, 229738, false, false, 0},
      {"an oversize partial", 0, 229739, 38696353, 0, 38696353, false, false, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir);
    fs::create_directories(dir);
    if (c.detector) sized(detector, c.detector);
    if (c.detector_part) sized(dl::partial_path(detector), c.detector_part);
    if (c.recogniser) sized(recogniser, c.recogniser);
    if (c.recogniser_part) sized(dl::partial_path(recogniser), c.recogniser_part);
    IpcReply reply = faces_status(app_);
    ASSERT_TRUE(reply) << message(reply);
    const Json& tier = (*reply)["tiers"][0];
    EXPECT_EQ(tier["sizeBytes"], 38926091);
    EXPECT_EQ(tier["downloadedBytes"], c.downloaded);
    EXPECT_EQ(tier["installed"], c.installed);
    EXPECT_EQ(tier["resumable"], c.resumable);
    EXPECT_EQ(tier["readyFiles"], c.ready_files);
    EXPECT_EQ(tier["totalFiles"], 2);
    // A status read leaves every file where it was; the download drops what it cannot use.
    EXPECT_EQ(fs::exists(detector), c.detector != 0);
    EXPECT_EQ(fs::exists(dl::partial_path(detector)), c.detector_part != 0);
    EXPECT_EQ(fs::exists(recogniser), c.recogniser != 0);
    EXPECT_EQ(fs::exists(dl::partial_path(recogniser)), c.recogniser_part != 0);
  }

  const Json status = *faces_status(app_);
  EXPECT_EQ(status["enabled"], true);
  EXPECT_EQ(status["downloading"], nullptr);
  EXPECT_EQ(status["facesFound"], 4);
  EXPECT_EQ(status["photosScanned"], 3);
  EXPECT_EQ(status["videosScanned"], 1);
  EXPECT_EQ(status["dataBytes"], 8);  // the crops "10" to "13"
  std::vector<std::string> keys;
  for (const auto& [key, value] : status.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"enabled", "tier", "downloading", "tiers", "facesFound",
                                            "photosScanned", "videosScanned", "modelsBytes",
                                            "dataBytes"}));
}

// --- Removing all face data.

TEST_F(FaceCommandsTest, RemoveFaceDataWipesFacesPeopleAndCropsButKeepsRescuedNames) {
  app_.index->jobs().edit_jobs_for_test([](index::JobState& jobs) { jobs.queue = {"other"}; });
  EXPECT_EQ(message(remove_face_data(app_)), "Indexing is already running.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces"), 4);
  EXPECT_TRUE(fs::exists(index::face_crop_path(*app_.index, 10)));

  app_.index->jobs().edit_jobs_for_test([](index::JobState& jobs) { jobs.queue.clear(); });
  IpcReply reply = remove_face_data(app_);
  ASSERT_TRUE(reply) << message(reply);
  EXPECT_EQ(*reply, nullptr);
  for (const char* table : {"faces", "face_tracks", "face_dismissals", "people", "faces_gone"}) {
    EXPECT_EQ(count(std::string("SELECT COUNT(*) FROM ") + table), 0) << table;
  }
  EXPECT_EQ(count("SELECT COUNT(*) FROM files WHERE faces_ver != 0"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM rescued_faces"), 1);
  EXPECT_FALSE(fs::exists(index::face_crops_dir(*app_.index)));
  EXPECT_EQ(stored_vectors(), 0u);
  // The queue is free again.
  EXPECT_TRUE(app_.index->jobs().block_jobs());
  app_.index->jobs().unblock_jobs();
}

TEST_F(FaceCommandsTest, AFailureAfterTheWipeLeavesTheFaceStoreInLineWithTheLibrary) {
  // Forgetting the removed faces' ids fails after the rows are gone.
  ASSERT_TRUE(app_.index->on_library([](index::db::Database& conn) {
    return conn.exec(
        "CREATE TRIGGER refuse_forgetting BEFORE DELETE ON faces_gone BEGIN "
        "SELECT RAISE(ABORT, 'refused'); END;");
  }));
  ASSERT_EQ(stored_vectors(), 4u);
  EXPECT_EQ(message(remove_face_data(app_)), "Your search index couldn't be updated. Try again.");
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces"), 0);
  EXPECT_EQ(stored_vectors(), 0u);
  EXPECT_TRUE(app_.index->jobs().block_jobs());
  app_.index->jobs().unblock_jobs();
}

}  // namespace
}  // namespace lumetra::commands
