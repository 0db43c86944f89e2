#include "imaging/resample_kernels.h"

#include <algorithm>
#include <atomic>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace lumetra::imaging::detail {
namespace {

// out[x] = sum over k of weights[k] × src[k × stride + x], for x below `columns` (at most
// `stride`): each sum starts at 0 and adds the products in tap order. Works through the row in
// pieces that stay in the first-level cache while every tap is added.
void vertical_pass_plain(const uint8_t* src, size_t stride, uint32_t taps, const float* weights,
                         float* __restrict out, size_t columns) {
  constexpr size_t kPiece = 1024;
  for (size_t begin = 0; begin < columns; begin += kPiece) {
    const size_t n = std::min(kPiece, columns - begin);
    float* __restrict acc = out + begin;
    std::fill(acc, acc + n, 0.0f);
    for (uint32_t k = 0; k < taps; ++k) {
      const uint8_t* __restrict row = src + k * stride + begin;
      const float w = weights[k];
      for (size_t x = 0; x < n; ++x) acc[x] += w * static_cast<float>(row[x]);
    }
  }
}

#if defined(__x86_64__)
// Eight bytes as eight floats.
__attribute__((target("avx2"), always_inline)) inline __m256 floats_at(const uint8_t* p) {
  const __m128i bytes = _mm_loadl_epi64(reinterpret_cast<const __m128i*>(p));
  return _mm256_cvtepi32_ps(_mm256_cvtepu8_epi32(bytes));
}

// vertical_pass_plain with AVX2 for the first `columns` columns: the same sums, each a lane that
// starts at 0 and adds the rounded products in tap order (no fused multiply-add: the target has
// none), so the same floats. Sixty-four columns stay in registers while every tap is added, so per
// tap only the source bytes are read.
__attribute__((target("avx2"))) void vertical_pass_avx2(const uint8_t* src, size_t stride,
                                                        uint32_t taps, const float* weights,
                                                        float* __restrict out, size_t columns) {
  constexpr size_t kLanes = 8;
  constexpr size_t kBlock = 8 * kLanes;
  size_t x = 0;
  for (; x + kBlock <= columns; x += kBlock) {
    __m256 a[kBlock / kLanes];
    for (__m256& v : a) v = _mm256_setzero_ps();
    const uint8_t* row = src + x;
    for (uint32_t k = 0; k < taps; ++k, row += stride) {
      const __m256 w = _mm256_set1_ps(weights[k]);
      for (size_t j = 0; j < kBlock / kLanes; ++j) {
        a[j] = _mm256_add_ps(a[j], _mm256_mul_ps(w, floats_at(row + kLanes * j)));
      }
    }
    for (size_t j = 0; j < kBlock / kLanes; ++j) _mm256_storeu_ps(out + x + kLanes * j, a[j]);
  }
  for (; x + kLanes <= columns; x += kLanes) {
    __m256 a = _mm256_setzero_ps();
    const uint8_t* row = src + x;
    for (uint32_t k = 0; k < taps; ++k, row += stride) {
      a = _mm256_add_ps(a, _mm256_mul_ps(_mm256_set1_ps(weights[k]), floats_at(row)));
    }
    _mm256_storeu_ps(out + x, a);
  }
  if (x < columns) vertical_pass_plain(src + x, stride, taps, weights, out + x, columns - x);
}

// Sixteen bytes as sixteen floats.
__attribute__((target("avx512f"), always_inline)) inline __m512 floats16_at(const uint8_t* p) {
  const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
  return _mm512_cvtepi32_ps(_mm512_cvtepu8_epi32(bytes));
}

// vertical_pass_avx2 with sixteen lanes and 128 columns in registers. This target has fused
// multiply-add, which would round once where the plain sums round twice: the library is built
// with -ffp-contract=off so that the multiplication and the addition stay two roundings.
__attribute__((target("avx512f"))) void vertical_pass_avx512(const uint8_t* src, size_t stride,
                                                             uint32_t taps, const float* weights,
                                                             float* __restrict out,
                                                             size_t columns) {
  constexpr size_t kLanes = 16;
  constexpr size_t kBlock = 8 * kLanes;
  size_t x = 0;
  for (; x + kBlock <= columns; x += kBlock) {
    __m512 a[kBlock / kLanes];
    for (__m512& v : a) v = _mm512_setzero_ps();
    const uint8_t* row = src + x;
    for (uint32_t k = 0; k < taps; ++k, row += stride) {
      const __m512 w = _mm512_set1_ps(weights[k]);
      for (size_t j = 0; j < kBlock / kLanes; ++j) {
        a[j] = _mm512_add_ps(a[j], _mm512_mul_ps(w, floats16_at(row + kLanes * j)));
      }
    }
    for (size_t j = 0; j < kBlock / kLanes; ++j) _mm512_storeu_ps(out + x + kLanes * j, a[j]);
  }
  if (x < columns) vertical_pass_avx2(src + x, stride, taps, weights, out + x, columns - x);
}

// vertical_four from column x on, a row at a time.
__attribute__((target("avx2"))) void vertical_four_rest(
    const uint8_t* src, size_t stride, const uint32_t* first, const uint32_t* count,
    const float* const* weights, float* const* out, size_t x, size_t columns) {
  if (x == columns) return;
  for (size_t r = 0; r < 4; ++r) {
    vertical_pass_avx2(src + size_t{first[r]} * stride + x, stride, count[r], weights[r],
                       out[r] + x, columns - x);
  }
}

__attribute__((target("avx512f"))) void vertical_four_avx512(const uint8_t* src, size_t stride,
                                                             const uint32_t* first,
                                                             const uint32_t* count,
                                                             const float* const* weights,
                                                             float* const* out, size_t columns) {
  // Four rows of four vectors in registers: the source rows the four read are walked down once,
  // each vector loaded and widened once and added, in tap order, to the rows that read it.
  constexpr size_t kLanes = 16;
  constexpr size_t kVectors = 4;
  const uint32_t top = first[0];
  uint32_t bottom = 0;
  for (size_t r = 0; r < 4; ++r) bottom = std::max(bottom, first[r] + count[r]);
  size_t x = 0;
  for (; x + kVectors * kLanes <= columns; x += kVectors * kLanes) {
    __m512 a[4][kVectors];
    for (auto& row : a) {
      for (__m512& v : row) v = _mm512_setzero_ps();
    }
    const uint8_t* line = src + size_t{top} * stride + x;
    for (uint32_t y = top; y < bottom; ++y, line += stride) {
      __m512 p[kVectors];
      // The rows are too many streams for the hardware to foresee: ask for this row's bytes of
      // the next piece, which the next call reads.
      _mm_prefetch(reinterpret_cast<const char*>(line + kVerticalPiece), _MM_HINT_T0);
      for (size_t j = 0; j < kVectors; ++j) p[j] = floats16_at(line + kLanes * j);
      for (size_t r = 0; r < 4; ++r) {
        if (y < first[r] || y - first[r] >= count[r]) continue;
        const __m512 w = _mm512_set1_ps(weights[r][y - first[r]]);
        for (size_t j = 0; j < kVectors; ++j)
          a[r][j] = _mm512_add_ps(a[r][j], _mm512_mul_ps(w, p[j]));
      }
    }
    for (size_t r = 0; r < 4; ++r) {
      for (size_t j = 0; j < kVectors; ++j) _mm512_storeu_ps(out[r] + x + kLanes * j, a[r][j]);
    }
  }
  vertical_four_rest(src, stride, first, count, weights, out, x, columns);
}
#endif

VectorLevel cpu_level() {
#if defined(__x86_64__)
  if (__builtin_cpu_supports("avx512f")) return VectorLevel::kAvx512;
  if (__builtin_cpu_supports("avx2")) return VectorLevel::kAvx2;
#endif
  return VectorLevel::kPlain;
}

std::atomic<VectorLevel> cap{VectorLevel::kAvx512};

}  // namespace

bool has_avx2() { return vector_level() >= VectorLevel::kAvx2; }

void vertical_pass(const uint8_t* src, size_t stride, uint32_t taps, const float* weights,
                   float* __restrict out, size_t columns) {
#if defined(__x86_64__)
  switch (vector_level()) {
    case VectorLevel::kAvx512:
      vertical_pass_avx512(src, stride, taps, weights, out, columns);
      return;
    case VectorLevel::kAvx2:
      vertical_pass_avx2(src, stride, taps, weights, out, columns);
      return;
    case VectorLevel::kPlain:
      break;
  }
#endif
  vertical_pass_plain(src, stride, taps, weights, out, columns);
}

#if defined(__x86_64__)
void vertical_four(const uint8_t* src, size_t stride, const uint32_t* first, const uint32_t* count,
                   const float* const* weights, float* const* out, size_t columns) {
  if (vector_level() == VectorLevel::kAvx512) {
    vertical_four_avx512(src, stride, first, count, weights, out, columns);
  } else {
    // Sixteen registers hold too few rows of sums for the shared walk to pay: a row at a time.
    vertical_four_rest(src, stride, first, count, weights, out, 0, columns);
  }
}

// The usual 8 × 8 transpose, in place: r[j][i] becomes r[i][j]. Pairs of rows, then quadruples,
// then the two halves.
__attribute__((target("avx2"), always_inline)) inline void transpose_eight(__m256 r[8]) {
  const __m256 t0 = _mm256_unpacklo_ps(r[0], r[1]);
  const __m256 t1 = _mm256_unpackhi_ps(r[0], r[1]);
  const __m256 t2 = _mm256_unpacklo_ps(r[2], r[3]);
  const __m256 t3 = _mm256_unpackhi_ps(r[2], r[3]);
  const __m256 t4 = _mm256_unpacklo_ps(r[4], r[5]);
  const __m256 t5 = _mm256_unpackhi_ps(r[4], r[5]);
  const __m256 t6 = _mm256_unpacklo_ps(r[6], r[7]);
  const __m256 t7 = _mm256_unpackhi_ps(r[6], r[7]);
  const __m256 u0 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u1 = _mm256_shuffle_ps(t0, t2, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u2 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u3 = _mm256_shuffle_ps(t1, t3, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u4 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u5 = _mm256_shuffle_ps(t4, t6, _MM_SHUFFLE(3, 2, 3, 2));
  const __m256 u6 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(1, 0, 1, 0));
  const __m256 u7 = _mm256_shuffle_ps(t5, t7, _MM_SHUFFLE(3, 2, 3, 2));
  r[0] = _mm256_permute2f128_ps(u0, u4, 0x20);
  r[1] = _mm256_permute2f128_ps(u1, u5, 0x20);
  r[2] = _mm256_permute2f128_ps(u2, u6, 0x20);
  r[3] = _mm256_permute2f128_ps(u3, u7, 0x20);
  r[4] = _mm256_permute2f128_ps(u0, u4, 0x31);
  r[5] = _mm256_permute2f128_ps(u1, u5, 0x31);
  r[6] = _mm256_permute2f128_ps(u2, u6, 0x31);
  r[7] = _mm256_permute2f128_ps(u3, u7, 0x31);
}

__attribute__((target("avx2"))) void interleave_eight(const float* rows, size_t pitch, size_t n,
                                                      float* __restrict out) {
  size_t i = 0;
  for (; i + 8 <= n; i += 8, out += 64) {
    __m256 r[8];
    for (size_t j = 0; j < 8; ++j) r[j] = _mm256_loadu_ps(rows + j * pitch + i);
    transpose_eight(r);
    for (size_t j = 0; j < 8; ++j) _mm256_storeu_ps(out + 8 * j, r[j]);
  }
  for (; i < n; ++i, out += 8) {
    for (size_t j = 0; j < 8; ++j) out[j] = rows[j * pitch + i];
  }
}

// The red, green and blue sums of output pixel x for eight rows (a lane per row), rounded as
// to_byte does: clamp(v + 0.5, 0, 255), then cut towards zero.
__attribute__((target("avx2"), always_inline)) inline void pixel_eight(
    const float* tile, const CatmullRomResize::Axis& cols, uint32_t x, __m256i bytes[3]) {
  const __m256 half = _mm256_set1_ps(0.5f);
  const __m256 zero = _mm256_setzero_ps();
  const __m256 top = _mm256_set1_ps(255.0f);
  const float* w = &cols.weights[x * cols.stride];
  const float* p = tile + size_t{cols.first[x]} * 24;
  __m256 a[3] = {zero, zero, zero};
  for (uint32_t k = 0; k < cols.count[x]; ++k, p += 24) {
    const __m256 wk = _mm256_set1_ps(w[k]);
    for (size_t c = 0; c < 3; ++c) {
      a[c] = _mm256_add_ps(a[c], _mm256_mul_ps(wk, _mm256_loadu_ps(p + 8 * c)));
    }
  }
  for (size_t c = 0; c < 3; ++c) {
    const __m256 v = _mm256_min_ps(_mm256_max_ps(_mm256_add_ps(a[c], half), zero), top);
    bytes[c] = _mm256_cvttps_epi32(v);
  }
}

__attribute__((target("avx2"))) void catmull_rom_planes_eight(const float* tile,
                                                              const CatmullRomResize::Axis& cols,
                                                              uint32_t width,
                                                              float* const planes[3],
                                                              size_t stride) {
  uint32_t x = 0;
  // Eight pixels at a time: their values, a lane per row, turned into eight floats per row.
  for (; x + 8 <= width; x += 8) {
    __m256 values[3][8];
    for (uint32_t i = 0; i < 8; ++i) {
      __m256i bytes[3];
      pixel_eight(tile, cols, x + i, bytes);
      for (size_t c = 0; c < 3; ++c) values[c][i] = _mm256_cvtepi32_ps(bytes[c]);
    }
    for (size_t c = 0; c < 3; ++c) {
      transpose_eight(values[c]);
      for (size_t r = 0; r < 8; ++r) _mm256_storeu_ps(planes[c] + r * stride + x, values[c][r]);
    }
  }
  for (; x < width; ++x) {
    __m256i bytes[3];
    pixel_eight(tile, cols, x, bytes);
    for (size_t c = 0; c < 3; ++c) {
      alignas(32) float values[8];
      _mm256_store_ps(values, _mm256_cvtepi32_ps(bytes[c]));
      for (size_t r = 0; r < 8; ++r) planes[c][r * stride + x] = values[r];
    }
  }
}

__attribute__((target("avx2"))) void catmull_rom_across_eight(const float* tile,
                                                              const CatmullRomResize::Axis& cols,
                                                              uint32_t width, uint8_t* dst,
                                                              size_t dst_stride) {
  for (uint32_t x = 0; x < width; ++x) {
    alignas(32) int32_t bytes[3][8];
    __m256i sums[3];
    pixel_eight(tile, cols, x, sums);
    for (size_t c = 0; c < 3; ++c)
      _mm256_store_si256(reinterpret_cast<__m256i*>(bytes[c]), sums[c]);
    uint8_t* d = dst + size_t{x} * 3;
    for (size_t r = 0; r < 8; ++r, d += dst_stride) {
      for (size_t c = 0; c < 3; ++c) d[c] = static_cast<uint8_t>(bytes[c][r]);
    }
  }
}
#endif

}  // namespace lumetra::imaging::detail

namespace lumetra::imaging {

VectorLevel vector_level() {
  static const VectorLevel cpu = detail::cpu_level();
  return std::min(cpu, detail::cap.load(std::memory_order_relaxed));
}

VectorLevel cap_vector_level(VectorLevel level) {
  return detail::cap.exchange(level, std::memory_order_relaxed);
}

}  // namespace lumetra::imaging
