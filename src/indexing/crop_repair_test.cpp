// The repair of face crops on the photo faces pass's test library: crops written by the real pass
// or by the test, then lost the ways a killed process or a user loses them.
#include "indexing/crop_repair.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "imaging/decode.h"
#include "imaging/orientation.h"
#include "imaging/resample.h"
#include "indexing/folder_pipeline.h"
#include "indexing/photo_faces_fixture.h"
#include "library/face_store.h"
#include "library/thumbnails.h"
#include "tests/support/oriented_pictures.h"

namespace lumetra::index::indexer {
namespace {

namespace fs = std::filesystem;

class CropRepairTest : public PhotoFacesTest {
 protected:
  void SetUp() override {
    PhotoFacesTest::SetUp();
    crops_ = create_face_crops_dir(*index_).value();
  }

  // A face row on `file_id` at an arbitrary box; its id.
  int64_t add_face_row(int64_t file_id) {
    exec("INSERT INTO faces (file_id, x, y, w, h, score, quality, tier, embedding) VALUES (" +
         std::to_string(file_id) + ", 0.1, 0.1, 0.2, 0.2, 1, 1, 'compact', x'00')");
    return count("SELECT MAX(id) FROM faces");
  }
  fs::path crop(int64_t face_id) const { return face_crop_path(crops_, face_id); }
  // Every file of the crop folder with its contents.
  std::map<std::string, std::string> crop_files() const {
    std::map<std::string, std::string> out;
    for (const fs::directory_entry& entry : fs::directory_iterator(crops_)) {
      out[entry.path().filename().string()] = read_file(entry.path()).value();
    }
    return out;
  }

  fs::path crops_;
};

// A phone photo saved turned, with two found faces (red) and one the user drew (on a green
// square the models do not take for a face). One crop was deleted, one write died leaving only
// its temporary file, the drawn face's crop was never written; another write is under way.
TEST_F(CropRepairTest, PhotoFacesGetTheirCropsCutAgainFromThePhotoAtTheirBox) {
  imaging::Image upright{256, 128, imaging::PixelFormat::kRgb,
                         std::vector<uint8_t>(256 * 128 * 3, 0)};
  const auto paint = [&](uint32_t cx, uint32_t cy, size_t channel) {
    for (uint32_t y = cy * 32; y < cy * 32 + 32; ++y) {
      for (uint32_t x = cx * 32; x < cx * 32 + 32; ++x) {
        upright.pixels[(y * 256 + x) * 3 + channel] = 255;
      }
    }
  };
  paint(1, 1, 0);
  paint(5, 2, 0);
  paint(3, 0, 1);
  imaging::Image stored = upright;
  imaging::turn_upright(stored, imaging::Orientation::kRotated270);
  const std::vector<uint8_t> jpeg = imaging::encode_jpeg(stored, 100).value();
  std::ofstream(folder_.path / "phone.jpg", std::ios::binary)
      << test::with_jpeg_orientation(std::string(jpeg.begin(), jpeg.end()),
                                     static_cast<uint16_t>(imaging::Orientation::kRotated90));
  const int64_t photo =
      test::add_file_row(*index_, folder_.id, folder_.path / "phone.jpg", "image");

  ASSERT_EQ(run(), IndexPhase::kDone);
  const std::map<std::string, std::string> written = crop_files();
  ASSERT_EQ(written.size(), 2u);
  const int64_t found_a = count("SELECT MIN(id) FROM faces");
  const int64_t found_b = count("SELECT MAX(id) FROM faces");
  const int64_t drawn = index_->on_library([&](db::Database& conn) {
    const people::ManualFace face{
        {3 * 32 / 256.0f, 0, 32 / 256.0f, 32 / 128.0f}, 1, 1, std::vector<float>(128, 0.1f)};
    return people::insert_manual_face(conn, photo, face).value();
  });
  // A face of a photo that is gone has nothing to be cut from.
  const int64_t gone_photo =
      add_face_row(test::add_file_row(*index_, folder_.id, folder_.path / "gone.jpg", "image"));

  fs::remove(crop(found_a));
  const fs::path dead_write = crop(found_b).string() + ".tmp";
  fs::rename(crop(found_b), dead_write);
  fs::last_write_time(dead_write, fs::file_time_type::clock::now() - std::chrono::minutes(2));
  const fs::path live_write = crop(found_a).string() + ".4242-1.tmp";
  std::ofstream(live_write) << "half a crop";

  const Result<CropRepair> repaired = restore_face_crops(*index_, 2);
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->restored, 3u);
  EXPECT_TRUE(repaired->folders.empty());
  EXPECT_EQ(read_file(crop(found_a)).value(), written.at(crop(found_a).filename().string()));
  EXPECT_EQ(read_file(crop(found_b)).value(), written.at(crop(found_b).filename().string()));
  EXPECT_FALSE(fs::exists(dead_write));
  EXPECT_TRUE(fs::exists(live_write));
  EXPECT_FALSE(fs::exists(crop(gone_photo)));
  // The drawn face's crop: 1.5 times its box, green in the middle, black at the corners.
  const imaging::Image drawn_crop =
      imaging::to_rgb(imaging::decode_file(crop(drawn)).value().image);
  ASSERT_EQ(drawn_crop.size(), (imaging::Size{48, 48}));
  const auto pixel = [&](uint32_t x, uint32_t y) {
    const uint8_t* p = &drawn_crop.pixels[(y * 48 + x) * 3];
    return std::vector<int>{p[0], p[1], p[2]};
  };
  EXPECT_GT(pixel(24, 24)[1], 200);
  EXPECT_LT(pixel(24, 24)[0], 60);
  EXPECT_LT(pixel(2, 45)[1], 60);

  // Everything in place now: a second repair changes nothing.
  const std::map<std::string, std::string> after = crop_files();
  std::map<std::string, fs::file_time_type> times;
  for (const auto& [name, bytes] : after) times[name] = fs::last_write_time(crops_ / name);
  const Result<CropRepair> again = restore_face_crops(*index_, 2);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->restored, 0u);
  EXPECT_TRUE(again->folders.empty());
  EXPECT_EQ(crop_files(), after);
  for (const auto& [name, time] : times) EXPECT_EQ(fs::last_write_time(crops_ / name), time);
}

// A video's crops were cut from frames that are not kept: a video with a face lacking its crop
// goes back to its faces pass, keeping its faces and the decisions on them until then.
TEST_F(CropRepairTest, AVideoWithAFaceWithoutCropGoesBackToItsFacesPass) {
  const int64_t scanned = kVideoFacesVersionBase + 100;
  const int64_t lacking = test::add_file_row(*index_, "lib", folder_.path / "a.mp4");
  const int64_t complete = test::add_file_row(*index_, "other", tmp_.path() / "b.mp4");
  const int64_t lacking_too = test::add_file_row(*index_, "lib", folder_.path / "c.mp4");
  exec("UPDATE files SET faces_ver = " + std::to_string(scanned));
  exec("INSERT INTO people (name, created_at) VALUES ('Ann', 0)");
  const int64_t kept = add_face_row(lacking);
  const int64_t lost = add_face_row(lacking);
  exec("UPDATE faces SET person_id = 1, assigned_by = 'user'");
  const int64_t whole = add_face_row(complete);
  const int64_t lost_too = add_face_row(lacking_too);
  for (int64_t id : {kept, whole}) ASSERT_TRUE(write_face_crop_file(crops_, id, "jpeg"));
  const std::map<std::string, std::string> before = crop_files();

  const Result<CropRepair> repaired = restore_face_crops(*index_, 2);
  ASSERT_TRUE(repaired);
  EXPECT_EQ(repaired->restored, 0u);
  EXPECT_EQ(repaired->folders, std::vector<std::string>{"lib"});
  const auto ver = [&](int64_t file) {
    return count("SELECT faces_ver FROM files WHERE id = " + std::to_string(file));
  };
  EXPECT_EQ(ver(lacking), 0);
  EXPECT_EQ(ver(lacking_too), 0);
  EXPECT_EQ(ver(complete), scanned);
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces WHERE person_id = 1 AND assigned_by = 'user'"), 2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM faces WHERE id IN (" + std::to_string(lost) + ", " +
                  std::to_string(lost_too) + ")"),
            2);
  EXPECT_EQ(crop_files(), before);
}

}  // namespace
}  // namespace lumetra::index::indexer
