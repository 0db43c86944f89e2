/*
 * Pins the exact JSON text of hits and the edges of HitLimit. Comparing whole dumped strings makes
 * member order, nulls and left-out keys all count, so reordering the assignments in to_json fails
 * here.
 */
#include "search/search_types.h"

#include <gtest/gtest.h>

#include <limits>

namespace lumetra::search {
namespace {

// Leaves the optional file members unset, so they appear as null until a test fills them.
index::FileRecord photo() {
  index::FileRecord file;
  file.id = 7;
  file.folder_id = "f1";
  file.path = "/a/p.jpg";
  file.name = "p.jpg";
  file.kind = "image";
  file.size = 10;
  file.modified = 1700000000000;
  return file;
}

// Ends with a comma because the hit's own members follow directly in the expected text.
constexpr const char* kPhotoMembers =
    R"("id":7,"folderId":"f1","path":"/a/p.jpg","name":"p.jpg","kind":"image","size":10,)"
    R"("modified":1700000000000,"width":null,"height":null,"thumb":null,"durationMs":null,)";

TEST(SearchHitJsonTest, MembersInOrderNullsForEmptyAndFaceMembersOnlyWhenSet) {
  // Widened to double, 0.1f would print as 0.10000000149011612; the expected 0.1 shows that
  // json_float avoids this.
  SearchHit plain{.file = photo(), .score = 0.1f};
  SearchHit face{.file = photo(),
                 .score = std::numeric_limits<float>::quiet_NaN(),
                 .page = 3,
                 .snippet = "text",
                 .time_ms = 4000,
                 .available = false,
                 .volume_label = "Backup",
                 .favorite = true,
                 .reason = kPersonReason,
                 .face_id = 12,
                 .person_name = "Ann",
                 .face_crop = "/crops/12.jpg",
                 .moments = std::vector<uint32_t>{0, 4000}};
  face.file.width = 640;
  face.file.duration = 90500;
  const SearchHit hits[] = {plain, face};
  EXPECT_EQ(
      to_json(hits).dump(),
      std::string("[{") + kPhotoMembers +
          R"("score":0.1,"page":null,"snippet":null,"timeMs":null,"available":true,)"
          R"("volumeLabel":null,"favorite":false},)"
          R"({"id":7,"folderId":"f1","path":"/a/p.jpg","name":"p.jpg","kind":"image",)"
          R"("size":10,"modified":1700000000000,"width":640,"height":null,"thumb":null,)"
          R"("durationMs":90500,"score":null,"page":3,"snippet":"text","timeMs":4000,)"
          R"("available":false,"volumeLabel":"Backup","favorite":true,"reason":"person",)"
          R"("faceId":12,"personName":"Ann","faceCrop":"/crops/12.jpg","moments":[0,4000]}])");
  // An empty list must still give an array, not null.
  EXPECT_EQ(to_json(std::span<const SearchHit>()).dump(), "[]");
}

TEST(HitLimitTest, DefaultNegativeAndSaturatingProduct) {
  const int64_t max = std::numeric_limits<int64_t>::max();
  // In the row max / 4 + 1, the count is 2^61; four times that is 2^63, one above INT64_MAX, so it
  // is the smallest count for which times(4) saturates.
  struct Case {
    std::optional<int64_t> argument;
    int64_t count;
    int64_t four_times;
  } cases[] = {
      {std::nullopt, 60, 240},
      {-1, 0, 0},
      {std::numeric_limits<int64_t>::min(), 0, 0},
      {0, 0, 0},
      {8, 8, 32},
      {max / 4 + 1, max / 4 + 1, max},
      {max, max, max},
  };
  for (const Case& c : cases) {
    HitLimit limit = HitLimit::from_argument(c.argument);
    // The -999 only labels the absent argument in a failure message.
    EXPECT_EQ(limit.count(), c.count) << c.argument.value_or(-999);
    EXPECT_EQ(limit.none(), c.count == 0);
    EXPECT_EQ(limit.times(4).count(), c.four_times) << c.argument.value_or(-999);
  }
}

}  // namespace
}  // namespace lumetra::search
