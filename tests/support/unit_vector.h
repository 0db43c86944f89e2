// Random unit vectors for generated libraries, in benchmarks and tests: normal values scaled to
// length 1, so that stored vectors spread over the sphere as a model's normalised outputs do.
// Pure; the caller's generator carries the state.
#pragma once

#include <cmath>
#include <cstddef>
#include <random>
#include <vector>

namespace lumetra::test {

inline std::vector<float> unit_vector(std::mt19937_64& rng, size_t dimensions) {
  std::normal_distribution<float> normal;
  std::vector<float> v(dimensions);
  float sum = 0;
  for (float& x : v) {
    x = normal(rng);
    sum += x * x;
  }
  for (float& x : v) x /= std::sqrt(sum);
  return v;
}

}  // namespace lumetra::test
