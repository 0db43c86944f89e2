// Libraries indexed before the decoders turned pictures upright, end to end: a library folder and
// a library of the version before (its rows made from the stored pixels), built by the test with
// real SQLite; the real folder job (scan, photo faces pass, grouping) on the stand-in models, where
// a red square on a 32-pixel cell is a face.
#include "indexing/upright_check.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "extract/fingerprint.h"
#include "imaging/decode.h"
#include "imaging/jpeg_writer.h"
#include "imaging/orientation.h"
#include "indexing/face_analysis.h"
#include "indexing/folder_pipeline.h"
#include "library/db_library.h"
#include "library/thumbnails.h"
#include "runtime/model_runtime.h"
#include "tests/support/face_models.h"
#include "tests/support/library_rows.h"
#include "tests/support/oriented_pictures.h"
#include "tests/support/stand_in_models.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kOldIndexedAt = 1;

class UprightLibraryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(lib());
    folder_.id = "lib";
    folder_.path = lib();
    settings_.folders = {folder_};
    settings_.read_text_in_images = false;
    settings_.people_enabled = true;
    std::ifstream in(test::stand_in_model("stand_in_tokenizer.json"), std::ios::binary);
    const std::string tokenizer(std::istreambuf_iterator<char>(in), {});
    runtime_ = std::make_shared<runtime::ModelRuntime>(
        test::install_stand_in_variant(data(), settings::ModelVariant::kCompact, tokenizer));
    test::install_stand_in_face_models(data());
    make_old_library();
    start();
  }

  fs::path data() const { return tmp_.path() / "data"; }
  fs::path lib() const { return tmp_.path() / "lib"; }

  // A start of the program: the library opened (and migrated), People on.
  void start() {
    index_.reset();
    auto index = SearchIndex::open(data(), settings_);
    ASSERT_TRUE(index);
    index_ = std::shared_ptr<SearchIndex>(std::move(*index));
    ASSERT_TRUE(index_->set_active_face_tier(true));
    index_->set_wall_clock([this] { return now_; });
  }

  // The folder's job, as the worker runs it after a start; the scan's events as
  // "phase done/total".
  Result<IndexPhase> index_folder() {
    events_.clear();
    job_ = IndexJob{settings_,      data(), index_, runtime_,        nullptr,
                    faces_runtime_, 0,      0,      loaded_engines()};
    job_.progress = [this](IndexProgress p) {
      if (p.step != IndexStep::kFiles) return;
      events_.push_back(std::string(to_text(p.phase)) + " " + std::to_string(p.done) + "/" +
                        std::to_string(p.total));
      if (on_event_) on_event_(p);
    };
    const std::string id = folder_.id;
    index_->enqueue(std::span(&id, 1));
    index_->jobs().next_job();  // clears the cancel flag of a job stopped before
    Result<IndexPhase> outcome = index::index_folder(analysis_, job_, folder_, real_stages());
    index_->jobs().finish_job();
    return outcome;
  }

  // A 256 × 128 black photo with a red square (a face) on the 32-pixel cell (1, 1), as the
  // camera stored it, with the Exif orientation `orientation`.
  static void write_photo(const fs::path& path, uint16_t orientation) {
    imaging::Image picture{256, 128, imaging::PixelFormat::kRgb,
                           std::vector<uint8_t>(256 * 128 * 3, 0)};
    for (uint32_t y = 32; y < 64; ++y) {
      for (uint32_t x = 32; x < 64; ++x) picture.pixels[(y * 256 + x) * 3] = 255;
    }
    Result<std::vector<uint8_t>> jpeg = imaging::encode_jpeg(picture, 100);
    ASSERT_TRUE(jpeg);
    std::ofstream(path, std::ios::binary) << test::with_jpeg_orientation(
        std::string_view(reinterpret_cast<const char*>(jpeg->data()), jpeg->size()), orientation);
  }

  // The photo's files row as a library of version 15 holds it, indexed from the stored pixels:
  // unchanged since, 256 × 128, scanned for faces, no thumbnail. Its id.
  int64_t add_old_row(db::Database& conn, const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0);
    const int64_t modified = st.st_mtim.tv_sec * 1000 + st.st_mtim.tv_nsec / 1'000'000;
    const db::Param row[] = {path.string(),
                             path.filename().string(),
                             int64_t{st.st_size},
                             modified,
                             std::string(settings::to_text(settings_.model_variant)),
                             std::string(settings::to_text(settings_.image_detail)),
                             fingerprint::content_hash(path).value(),
                             kOldIndexedAt};
    EXPECT_TRUE(db::execute(conn,
                            "INSERT INTO files (folder_id, path, name, kind, size, modified, "
                            "width, height, failed, indexed_at, model, detail, hash, faces_ver) "
                            "VALUES ('lib', ?1, ?2, 'image', ?3, ?4, 256, 128, 0, ?8, ?5, ?6, ?7, "
                            "13)",
                            row));
    return conn.last_insert_rowid();
  }

  // The library before the change: a turned photo (orientation 6) whose face, in the stored
  // frame, the user named Ann, and a photo that stands as stored.
  void make_old_library() {
    write_photo(lib() / "turned.jpg", 6);
    write_photo(lib() / "plain.jpg", 1);
    {
      auto created = SearchIndex::open(data(), settings_);
      ASSERT_TRUE(created);
    }
    Result<db::Database> opened =
        db::Database::open((data() / "index" / db::kDatabaseFile).string());
    ASSERT_TRUE(opened);
    db::Database& conn = *opened;
    ASSERT_TRUE(
        conn.exec("DROP INDEX files_not_upright; ALTER TABLE files DROP COLUMN upright; "
                  "ALTER TABLE retired_files DROP COLUMN upright; "
                  "ALTER TABLE rescued_faces DROP COLUMN upright; PRAGMA user_version = 15"));
    turned_ = add_old_row(conn, lib() / "turned.jpg");
    plain_ = add_old_row(conn, lib() / "plain.jpg");
    add_more_old_rows(conn);
    const std::string embedding =
        test::vector_literal(store::quantize(std::vector<float>(128, 0.088f)));
    ASSERT_TRUE(conn.exec(
        ("INSERT INTO people (id, name, created_at) VALUES (7, 'Ann', 0);"
         "INSERT INTO faces (file_id, x, y, w, h, score, quality, tier, embedding, person_id, "
         "assigned_by, grouped) VALUES (" +
         std::to_string(turned_) +
         ", 24.0 / 256, 24.0 / 128, 48.0 / 256, 48.0 / 128, 0.9, 0.8, 'compact', " + embedding +
         ", 7, 'user', 1)")
            .c_str()));
  }

  // What a test of a derived fixture adds to the old library.
  virtual void add_more_old_rows(db::Database&) {}

  std::string text(const std::string& sql) {
    return index_->on_library([&](db::Database& conn) {
      auto st = conn.prepare(sql);
      return st && *st->step() ? std::string(st->column_text(0)) : std::string("no row");
    });
  }
  // Size, redo state, indexing time and whether a thumbnail is stored.
  std::string row_of(int64_t id) {
    return text(
        "SELECT width || 'x' || height || ' u' || upright || ' at ' || indexed_at || "
        "IIF(thumb IS NULL, ' no thumb', ' thumb') FROM files WHERE id = " +
        std::to_string(id));
  }
  // The id of the turned photo's one face.
  std::string face_id() {
    return text("SELECT group_concat(id) FROM faces WHERE file_id = " + std::to_string(turned_));
  }
  // Each face of the turned photo: its box and its person.
  std::string faces_of_turned() {
    return text(
        "SELECT group_concat(printf('%.4f %.4f %.4f %.4f %s %s', x, y, w, h, "
        "IFNULL(person_id, '-'), IFNULL(assigned_by, '-')), '; ') FROM faces WHERE file_id = " +
        std::to_string(turned_));
  }
  // The face's box in the upright frame with Ann on it: the old stored-frame box, turned.
  static std::string ann_upright() {
    const imaging::FractionRect r = imaging::upright_rect(
        {24.0 / 256, 24.0 / 128, 48.0 / 256, 48.0 / 128}, imaging::Orientation::kRotated90);
    char out[80];
    std::snprintf(out, sizeof out, "%.4f %.4f %.4f %.4f 7 user", r.x, r.y, r.w, r.h);
    return out;
  }

  test::TempDir tmp_;
  settings::Settings settings_;
  settings::LibraryFolder folder_;
  int64_t turned_ = 0;  // the rows of the two photos
  int64_t plain_ = 0;
  std::shared_ptr<SearchIndex> index_;  // as the last start opened it
  int64_t now_ = 1'000'000'000'000;
  // The stand-in models.
  std::shared_ptr<runtime::ModelRuntime> runtime_;
  std::shared_ptr<faces::FaceRuntime> faces_runtime_ = std::make_shared<faces::FaceRuntime>();
  faces::FaceAnalysis analysis_;
  // The last folder job, its scan's events and what runs at each.
  IndexJob job_;
  std::vector<std::string> events_;
  std::function<void(const IndexProgress&)> on_event_;
};

TEST_F(UprightLibraryTest, TheTurnedPhotoIsRedoneOnceAndKeepsItsName) {
  ASSERT_EQ(row_of(turned_), "256x128 u0 at 1 no thumb");
  const std::string old_face = face_id();
  ASSERT_EQ(index_folder(), IndexPhase::kDone);
  EXPECT_EQ(events_,
            (std::vector<std::string>{"scanning 0/0", "indexing 0/1", "indexing 1/1", "done 1/1"}));
  EXPECT_EQ(job_.added, 1u);
  EXPECT_EQ(row_of(turned_), "128x256 u2 at 1000000000000 thumb");
  // The face was found again in the upright frame and took Ann over from the old one.
  const std::string found_again = face_id();
  EXPECT_NE(found_again, old_face);
  EXPECT_EQ(faces_of_turned(), ann_upright());
  // The upright photo cost its header read only.
  EXPECT_EQ(row_of(plain_), "256x128 u2 at 1 no thumb");

  // The next start redoes nothing.
  now_ += 60'000;
  start();
  ASSERT_EQ(index_folder(), IndexPhase::kDone);
  EXPECT_EQ(events_, (std::vector<std::string>{"scanning 0/0", "done 0/0"}));
  EXPECT_EQ(job_.added, 0u);
  EXPECT_EQ(row_of(turned_), "128x256 u2 at 1000000000000 thumb");
  EXPECT_EQ(face_id(), found_again);
  EXPECT_EQ(faces_of_turned(), ann_upright());
}

// A job stopped (or the program killed) once the photo is turned and before its redo: the next
// start redoes it without turning its boxes a second time, so Ann stays on her face.
TEST_F(UprightLibraryTest, AJobStoppedBeforeTheRedoLeavesItForTheNextStart) {
  on_event_ = [this](const IndexProgress& p) {
    if (p.phase == IndexPhase::kIndexing) index_->jobs().cancel_jobs(false);
  };
  const std::string old_face = face_id();
  ASSERT_EQ(index_folder(), IndexPhase::kCanceled);
  EXPECT_EQ(row_of(turned_), "128x256 u1 at 1 no thumb");
  EXPECT_EQ(faces_of_turned(), ann_upright());

  on_event_ = nullptr;
  start();
  ASSERT_EQ(index_folder(), IndexPhase::kDone);
  EXPECT_EQ(events_,
            (std::vector<std::string>{"scanning 0/0", "indexing 0/1", "indexing 1/1", "done 1/1"}));
  EXPECT_EQ(row_of(turned_), "128x256 u2 at 1000000000000 thumb");
  EXPECT_NE(face_id(), old_face);
  EXPECT_EQ(faces_of_turned(), ann_upright());
  EXPECT_EQ(row_of(plain_), "256x128 u2 at 1 no thumb");
}

// Faces the user drew on turned photos before the upgrade. The old viewer showed a JPEG upright,
// so its box was drawn in the upright frame already; it showed a PNG as stored, so that box is in
// the stored frame. Each lies over the middle of the red quadrant once seen upright.
class UprightDrawnFaceTest : public UprightLibraryTest {
 protected:
  // The box in the upright frame (the upright photo is 128 × 256, red in its top right quarter).
  static constexpr imaging::FractionRect kUprightBox{80.0 / 128, 48.0 / 256, 32.0 / 128,
                                                     32.0 / 256};

  void add_more_old_rows(db::Database& conn) override {
    const imaging::Image stored = test::quadrants_picture(256, 128);
    const std::vector<uint8_t> jpeg = imaging::encode_jpeg(stored, 100).value();
    std::ofstream(lib() / "drawn.jpg", std::ios::binary) << test::with_jpeg_orientation(
        std::string_view(reinterpret_cast<const char*>(jpeg.data()), jpeg.size()), 6);
    std::ofstream(lib() / "drawn.png", std::ios::binary)
        << test::with_png_orientation(test::rgb_png(stored.width, stored.height, stored.pixels), 6);
    // Orientation 8 undoes 6.
    const imaging::FractionRect stored_box =
        imaging::upright_rect(kUprightBox, imaging::Orientation::kRotated270);
    const std::string old_embedding =
        test::vector_literal(store::quantize(std::vector<float>(128, 0.088f)));
    ASSERT_TRUE(conn.exec("INSERT INTO people (id, name, created_at) VALUES (8, 'Bea', 0)"));
    for (const auto& [name, box] :
         {std::pair{"drawn.jpg", kUprightBox}, std::pair{"drawn.png", stored_box}}) {
      const int64_t file = add_old_row(conn, lib() / name);
      const db::Param face[] = {file, box.x, box.y, box.w, box.h};
      ASSERT_TRUE(db::execute(conn,
                              "INSERT INTO faces (file_id, x, y, w, h, score, quality, tier, "
                              "embedding, person_id, assigned_by, grouped, manual) VALUES (?1, "
                              "?2, ?3, ?4, ?5, 0, 0, 'compact', " +
                                  old_embedding + ", 8, 'user', 1, 1)",
                              face));
      drawn_[name] = conn.last_insert_rowid();
    }
  }

  std::map<std::string, int64_t> drawn_;  // each photo's drawn face
};

TEST_F(UprightDrawnFaceTest, ADrawnFaceStaysOnItsPlaceWithACropAndVectorOfTheUprightPhoto) {
  // The crops of the old library, cut from the stored pixels: not red.
  const fs::path crops =
      index_->on_library([&](db::Database&) { return create_face_crops_dir(*index_); }).value();
  const imaging::Image blue{8, 8, imaging::PixelFormat::kRgb, [] {
                              std::vector<uint8_t> p;
                              for (int i = 0; i < 64; ++i) p.insert(p.end(), {0, 0, 255});
                              return p;
                            }()};
  for (const auto& [name, id] : drawn_) {
    ASSERT_TRUE(imaging::write_jpeg(blue, face_crop_path(crops, id), 90)) << name;
  }
  const std::string old_embedding =
      text("SELECT hex(embedding) FROM faces WHERE id = " + std::to_string(drawn_["drawn.jpg"]));

  ASSERT_EQ(index_folder(), IndexPhase::kDone);
  char expected[80];
  std::snprintf(expected, sizeof expected, "%.4f %.4f %.4f %.4f 8 user Bea", kUprightBox.x,
                kUprightBox.y, kUprightBox.w, kUprightBox.h);
  for (const auto& [name, id] : drawn_) {
    const std::string face = std::to_string(id);
    EXPECT_EQ(text("SELECT printf('%.4f %.4f %.4f %.4f %s %s %s', f.x, f.y, f.w, f.h, "
                   "f.person_id, f.assigned_by, p.name) FROM faces f JOIN people p ON p.id = "
                   "f.person_id WHERE f.id = " +
                   face),
              expected)
        << name;
    Result<imaging::Decoded> crop = imaging::decode_file(face_crop_path(crops, id));
    ASSERT_TRUE(crop) << name;
    const imaging::Image& c = crop->image;
    const uint8_t* middle = &c.pixels[(size_t{c.height / 2} * c.width + c.width / 2) * 3];
    EXPECT_TRUE(middle[0] > 200 && middle[1] < 60 && middle[2] < 60)
        << name << ": " << int{middle[0]} << " " << int{middle[1]} << " " << int{middle[2]};
    EXPECT_NE(text("SELECT hex(embedding) FROM faces WHERE id = " + face), old_embedding) << name;
    // A search by faces finds it still.
    EXPECT_TRUE(index_->read_face_vectors([&, face_id = id](const EmbeddingStore& store) {
      for (size_t r = 0; r < store.rows(); ++r) {
        if (store.live(r) && store.id(r) == face_id) return true;
      }
      return false;
    })) << name;
  }
}

}  // namespace
}  // namespace lumetra::index
