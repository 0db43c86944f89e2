/*
 * Checks the resizers and the RGB conversion on small pictures, either against values worked out
 * by hand or against slow reference filters written here. The triangle reference works in double
 * precision and allows one level of difference. The Catmull-Rom reference repeats the float sums
 * in the order the resizer promises, so its bytes must match exactly, for the whole picture, for
 * bands of rows and for float planes. Random pictures come from fixed seeds, so a failing case
 * comes back on the next run.
 */
#include "imaging/resample.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <random>

#include "tests/support/vector_levels.h"

namespace lumetra::imaging {
namespace {

// `pixel` must hold one byte per channel of `format`, as nothing here checks it. The pixel count
// is widened to size_t before multiplying so that it cannot wrap at 32 bits.
Image filled(uint32_t w, uint32_t h, PixelFormat format, std::vector<uint8_t> pixel) {
  Image image{w, h, format, {}};
  for (size_t i = 0; i < size_t{w} * h; ++i) {
    image.pixels.insert(image.pixels.end(), pixel.begin(), pixel.end());
  }
  return image;
}

Image gray_row(std::vector<uint8_t> values) {
  // Braces evaluate their items from left to right, so the size is read before the vector is moved
  // from.
  return Image{static_cast<uint32_t>(values.size()), 1, PixelFormat::kGray, std::move(values)};
}

// The cases cover the rounding rules. For 6000 × 4000 in 2560 the scale is 0.42667 and the height
// 1706.67 becomes 1707. For 720 × 1 in 360 the height is exactly 0.5 and rounds up to 1, while for
// 10000 × 1 it is 0.036, rounds to 0 and is raised to 1.
TEST(FitWithinTest, OneSideMeetsTheBox) {
  struct Case {
    Size in;
    uint32_t box;
    Size out;
  } cases[] = {
      {{4000, 3000}, 360, {360, 270}}, {{1000, 4000}, 360, {90, 360}},
      {{100, 50}, 360, {360, 180}},    {{10000, 1}, 360, {360, 1}},
      {{1, 1}, 360, {360, 360}},       {{6000, 4000}, 2560, {2560, 1707}},
      {{4000, 3001}, 360, {360, 270}}, {{720, 1}, 360, {360, 1}},
      {{0, 10}, 360, {0, 0}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fit_within(c.in, c.box), c.out) << c.in.width << "x" << c.in.height;
  }
}

// In the enlarging case the four output centres fall at source positions -0.25, 0.25, 0.75 and
// 1.25, counted from the first pixel's centre. The outer two lie beyond the end centres and take
// the end values, the inner two give 25 and 75.
TEST(ResizeAreaTest, ShrinkingAveragesTheCoveredPixels) {
  struct Case {
    std::vector<uint8_t> in;
    uint32_t width;
    std::vector<uint8_t> out;
  } cases[] = {
      {{0, 100, 200, 255}, 2, {50, 228}},  // whole pixels: (200 + 255) / 2 = 227.5
      {{0, 90, 180}, 2, {30, 150}},        // half of the middle pixel each
      {{10, 20, 30, 40, 50, 60}, 1, {35}},
      {{0, 100}, 4, {0, 25, 75, 100}},  // enlarging: bilinear between centres
      {{7, 9, 11}, 3, {7, 9, 11}},      // same size: a copy
  };
  for (const auto& c : cases) {
    Image out = resize_area(gray_row(c.in), {c.width, 1});
    EXPECT_EQ(out.pixels, c.out);
  }
}

TEST(ResizeAreaTest, KeepsTheMeanColourAndTheFormat) {
  std::mt19937 random(3);
  Image image{123, 77, PixelFormat::kRgba, std::vector<uint8_t>(123 * 77 * 4)};
  for (auto& v : image.pixels) v = static_cast<uint8_t>(random());
  auto mean = [](const Image& im, size_t channel) {
    double sum = 0;
    for (size_t i = channel; i < im.pixels.size(); i += im.channels()) sum += im.pixels[i];
    return sum / (static_cast<double>(im.width) * im.height);
  };
  // The targets shrink both axes, then only the width, then only the height, so a fault in one
  // pass shows on its own.
  for (Size target : {Size{40, 25}, Size{17, 77}, Size{123, 9}}) {
    Image out = resize_area(image, target);
    ASSERT_EQ(out.size(), target);
    ASSERT_EQ(out.format, PixelFormat::kRgba);
    // Area averaging gives each source pixel the same total weight, so the mean is kept except for
    // rounding. Rounding to a byte shifts an output by at most half a level, and 0.6 leaves a
    // little room for float error.
    for (size_t c = 0; c < 4; ++c) EXPECT_NEAR(mean(out, c), mean(image, c), 0.6);
  }
}

TEST(ResizeTriangleTest, KeepsEveryChannelOfAnyFormat) {
  // Grey with alpha: a flat picture stays flat in each channel, whatever the reduction.
  Image flat{50, 30, PixelFormat::kGrayAlpha, {}};
  for (int i = 0; i < 50 * 30; ++i) flat.pixels.insert(flat.pixels.end(), {200, 40});
  Image small = resize_triangle(flat, {16, 16});
  EXPECT_EQ(small.format, PixelFormat::kGrayAlpha);
  // Stops the test on a wrong size, because the loop below reads two bytes at a time by index.
  ASSERT_EQ(small.pixels.size(), 16u * 16 * 2);
  for (size_t i = 0; i < small.pixels.size(); i += 2) {
    ASSERT_EQ(small.pixels[i], 200) << i;
    ASSERT_EQ(small.pixels[i + 1], 40) << i;
  }
  EXPECT_EQ(resize_triangle(Image{}, {4, 4}).pixels, std::vector<uint8_t>(4 * 4 * 3, 0));
}

// The triangle filter straight from its definition, in double precision: output i of an axis
// is centred on source position (i + 0.5) × ratio, and source sample j weighs
// max(0, 1 - |j + 0.5 - centre| / max(ratio, 1)), normalised.
std::vector<std::vector<double>> reference_weights(uint32_t src, uint32_t dst) {
  std::vector<std::vector<double>> weights(dst, std::vector<double>(src, 0.0));
  const double ratio = static_cast<double>(src) / dst;
  // The triangle reaches one source pixel each way when enlarging and `ratio` pixels when
  // shrinking.
  const double scale = std::max(ratio, 1.0);
  for (uint32_t i = 0; i < dst; ++i) {
    const double center = (i + 0.5) * ratio;
    double sum = 0;
    for (uint32_t j = 0; j < src; ++j) {
      // For 4 samples to 2, output 0 has centre 1 and scale 2, so the raw weights are 0.75, 0.75,
      // 0.25 and 0. Their sum is 1.75, which makes them 3/7, 3/7, 1/7 and 0.
      weights[i][j] = std::max(0.0, 1.0 - std::abs((j + 0.5 - center) / scale));
      sum += weights[i][j];
    }
    // The sum is not zero: the centre lies inside the picture, so some sample is within half a
    // pixel of it and weighs at least 0.5.
    for (double& w : weights[i]) w /= sum;
  }
  return weights;
}

TEST(ResizeTriangleTest, MatchesTheFilterWithinOneLevel) {
  struct Case {
    Size from, to;
  } cases[] = {
      {{40, 30}, {16, 16}}, {{37, 23}, {5, 7}},     {{10, 6}, {25, 13}}, {{64, 1}, {7, 1}},
      {{1, 1}, {3, 2}},     {{120, 90}, {100, 71}}, {{9, 9}, {9, 9}},    {{5, 80}, {2, 3}},
  };
  std::mt19937 random(7);
  for (PixelFormat format :
       {PixelFormat::kGray, PixelFormat::kGrayAlpha, PixelFormat::kRgb, PixelFormat::kRgba}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(::testing::Message()
                   << static_cast<int>(format) << " channels, " << c.from.width << "x"
                   << c.from.height << " to " << c.to.width << "x" << c.to.height);
      Image image{c.from.width, c.from.height, format, {}};
      // The buffer is sized after construction because the row length is asked of the image
      // itself, which knows its width and format.
      image.pixels.resize(image.row_bytes() * image.height);
      for (uint8_t& v : image.pixels) v = static_cast<uint8_t>(random());
      const Image out = resize_triangle(image, c.to);
      ASSERT_EQ(out.size(), c.to);
      ASSERT_EQ(out.format, format);
      const auto across = reference_weights(c.from.width, c.to.width);
      const auto down = reference_weights(c.from.height, c.to.height);
      const size_t ch = image.channels();
      // The filter is separable: across each source row, then down each column.
      std::vector<double> rows(size_t{c.from.height} * c.to.width * ch, 0.0);
      // `rows` keeps the source height at the target width, in unrounded doubles, so the reference
      // rounds only once, at the end.
      for (uint32_t sy = 0; sy < c.from.height; ++sy) {
        for (uint32_t x = 0; x < c.to.width; ++x) {
          for (uint32_t sx = 0; sx < c.from.width; ++sx) {
            for (size_t k = 0; k < ch; ++k) {
              rows[(size_t{sy} * c.to.width + x) * ch + k] +=
                  across[x][sx] * image.pixels[(size_t{sy} * c.from.width + sx) * ch + k];
            }
          }
        }
      }
      int worst = 0;
      for (uint32_t y = 0; y < c.to.height; ++y) {
        for (size_t i = 0; i < size_t{c.to.width} * ch; ++i) {
          double v = 0;
          for (uint32_t sy = 0; sy < c.from.height; ++sy) {
            v += down[y][sy] * rows[size_t{sy} * c.to.width * ch + i];
          }
          const int expected = static_cast<int>(std::clamp(std::floor(v + 0.5), 0.0, 255.0));
          worst = std::max(worst, std::abs(out.pixels[size_t{y} * c.to.width * ch + i] - expected));
        }
      }
      // The slack is for values near a half, which can round to either neighbour when the
      // arithmetic differs.
      EXPECT_LE(worst, 1);
    }
  }
}

TEST(ToRgbTest, RepeatsGreyAndDropsAlphaWithoutCompositing) {
  Image ga{2, 1, PixelFormat::kGrayAlpha, {10, 255, 200, 0}};
  EXPECT_EQ(to_rgb(ga).pixels, (std::vector<uint8_t>{10, 10, 10, 200, 200, 200}));
  Image rgba{1, 1, PixelFormat::kRgba, {0, 255, 0, 0}};
  Image rgb = to_rgb(rgba);
  EXPECT_EQ(rgb.format, PixelFormat::kRgb);
  EXPECT_EQ(rgb.pixels, (std::vector<uint8_t>{0, 255, 0}));
}

TEST(ResizeCatmullRomTest, WeightsAndEdgeCases) {
  // Output 1 has centre 0.75, at distances 0.25 and 0.75 from the two pixels. The raw weights
  // 0.8672 and 0.2266 sum to 1.0938, so the white pixel gets 0.2071 × 255 = 52.8, hence 53. Output
  // 0 comes to about -22.5 and output 3 to about 277.5, which shows the clamping at both ends.
  Image step{2, 1, PixelFormat::kRgb, {0, 0, 0, 255, 255, 255}};
  Image wide = resize_catmull_rom(step, {4, 1});
  EXPECT_THAT(wide.pixels, testing::ElementsAre(0, 0, 0, 53, 53, 53, 202, 202, 202, 255, 255, 255));

  Image colour = filled(301, 97, PixelFormat::kRgb, {12, 130, 250});
  // A flat colour must survive both shrinking and enlarging, which holds only if the weights of
  // every output sum to 1.
  for (Size to : {Size{48, 16}, Size{700, 500}}) {
    Image out = resize_catmull_rom(colour, to);
    ASSERT_EQ(out.pixels.size(), size_t{to.width} * to.height * 3);
    EXPECT_EQ(out.pixels, filled(to.width, to.height, PixelFormat::kRgb, {12, 130, 250}).pixels);
  }

  EXPECT_EQ(resize_catmull_rom(colour, {301, 97}).pixels, colour.pixels);
  Image none{0, 5, PixelFormat::kRgb, {}};
  EXPECT_EQ(resize_catmull_rom(none, {2, 2}).pixels, std::vector<uint8_t>(12, 0));
}

// The Catmull-Rom resize written plainly, one channel sum at a time: normalised taps per axis
// (support widened by the reduction), each output row summed down the source into floats tap by
// tap, then across. The resize proper vectorises these sums; it must give the very same bytes.
std::vector<uint8_t> plain_catmull_rom(const Image& image, Size to) {
  struct Axis {
    std::vector<uint32_t> first;
    std::vector<std::vector<float>> weights;
  };
  const auto axis = [](uint32_t in, uint32_t out) {
    // Both sizes must be above 0: `out` divides here, and `in - 1` below would wrap for an empty
    // source.
    const double scale = static_cast<double>(in) / out;
    const double filter_scale = std::max(scale, 1.0);
    const double support = 2.0 * filter_scale;
    // An upper bound on the taps, since the window spans fewer than 2 × support + 2 indices. For
    // 401 to 128 the support is 6.27, which gives 16 slots.
    const auto slots = static_cast<int64_t>(std::ceil(support)) * 2 + 2;
    Axis a;
    for (uint32_t i = 0; i < out; ++i) {
      const double centre = (i + 0.5) * scale;
      const int64_t lo = std::max<int64_t>(static_cast<int64_t>(std::floor(centre - support)), 0);
      const int64_t hi =
          std::min<int64_t>(static_cast<int64_t>(std::ceil(centre + support)), int64_t{in});
      const int64_t n = std::min(std::max<int64_t>(hi - lo, 1), slots);
      std::vector<double> w;
      double sum = 0;
      for (int64_t k = 0; k < n; ++k) {
        const double d = std::abs((static_cast<double>(lo + k) + 0.5 - centre) / filter_scale);
        // The two cubic pieces give 1 at distance 0 and 0 at distances 1 and 2, and are negative
        // between 1 and 2. At an unchanged size the samples lie at whole distances, so each pixel
        // simply copies itself.
        w.push_back(d < 1   ? (1.5 * d - 2.5) * d * d + 1
                    : d < 2 ? ((-0.5 * d + 2.5) * d - 4) * d + 2
                            : 0);
        sum += w.back();
      }
      a.first.push_back(static_cast<uint32_t>(std::min<int64_t>(lo, in - 1)));
      a.weights.emplace_back();
      // The division is done in double and only the result is narrowed. Narrowing first could
      // change the last bit of a weight and with it an output byte.
      for (double v : w) a.weights.back().push_back(static_cast<float>(sum != 0 ? v / sum : 0));
    }
    return a;
  };
  const Axis down = axis(image.height, to.height);
  const Axis across = axis(image.width, to.width);
  std::vector<uint8_t> out;
  std::vector<float> line(size_t{image.width} * 3);
  for (uint32_t y = 0; y < to.height; ++y) {
    // Float addition depends on its order, so the sum starts at 0 and goes down the taps, and the
    // vertical pass comes before the horizontal one. The line stays unrounded between the two.
    for (size_t i = 0; i < line.size(); ++i) {
      float acc = 0;
      for (size_t k = 0; k < down.weights[y].size(); ++k) {
        acc += down.weights[y][k] *
               static_cast<float>(image.pixels[(down.first[y] + k) * line.size() + i]);
      }
      line[i] = acc;
    }
    for (uint32_t x = 0; x < to.width; ++x) {
      for (size_t c = 0; c < 3; ++c) {
        float acc = 0;
        for (size_t k = 0; k < across.weights[x].size(); ++k) {
          acc += across.weights[x][k] * line[(across.first[x] + k) * 3 + c];
        }
        // The negative weights can push a sum below 0 or above 255, so it is clamped before the
        // cast, which is undefined for values a byte cannot hold. The cast then cuts, so the added
        // half makes it round.
        out.push_back(static_cast<uint8_t>(std::clamp(acc + 0.5f, 0.0f, 255.0f)));
      }
    }
  }
  return out;
}

TEST(ResizeCatmullRomTest, GivesThePlainFiltersBytesWholeAndInBands) {
  std::mt19937 random(7);
  // The distribution is not defined for byte types, so it draws ints that are narrowed afterwards.
  std::uniform_int_distribution<int> byte(0, 255);
  const struct {
    Size from, to;
  } cases[] = {
      {{401, 301}, {128, 96}},  // reductions of about 3 and 6, as the detector's inputs
      {{401, 301}, {64, 48}},  {{130, 70}, {37, 21}},  // widths that end in every kind of remainder
      {{23, 9}, {5, 3}},       {{1, 40}, {1, 7}},     {{30, 20}, {71, 45}},  // enlarged
      {{29, 19}, {29, 19}},                                                  // kept
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from.width << "x" << c.from.height << " to " << c.to.width
                                    << "x" << c.to.height);
    Image noise{c.from.width, c.from.height, PixelFormat::kRgb, {}};
    for (size_t i = 0; i < size_t{c.from.width} * c.from.height * 3; ++i)
      noise.pixels.push_back(static_cast<uint8_t>(byte(random)));
    // Computed once outside the lambda, because the reference calls none of the resizer's kernels.
    const std::vector<uint8_t> expected = plain_catmull_rom(noise, c.to);
    test::for_each_vector_level([&] {
      EXPECT_EQ(resize_catmull_rom(noise, c.to).pixels, expected);

      // Bands of uneven heights into rows wider than the picture's, as a caller's buffer may be.
      const size_t row = size_t{c.to.width} * 3;
      const size_t stride = row + 5;
      std::vector<uint8_t> banded(stride * c.to.height, 0xAB);
      const CatmullRomResize resize(noise, c.to);
      uint32_t begin = 0;
      // Heights of a few rows and of eight and more, which the resize sums eight rows at a time.
      constexpr uint32_t kHeights[] = {1, 3, 8, 2, 11, 17};
      // The heights repeat until the rows run out and the last band is cut to fit: 7 rows are
      // split into 1, 3 and 3. Bands thus start at rows such as 1, 4, 12 and 14, so groups of
      // eight do not always begin at a multiple of eight.
      for (size_t band = 0; begin < c.to.height; ++band) {
        const uint32_t end = std::min(begin + kHeights[band % std::size(kHeights)], c.to.height);
        // The pointer is that of row `begin`, not of row 0, because the output is addressed
        // relative to the band.
        resize.rows(begin, end, banded.data() + begin * stride, stride);
        begin = end;
      }
      std::vector<uint8_t> rows;
      for (uint32_t y = 0; y < c.to.height; ++y) {
        rows.insert(rows.end(), banded.begin() + y * stride, banded.begin() + y * stride + row);
        // The byte just after each row must still hold the fill value, which shows that a row's
        // write did not run over its end.
        EXPECT_EQ(banded[y * stride + row], 0xAB);
      }
      EXPECT_EQ(rows, expected);

      // The same bands as planes of floats, each plane's rows wider than the picture's.
      const size_t plane_stride = c.to.width + 3;
      const size_t plane = plane_stride * c.to.height;
      std::vector<float> planes(3 * plane, -1.0f);
      begin = 0;
      for (size_t band = 0; begin < c.to.height; ++band) {
        const uint32_t end = std::min(begin + kHeights[band % std::size(kHeights)], c.to.height);
        // The three planes lie one after another in a single vector, `plane` floats apart, and
        // `at` is the band's first row in the red one.
        float* at = planes.data() + begin * plane_stride;
        resize.planes(begin, end, {at, at + plane, at + 2 * plane}, plane_stride);
        begin = end;
      }
      std::vector<uint8_t> from_planes;
      for (uint32_t y = 0; y < c.to.height; ++y) {
        for (uint32_t x = 0; x < c.to.width; ++x) {
          for (size_t k = 0; k < 3; ++k) {
            const float v = planes[k * plane + y * plane_stride + x];
            // Checked before the cast, which would cut a fraction off and hide it. A failing
            // ASSERT leaves only this lambda, not the whole test.
            ASSERT_EQ(v, std::round(v));
            from_planes.push_back(static_cast<uint8_t>(v));
          }
        }
        // No output can be -1, as the values lie between 0 and 255, so a changed float here means
        // a write past the row's end.
        for (size_t k = 0; k < 3; ++k)
          EXPECT_EQ(planes[k * plane + y * plane_stride + c.to.width], -1.0f);
      }
      EXPECT_EQ(from_planes, expected);
    });
  }
}

}  // namespace
}  // namespace lumetra::imaging
