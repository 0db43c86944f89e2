#include "faces/quality.h"

#include <gtest/gtest.h>

#include <vector>

namespace lumetra::faces::quality {
namespace {

TEST(LaplacianVarianceTest, InteriorCellsOnly) {
  // Interior cells of this 4 × 3 grid: Laplacians 23 and 28, variance 6.25. With a zero border
  // they are -4 and 1: the same variance, as the border only enters as neighbours.
  const std::vector<float> grid = {9, 9, 9, 9,  //
                                   9, 1, 0, 9,  //
                                   9, 9, 9, 9};
  const std::vector<float> flat(12, 9.0f);
  EXPECT_FLOAT_EQ(laplacian_variance(std::vector<float>{0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0}, 4, 3),
                  6.25f);
  EXPECT_FLOAT_EQ(laplacian_variance(flat, 4, 3), 0.0f);
  EXPECT_FLOAT_EQ(laplacian_variance(grid, 4, 3), 6.25f);
  // Too small, or fewer cells than the size says.
  EXPECT_EQ(laplacian_variance(grid, 2, 6), 0.0f);
  EXPECT_EQ(laplacian_variance(grid, 12, 1), 0.0f);
  EXPECT_EQ(laplacian_variance(grid, 4, 4), 0.0f);
}

}  // namespace
}  // namespace lumetra::faces::quality
