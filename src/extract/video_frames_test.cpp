#include "extract/video_frames.h"

#include <gtest/gtest.h>

namespace lumetra::index::video_frames {
namespace {

using Signature = std::vector<uint8_t>;

Signature flat(uint8_t value) { return Signature(256, value); }

TEST(VideoFramesTest, IntervalAndTheSecondPass) {
  EXPECT_EQ(sampling_interval(0), 3.0);
  EXPECT_EQ(sampling_interval(360), 3.0);
  EXPECT_EQ(sampling_interval(3600), 30.0);

  struct Case {
    size_t frames;
    double duration;
    bool again;
  };
  // A minute: 60 / max(4.5, 12) = 5 frames are enough. An hour at interval 30: 3600 / 45 = 80.
  for (const Case& c : {Case{4, 60, true}, Case{5, 60, false}, Case{79, 3600, true},
                        Case{80, 3600, false}, Case{0, 0, false}}) {
    EXPECT_EQ(needs_full_decode(c.frames, c.duration, sampling_interval(c.duration)), c.again)
        << c.frames << " frames of " << c.duration << " s";
  }
}

TEST(VideoFramesTest, NearDuplicatesAreComparedWithTheLastKeptFrame) {
  // 10 → 15 differs by 5 (dropped), 10 → 16 by 6 (kept); 16 → 20 by 4 (dropped) even though
  // 15 → 20 would count as 5 from the dropped frame.
  EXPECT_EQ(distinct_frames({flat(10), flat(15), flat(16), flat(20), flat(40)}),
            (std::vector<size_t>{0, 2, 4}));
  EXPECT_EQ(distinct_frames({flat(7), flat(7), flat(7)}), std::vector<size_t>{0});
  EXPECT_TRUE(distinct_frames({}).empty());
  // Only the common length is compared, over the earlier signature's length.
  EXPECT_FLOAT_EQ(mean_difference(Signature(4, 0), Signature(2, 12)), 6.0f);
  EXPECT_FLOAT_EQ(mean_difference({}, Signature(2, 12)), 0.0f);
}

TEST(VideoFramesTest, ThumbnailIsTheFirstBrightEnoughFrame) {
  EXPECT_EQ(thumbnail_frame({flat(0), flat(29), flat(30), flat(200)}), 2u);
  EXPECT_EQ(thumbnail_frame({flat(0), flat(10)}), 0u);
}

TEST(VideoFramesTest, SignatureIsSixteenBySixteenGrey) {
  imaging::Image white{40, 30, imaging::PixelFormat::kRgb, std::vector<uint8_t>(40 * 30 * 3, 255)};
  EXPECT_EQ(signature(white), flat(255));
  // Left half black, right half white: the grey bytes follow the picture's layout.
  imaging::Image halves{32, 8, imaging::PixelFormat::kGray, {}};
  for (int y = 0; y < 8; ++y) {
    for (int x = 0; x < 32; ++x) halves.pixels.push_back(x < 16 ? 0 : 255);
  }
  Signature s = signature(halves);
  ASSERT_EQ(s.size(), 256u);
  EXPECT_EQ(s[16 * 5 + 0], 0);
  EXPECT_EQ(s[16 * 5 + 15], 255);
}

}  // namespace
}  // namespace lumetra::index::video_frames
