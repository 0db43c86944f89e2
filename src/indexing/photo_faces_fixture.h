// The photo faces pass's test library: a real library with the stand-in face models, photos the
// tests paint (a red square on a 32-pixel cell is a face), the pass run with its progress
// recorded, and readers of the rows it leaves.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imaging/jpeg_writer.h"
#include "indexing/face_analysis.h"
#include "indexing/photo_faces.h"
#include "library/search_index.h"
#include "tests/support/face_models.h"
#include "tests/support/faces_pass_fixture.h"
#include "tests/support/library_rows.h"

namespace lumetra::index::indexer {

class PhotoFacesTest : public test::FacesPassTest {
 protected:
  void SetUp() override {
    open_library();
    test::install_stand_in_face_models(data());
  }

  // A 256 × 128 black photo with a red square on each (column, row) cell of 32 pixels, and its
  // row in the library.
  int64_t add_photo(const std::string& name, std::vector<std::pair<uint32_t, uint32_t>> cells) {
    imaging::Image picture{256, 128, imaging::PixelFormat::kRgb,
                           std::vector<uint8_t>(256 * 128 * 3, 0)};
    for (const auto& [cx, cy] : cells) {
      for (uint32_t y = cy * 32; y < cy * 32 + 32; ++y) {
        for (uint32_t x = cx * 32; x < cx * 32 + 32; ++x) picture.pixels[(y * 256 + x) * 3] = 255;
      }
    }
    EXPECT_TRUE(imaging::write_jpeg(picture, folder_.path / name, 100));
    return test::add_file_row(*index_, folder_.id, folder_.path / name, "image");
  }

  Result<IndexPhase> run() { return run(analysis_); }
  Result<IndexPhase> run(faces::FaceServices& services) {
    events_.clear();
    job_ = IndexJob{settings_, data(), index_, nullptr, nullptr, faces_runtime_};
    job_.progress = [this](IndexProgress p) {
      EXPECT_EQ(p.step, IndexStep::kFaces);
      events_.push_back(std::string(to_text(p.phase)) + " " + std::to_string(p.done) + "/" +
                        std::to_string(p.total));
      if (hook_) hook_(p);
    };
    return index_photo_faces(services, job_, folder_, [this](SearchIndex& index) {
      ++groupings_;
      return group_ ? group_(index) : Result<void>{};
    });
  }

  std::vector<int64_t> face_ids(int64_t file_id) {
    return index_->on_library([&](db::Database& conn) {
      std::vector<int64_t> ids;
      auto st = conn.prepare("SELECT id FROM faces WHERE manual = 0 AND file_id = " +
                             std::to_string(file_id) + " ORDER BY id");
      while (st && *st->step()) ids.push_back(st->column_int64(0));
      return ids;
    });
  }
  std::string decision(int64_t face_id) {
    return index_->on_library([&](db::Database& conn) {
      auto st = conn.prepare(
          "SELECT IFNULL(person_id, 0), IFNULL(assigned_by, '-'), grouped FROM faces WHERE id = " +
          std::to_string(face_id));
      if (!st || !*st->step()) return std::string("no row");
      return std::to_string(st->column_int64(0)) + " " + std::string(st->column_text(1)) + " " +
             std::to_string(st->column_int64(2));
    });
  }
  size_t image_vectors(int64_t file_id) {
    return index_->read_face_vectors([&](const EmbeddingStore& s) {
      size_t n = 0;
      for (size_t r = 0; r < s.rows(); ++r) {
        n += s.live(r) && s.file_id(r) == file_id && s.kind(r) == 0 ? 1 : 0;
      }
      return n;
    });
  }
  std::string ver(int64_t file_id) {
    return std::to_string(
        count("SELECT faces_ver FROM files WHERE id = " + std::to_string(file_id)));
  }

  faces::FaceAnalysis analysis_;
  std::function<void(const IndexProgress&)> hook_;
  int groupings_ = 0;
  GroupFaces group_;  // the regrouping the pass calls, when set
};

}  // namespace lumetra::index::indexer
