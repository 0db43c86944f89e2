#include "imaging/resample.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "imaging/resample_kernels.h"

namespace lumetra::imaging {
namespace {

using detail::has_avx2;
using detail::vertical_pass;

// Which source pixels feed one output pixel along an axis, and with what weights (summing to 1).
struct Taps {
  std::vector<uint32_t> first;   // per output pixel
  std::vector<uint32_t> offset;  // per output pixel, into weights; one extra entry at the end
  std::vector<float> weights;
};

Taps plan_axis(uint32_t src, uint32_t dst) {
  Taps taps;
  taps.first.reserve(dst);
  taps.offset.reserve(dst + 1);
  taps.offset.push_back(0);
  const double scale = static_cast<double>(src) / dst;
  if (src > dst) {
    for (uint32_t i = 0; i < dst; ++i) {
      double lo = i * scale, hi = (i + 1) * scale;
      auto start = static_cast<uint32_t>(lo);
      auto end = std::min<uint32_t>(src, static_cast<uint32_t>(std::ceil(hi)));
      taps.first.push_back(start);
      for (uint32_t j = start; j < end; ++j) {
        double cover = std::min<double>(hi, j + 1) - std::max<double>(lo, j);
        taps.weights.push_back(static_cast<float>(cover / scale));
      }
      taps.offset.push_back(static_cast<uint32_t>(taps.weights.size()));
    }
  } else {
    for (uint32_t i = 0; i < dst; ++i) {
      double x = (i + 0.5) * scale - 0.5;
      x = std::clamp(x, 0.0, static_cast<double>(src - 1));
      auto left = static_cast<uint32_t>(x);
      double frac = x - left;
      taps.first.push_back(left);
      taps.weights.push_back(static_cast<float>(1.0 - frac));
      if (left + 1 < src) taps.weights.push_back(static_cast<float>(frac));
      taps.offset.push_back(static_cast<uint32_t>(taps.weights.size()));
    }
  }
  return taps;
}

uint8_t to_byte(float v) { return static_cast<uint8_t>(std::clamp(v + 0.5f, 0.0f, 255.0f)); }

// A float buffer of the calling thread, kept between calls so that resizing picture after
// picture neither faults in nor clears fresh pages each time. Its contents are left over from
// the last use; one scratch at a time per thread (the resizers call no other resizer while
// they hold theirs). A buffer larger than a photo's needs is let go when the scratch ends, so a
// huge picture leaves no memory behind on the thread.
class Scratch {
 public:
  explicit Scratch(size_t count) : floats_(buffer()) {
    if (floats_.size() < count) floats_.resize(count);
  }
  ~Scratch() {
    if (floats_.size() > kKept) std::vector<float>().swap(floats_);
  }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;

  float* data() { return floats_.data(); }

 private:
  static constexpr size_t kKept = size_t{4} << 20;  // 16 MiB
  static std::vector<float>& buffer() {
    thread_local std::vector<float> floats;
    return floats;
  }
  std::vector<float>& floats_;
};

// The taps of the triangle filter along one axis, every output reading the same number of
// source samples: the weights of output i are weights[i × count ...], normalised, zero where the
// filter does not reach; the window is moved inside the source at the edges. A fixed count lets
// the loops over taps run without per-pixel bounds.
struct TriangleTaps {
  std::vector<uint32_t> first;
  std::vector<float> weights;
  size_t count = 0;
};

TriangleTaps triangle_taps(uint32_t src, uint32_t dst) {
  const double ratio = static_cast<double>(src) / dst;
  const double scale = std::max(ratio, 1.0);
  struct Window {
    int64_t lo = 0;
    std::vector<float> weights;
  };
  std::vector<Window> windows(dst);
  size_t count = 1;
  for (uint32_t i = 0; i < dst; ++i) {
    const double center = (i + 0.5) * ratio;
    const int64_t lo = std::max<int64_t>(static_cast<int64_t>(std::floor(center - scale)), 0);
    const int64_t hi = std::min<int64_t>(static_cast<int64_t>(std::ceil(center + scale)), src);
    Window& w = windows[i];
    w.lo = lo;
    double sum = 0;
    for (int64_t j = lo; j < hi; ++j) {
      const double v = std::max(0.0, 1.0 - std::abs((j + 0.5 - center) / scale));
      w.weights.push_back(static_cast<float>(v));
      sum += v;
    }
    if (sum <= 0) {
      // Cannot happen for sizes of at least 1, but never divide by zero.
      w.lo = std::min<int64_t>(static_cast<int64_t>(center), src - 1);
      w.weights.assign(1, 1.0f);
      sum = 1;
    }
    for (float& v : w.weights) v = static_cast<float>(v / sum);
    count = std::max(count, w.weights.size());
  }
  TriangleTaps taps;
  taps.count = count;
  taps.first.resize(dst);
  taps.weights.assign(size_t{dst} * count, 0.0f);
  for (uint32_t i = 0; i < dst; ++i) {
    const Window& w = windows[i];
    const int64_t first = std::min<int64_t>(w.lo, static_cast<int64_t>(src) - count);
    taps.first[i] = static_cast<uint32_t>(first);
    float* out = &taps.weights[i * count + static_cast<size_t>(w.lo - first)];
    std::copy(w.weights.begin(), w.weights.end(), out);
  }
  return taps;
}

double catmull_rom(double x) {
  x = std::abs(x);
  if (x < 1.0) return (1.5 * x - 2.5) * x * x + 1.0;
  if (x < 2.0) return ((-0.5 * x + 2.5) * x - 4.0) * x + 2.0;
  return 0.0;
}

// The source range and normalised weights of every output position along one axis of the
// Catmull-Rom filter.
CatmullRomResize::Axis cubic_taps(uint32_t in_size, uint32_t out_size) {
  const double scale = static_cast<double>(in_size) / out_size;
  const double filter_scale = std::max(scale, 1.0);
  const double support = 2.0 * filter_scale;
  CatmullRomResize::Axis taps;
  taps.stride = static_cast<size_t>(std::ceil(support)) * 2 + 2;
  taps.first.resize(out_size);
  taps.count.resize(out_size);
  taps.weights.assign(taps.stride * out_size, 0.0f);
  std::vector<double> w(taps.stride);
  for (uint32_t i = 0; i < out_size; ++i) {
    const double center = (i + 0.5) * scale;
    const int64_t lo = std::max<int64_t>(static_cast<int64_t>(std::floor(center - support)), 0);
    const int64_t hi = std::min<int64_t>(static_cast<int64_t>(std::ceil(center + support)),
                                         static_cast<int64_t>(in_size));
    const size_t n =
        std::min<size_t>(static_cast<size_t>(std::max<int64_t>(hi - lo, 1)), taps.stride);
    double sum = 0.0;
    for (size_t k = 0; k < n; ++k) {
      // The distance between the output's centre and the source pixel's centre.
      w[k] = catmull_rom((static_cast<double>(lo + k) + 0.5 - center) / filter_scale);
      sum += w[k];
    }
    taps.first[i] = static_cast<uint32_t>(std::min<int64_t>(lo, in_size - 1));
    taps.count[i] = static_cast<uint32_t>(n);
    for (size_t k = 0; k < n; ++k) {
      taps.weights[i * taps.stride + k] = static_cast<float>(sum != 0.0 ? w[k] / sum : 0.0);
    }
  }
  return taps;
}

// Four floats that the compiler keeps in one vector register.
using Float4 = float __attribute__((vector_size(16)));

Float4 load_floats4(const float* p) {
  Float4 v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

void store_rgb(Float4 sum, uint8_t* dst) {
  for (size_t c = 0; c < 3; ++c) dst[c] = to_byte(sum[c]);
}

// One output row of the Catmull-Rom filter from the vertically filtered RGB `line` (one float
// past its end readable). A pixel's red, green and blue sums are three lanes of one vector (the
// fourth reads the next pixel's red and is dropped), each adding its products in tap order as a
// sum per channel would; four pixels are summed at once so that their additions overlap.
void catmull_rom_across(const float* line, const CatmullRomResize::Axis& cols, uint32_t width,
                        uint8_t* dst) {
  uint32_t x = 0;
  for (; x + 4 <= width; x += 4) {
    const float* w[4];
    const float* px[4];
    uint32_t shared = cols.count[x];
    for (uint32_t i = 0; i < 4; ++i) {
      w[i] = &cols.weights[(x + i) * cols.stride];
      px[i] = line + size_t{cols.first[x + i]} * 3;
      shared = std::min(shared, cols.count[x + i]);
    }
    Float4 sum[4] = {};
    for (uint32_t k = 0; k < shared; ++k) {
      for (uint32_t i = 0; i < 4; ++i) sum[i] += w[i][k] * load_floats4(px[i] + 3 * k);
    }
    for (uint32_t i = 0; i < 4; ++i) {
      for (uint32_t k = shared; k < cols.count[x + i]; ++k) {
        sum[i] += w[i][k] * load_floats4(px[i] + 3 * k);
      }
      store_rgb(sum[i], dst + (x + i) * 3);
    }
  }
  for (; x < width; ++x) {
    const float* w = &cols.weights[x * cols.stride];
    const float* px = line + size_t{cols.first[x]} * 3;
    Float4 sum = {};
    for (uint32_t k = 0; k < cols.count[x]; ++k) sum += w[k] * load_floats4(px + 3 * k);
    store_rgb(sum, dst + x * 3);
  }
}

// The triangle filter for pictures of C channels, rows of `out` one at a time. Three- and
// four-channel pixels are summed as one vector of four lanes each (the fourth lane of an RGB
// pixel reads the next pixel's red and is dropped); every lane adds the same products in the same
// order as a sum per channel would.
template <size_t C>
void triangle_rows(const Image& image, Image& out) {
  constexpr bool kVector = C >= 3;
  const TriangleTaps across = triangle_taps(image.width, out.width);
  const TriangleTaps down = triangle_taps(image.height, out.height);
  const size_t src_row = image.row_bytes();
  Scratch line(src_row + (kVector ? 4 - C : 0));  // room for the last pixel's extra lane
  if constexpr (kVector && C == 3) line.data()[src_row] = 0.0f;
  for (uint32_t y = 0; y < out.height; ++y) {
    vertical_pass(&image.pixels[size_t{down.first[y]} * src_row], src_row,
                  static_cast<uint32_t>(down.count), &down.weights[y * down.count], line.data(),
                  src_row);
    uint8_t* dst = &out.pixels[y * out.row_bytes()];
    for (uint32_t x = 0; x < out.width; ++x) {
      const float* w = &across.weights[x * across.count];
      const float* px = line.data() + size_t{across.first[x]} * C;
      if constexpr (kVector) {
        Float4 sum = {0.0f, 0.0f, 0.0f, 0.0f};
        for (size_t k = 0; k < across.count; ++k, px += C) {
          Float4 p;
          std::memcpy(&p, px, sizeof p);
          sum += w[k] * p;
        }
        for (size_t c = 0; c < C; ++c) dst[x * C + c] = to_byte(sum[c]);
      } else {
        float sum[C] = {};
        for (size_t k = 0; k < across.count; ++k, px += C) {
          for (size_t c = 0; c < C; ++c) sum[c] += w[k] * px[c];
        }
        for (size_t c = 0; c < C; ++c) dst[x * C + c] = to_byte(sum[c]);
      }
    }
  }
}

}  // namespace

Size fit_within(Size size, uint32_t box) {
  if (size.width == 0 || size.height == 0) return {0, 0};
  double ratio =
      std::min(static_cast<double>(box) / size.width, static_cast<double>(box) / size.height);
  auto side = [&](uint32_t v) {
    double scaled = std::round(v * ratio);  // halves away from zero
    scaled = std::clamp(scaled, 1.0, static_cast<double>(std::numeric_limits<uint32_t>::max()));
    return static_cast<uint32_t>(scaled);
  };
  return {side(size.width), side(size.height)};
}

Image resize_area(const Image& image, Size target) {
  Image out;
  out.width = target.width;
  out.height = target.height;
  out.format = image.format;
  out.pixels.assign(out.row_bytes() * out.height, 0);
  if (image.empty() || target.width == 0 || target.height == 0) return out;
  if (image.size() == target) {
    out.pixels = image.pixels;
    return out;
  }
  const size_t ch = image.channels();

  // Horizontal pass into floats (target width × source height), then the vertical pass.
  const Taps tx = plan_axis(image.width, target.width);
  Scratch scratch(size_t{target.width} * image.height * ch);
  float* mid = scratch.data();
  for (uint32_t y = 0; y < image.height; ++y) {
    const uint8_t* src = image.pixels.data() + y * image.row_bytes();
    float* dst = mid + size_t{y} * target.width * ch;
    for (uint32_t x = 0; x < target.width; ++x) {
      const uint8_t* s = src + size_t{tx.first[x]} * ch;
      const float* w = tx.weights.data() + tx.offset[x];
      const uint32_t n = tx.offset[x + 1] - tx.offset[x];
      for (size_t c = 0; c < ch; ++c) {
        float sum = 0;
        for (uint32_t k = 0; k < n; ++k) sum += w[k] * s[k * ch + c];
        dst[x * ch + c] = sum;
      }
    }
  }

  const Taps ty = plan_axis(image.height, target.height);
  const size_t row = size_t{target.width} * ch;
  std::vector<float> acc(row);
  for (uint32_t y = 0; y < target.height; ++y) {
    std::fill(acc.begin(), acc.end(), 0.0f);
    const uint32_t n = ty.offset[y + 1] - ty.offset[y];
    for (uint32_t k = 0; k < n; ++k) {
      const float w = ty.weights[ty.offset[y] + k];
      const float* src = mid + size_t{ty.first[y] + k} * row;
      for (size_t i = 0; i < row; ++i) acc[i] += w * src[i];
    }
    uint8_t* dst = out.pixels.data() + y * row;
    for (size_t i = 0; i < row; ++i) dst[i] = to_byte(acc[i]);
  }
  return out;
}

// Rows are filtered one output row at a time (vertical pass into one float row, then horizontal),
// so the only intermediate buffer is a single source-width row.
Image resize_triangle(const Image& image, Size target) {
  Image out;
  out.width = target.width;
  out.height = target.height;
  out.format = image.format;
  out.pixels.assign(out.row_bytes() * target.height, 0);
  if (image.empty() || target.width == 0 || target.height == 0 ||
      image.pixels.size() < image.row_bytes() * image.height) {
    return out;
  }
  switch (image.format) {
    case PixelFormat::kGray:
      triangle_rows<1>(image, out);
      break;
    case PixelFormat::kGrayAlpha:
      triangle_rows<2>(image, out);
      break;
    case PixelFormat::kRgb:
      triangle_rows<3>(image, out);
      break;
    case PixelFormat::kRgba:
      triangle_rows<4>(image, out);
      break;
  }
  return out;
}

Image resize_catmull_rom(const Image& image, Size target) {
  if (image.width == target.width && image.height == target.height) return image;
  Image out{target.width, target.height, PixelFormat::kRgb, {}};
  out.pixels.resize(size_t{target.width} * target.height * 3);
  CatmullRomResize(image, target).rows(0, target.height, out.pixels.data(), out.row_bytes());
  return out;
}

CatmullRomResize::CatmullRomResize(const Image& image, Size target)
    : image_(image), target_(target) {
  if (image.empty() || target.width == 0 || target.height == 0 || image.size() == target) return;
  down_ = cubic_taps(image.height, target.height);
  across_ = cubic_taps(image.width, target.width);
}

template <class Sink>
void CatmullRomResize::run(uint32_t begin, uint32_t end, Sink& sink) const {
  if (image_.size() == target_) {
    for (uint32_t y = begin; y < end; ++y) sink.copy(y, &image_.pixels[y * image_.row_bytes()]);
    return;
  }
  if (image_.empty() || target_.width == 0) {
    for (uint32_t y = begin; y < end; ++y) sink.zero(y);
    return;
  }
  const size_t in_row = image_.row_bytes();
  uint32_t y = begin;
#if defined(__x86_64__)
  if (has_avx2() && end - begin >= 8) {
    // Eight rows at a time: their vertical sums a piece of the row at a time, interleaved so that
    // the horizontal pass sums all eight in one vector.
    constexpr size_t kPiece = detail::kVerticalPiece;
    Scratch buffer(in_row * 8 + 8 * kPiece);
    float* tile = buffer.data();
    float* lines = tile + in_row * 8;
    for (; y + 8 <= end; y += 8) {
      for (size_t x = 0; x < in_row; x += kPiece) {
        const size_t n = std::min(kPiece, in_row - x);
        for (uint32_t r = 0; r < 8; r += 4) {
          const float* weights[4];
          float* sums[4];
          for (uint32_t i = 0; i < 4; ++i) {
            weights[i] = &down_.weights[(y + r + i) * down_.stride];
            sums[i] = lines + (r + i) * kPiece;
          }
          detail::vertical_four(image_.pixels.data() + x, in_row, &down_.first[y + r],
                                &down_.count[y + r], weights, sums, n);
        }
        detail::interleave_eight(lines, kPiece, n, tile + x * 8);
      }
      sink.eight(y, tile);
    }
    if (y == end) return;
  }
#endif
  // One float more than a row: the four-lane loads of the last pixel read it (and drop it).
  Scratch line(in_row + 1);
  line.data()[in_row] = 0.0f;
  for (; y < end; ++y) {
    // Vertical pass into one row of floats, then the horizontal pass into the output row.
    vertical_pass(image_.pixels.data() + size_t{down_.first[y]} * in_row, in_row, down_.count[y],
                  &down_.weights[y * down_.stride], line.data(), in_row);
    sink.one(y, line.data());
  }
}

void CatmullRomResize::rows(uint32_t begin, uint32_t end, uint8_t* out, size_t out_stride) const {
  struct Bytes {
    const CatmullRomResize::Axis& across;
    uint32_t begin, width;
    uint8_t* out;
    size_t stride;
    uint8_t* row(uint32_t y) const { return out + (y - begin) * stride; }
    void copy(uint32_t y, const uint8_t* src) const { std::memcpy(row(y), src, size_t{width} * 3); }
    void zero(uint32_t y) const { std::memset(row(y), 0, size_t{width} * 3); }
#if defined(__x86_64__)
    void eight(uint32_t y, const float* tile) const {
      detail::catmull_rom_across_eight(tile, across, width, row(y), stride);
    }
#endif
    void one(uint32_t y, const float* line) const {
      catmull_rom_across(line, across, width, row(y));
    }
  } sink{across_, begin, target_.width, out, out_stride};
  run(begin, end, sink);
}

void CatmullRomResize::planes(uint32_t begin, uint32_t end, const std::array<float*, 3>& planes,
                              size_t plane_stride) const {
  struct Planes {
    const CatmullRomResize::Axis& across;
    uint32_t begin, width;
    const std::array<float*, 3>& planes;
    size_t stride;
    std::vector<uint8_t> bytes;  // one interleaved row, where the rows are made one at a time
    void copy(uint32_t y, const uint8_t* src) const {
      const size_t at = (y - begin) * stride;
      for (uint32_t x = 0; x < width; ++x) {
        for (size_t c = 0; c < 3; ++c) planes[c][at + x] = src[3 * x + c];
      }
    }
    void zero(uint32_t y) const {
      for (float* plane : planes) std::fill_n(plane + (y - begin) * stride, width, 0.0f);
    }
#if defined(__x86_64__)
    void eight(uint32_t y, const float* tile) const {
      const size_t at = (y - begin) * stride;
      float* const rows[3] = {planes[0] + at, planes[1] + at, planes[2] + at};
      detail::catmull_rom_planes_eight(tile, across, width, rows, stride);
    }
#endif
    void one(uint32_t y, const float* line) {
      bytes.resize(size_t{width} * 3);
      catmull_rom_across(line, across, width, bytes.data());
      copy(y, bytes.data());
    }
  } sink{across_, begin, target_.width, planes, plane_stride, {}};
  run(begin, end, sink);
}

Image to_rgb(Image image) {
  if (image.format == PixelFormat::kRgb) return image;
  const size_t ch = image.channels();
  const size_t count = size_t{image.width} * image.height;
  std::vector<uint8_t> rgb(count * 3);
  const uint8_t* src = image.pixels.data();
  for (size_t i = 0; i < count; ++i, src += ch) {
    if (ch <= 2) {
      rgb[3 * i] = rgb[3 * i + 1] = rgb[3 * i + 2] = src[0];
    } else {
      rgb[3 * i] = src[0];
      rgb[3 * i + 1] = src[1];
      rgb[3 * i + 2] = src[2];
    }
  }
  image.pixels = std::move(rgb);
  image.format = PixelFormat::kRgb;
  return image;
}

}  // namespace lumetra::imaging
