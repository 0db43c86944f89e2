// The vector kernels of the resamplers, each chosen by the CPU at run time: the vertical pass of
// every filter (AVX-512, AVX2 or plain code) and, where AVX2 runs, the Catmull-Rom horizontal
// pass eight rows at a time. Every kernel gives the very floats and bytes of the plain code it
// stands for: the same products added in the same order, a multiplication and an addition always
// two roundings (the library is built with -ffp-contract=off).
//
// Thread contract: plain functions over the caller's buffers, callable from any thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imaging/resample.h"

namespace lumetra::imaging::detail {

// out[x] = sum over k of weights[k] × src[k × stride + x], for x below `columns` (at most
// `stride`): each sum starts at 0 and adds the products in tap order.
void vertical_pass(const uint8_t* src, size_t stride, uint32_t taps, const float* weights,
                   float* __restrict out, size_t columns);

// Whether the resizers run at AVX2 or above (vector_level), which interleave_eight and
// catmull_rom_across_eight need.
bool has_avx2();

#if defined(__x86_64__)
// The columns of a piece of the rows that the eight-row pass sums at a time (vertical_four is
// called for one piece after another of the same rows).
constexpr size_t kVerticalPiece = 512;

// vertical_pass of four output rows at once: out[r][x] = sum over k below count[r] of
// weights[r][k] × src[(first[r] + k) × stride + x], the same sums, each source row read and
// widened once for the rows that need it. first[0] is the least first, as a resize's rows have.
// Needs AVX2.
void vertical_four(const uint8_t* src, size_t stride, const uint32_t* first, const uint32_t* count,
                   const float* const* weights, float* const* out, size_t columns);

// Eight rows of `n` floats, `pitch` apart, as eight-lane columns: out[8 × i + r] = rows[r × pitch
// + i].
__attribute__((target("avx2"))) void interleave_eight(const float* rows, size_t pitch, size_t n,
                                                      float* __restrict out);

// The Catmull-Rom horizontal pass for eight rows at once from their interleaved lines (`tile`, as
// interleave_eight leaves them), output pixel x of row r at dst + r × dst_stride + 3 × x: a lane
// per row, each adding the same products in the same tap order as the pass of one row, and
// rounded to a byte as it does, so the same bytes; one weight serves all eight rows.
__attribute__((target("avx2"))) void catmull_rom_across_eight(const float* tile,
                                                              const CatmullRomResize::Axis& cols,
                                                              uint32_t width, uint8_t* dst,
                                                              size_t dst_stride);

// catmull_rom_across_eight into planes: the red, green and blue values of output pixel x of row
// r, the same bytes as floats, at planes[c] + r × stride + x for c = 0, 1, 2.
__attribute__((target("avx2"))) void catmull_rom_planes_eight(const float* tile,
                                                              const CatmullRomResize::Axis& cols,
                                                              uint32_t width,
                                                              float* const planes[3],
                                                              size_t stride);
#endif

}  // namespace lumetra::imaging::detail
