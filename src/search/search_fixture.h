// Libraries for the search tests: an empty one (SearchIndexFixture), and a small one written by
// SQL (SearchFixture): ten pictures (ids 1-10, folder "fa"), ten documents (ids 11-20, folder
// "fb"), one video (21, "fa"), favorites, people with faces of two tiers and the video's face
// tracks. Modified times are id × 1000.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "library/search_index.h"
#include "search/search_types.h"
#include "settings/settings.h"
#include "tests/support/temp_dir.h"

namespace lumetra::search {

// An empty library under a temporary data root, and the helpers of the search tests.
class SearchIndexFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = index::SearchIndex::open(tmp_.path(), settings::Settings{});
    ASSERT_TRUE(opened);
    index_ = std::move(*opened);
  }

  void exec(const std::string& sql) {
    Result<void> done =
        index_->on_library([&](index::db::Database& conn) { return conn.exec(sql.c_str()); });
    ASSERT_TRUE(done) << done.error().source().value_or("");
  }

  static std::vector<int64_t> ids(const std::vector<SearchHit>& hits) {
    std::vector<int64_t> out;
    for (const SearchHit& hit : hits) out.push_back(hit.file.id);
    return out;
  }

  test::TempDir tmp_;
  std::unique_ptr<index::SearchIndex> index_;
};

class SearchFixture : public SearchIndexFixture {
 protected:
  void SetUp() override {
    SearchIndexFixture::SetUp();
    exec(R"sql(
      WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 21)
      INSERT INTO files (id, folder_id, path, name, kind, size, modified, indexed_at, duration)
        SELECT i, CASE WHEN i BETWEEN 11 AND 20 THEN 'fb' ELSE 'fa' END,
               '/lib/file' || i, 'file' || i,
               CASE WHEN i <= 10 THEN 'image' WHEN i <= 20 THEN 'document' ELSE 'video' END,
               100, i * 1000, 1, CASE WHEN i = 21 THEN 30000 END FROM n;
      INSERT INTO favorites (file_id, added_at) VALUES (3, 500), (5, 900), (12, 900);
      INSERT INTO people (id, name, hidden, created_at) VALUES
        (3, 'Anna', 0, 1), (7, 'Anna Smith', 0, 1), (8, 'Tom', 0, 1), (9, 'tom', 0, 1),
        (10, 'Beach', 1, 1), (5, NULL, 0, 1);
      INSERT INTO face_tracks (id, file_id, start_ms, end_ms) VALUES
        (1, 21, 4000, 5000), (2, 21, 12000, 13000), (3, 21, 4000, 4500), (4, 21, 8000, 9000);
      INSERT INTO faces (id, file_id, track_id, person_id, x, y, w, h, score, quality, tier,
                         embedding) VALUES
        (101, 1, NULL, 7, 0, 0, .1, .1, 1, 0.5, 'compact', x'00'),
        (102, 1, NULL, 7, 0, 0, .1, .1, 1, 0.9, 'compact', x'00'),
        (103, 2, NULL, 7, 0, 0, .1, .1, 1, 0.7, 'compact', x'00'),
        (110, 2, NULL, 3, 0, 0, .1, .1, 1, 0.7, 'compact', x'00'),
        (104, 21, 1, 7, 0, 0, .1, .1, 1, 0.4, 'compact', x'00'),
        (105, 21, 2, 7, 0, 0, .1, .1, 1, 0.6, 'compact', x'00'),
        (106, 21, 3, 7, 0, 0, .1, .1, 1, 0.6, 'compact', x'00'),
        (111, 21, 4, 3, 0, 0, .1, .1, 1, 0.6, 'compact', x'00'),
        (120, 4, NULL, 5, 0, 0, .1, .1, 1, 0.9, 'balanced', x'00'),
        (130, 5, NULL, 8, 0, 0, .1, .1, 1, 0.9, 'compact', x'00'),
        (131, 6, NULL, 9, 0, 0, .1, .1, 1, 0.9, 'compact', x'00');
    )sql");
  }
};

}  // namespace lumetra::search
