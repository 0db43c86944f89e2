/*
 * Pins down the choice of a dominant face and the order of tied values, using small hand-made
 * lists.
 */
#include "faces/face_order.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumetra::faces::group {
namespace {

TEST(DominantFace, ChosenElseTheOnlyElseTwiceTheNext) {
  struct Case {
    std::vector<float> sizes;
    std::optional<size_t> chosen;
    std::optional<size_t> dominant;
  };
  // An explicit choice wins even when it is the smaller face. Without one, 0.20 against 0.10 just
  // reaches the factor of two, while 0.20 against 0.11 falls short of 0.22.
  const Case cases[] = {
      {{}, std::nullopt, std::nullopt},
      {{0.1f, 0.3f}, 0, 0},
      {{0.3f, 0.1f, 0.2f}, 7, std::nullopt},  // a choice past the end is ignored
      {{0.01f}, std::nullopt, 0},
      {{0.20f, 0.10f}, std::nullopt, 0},
      {{0.20f, 0.11f}, std::nullopt, std::nullopt},
      {{0.2f, 0.2f}, std::nullopt, std::nullopt},
      {{0.1f, 0.3f, 0.1f}, std::nullopt, 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dominant_face(c.sizes, c.chosen), c.dominant) << testing::PrintToString(c.sizes);
  }
}

TEST(SortIndicesByValue, LargestFirstEqualValuesInPositionOrder) {
  const std::vector<float> values = {0.5f, 2.0f, 0.5f, -0.0f, 0.0f, 2.0f};
  // Positive zero ranks above negative zero, so position 4 precedes 3.
  EXPECT_EQ(sort_indices_by_value(values), (std::vector<size_t>{1, 5, 0, 2, 4, 3}));
}

}  // namespace
}  // namespace lumetra::faces::group
