// prepare_image on a photo-sized picture: conversion, Catmull-Rom resize and patching.
#include <benchmark/benchmark.h>

#include "embed/image_prep.h"

namespace {

using lumetra::embed::image_prep::prepare_image;
using lumetra::imaging::Image;
using lumetra::imaging::PixelFormat;

// A 4032 × 3024 picture with smooth gradients and some fine detail.
Image photo() {
  Image image{4032, 3024, PixelFormat::kRgb, {}};
  image.pixels.resize(size_t{image.width} * image.height * 3);
  size_t i = 0;
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      image.pixels[i++] = static_cast<uint8_t>(x * 255 / image.width);
      image.pixels[i++] = static_cast<uint8_t>(y * 255 / image.height);
      image.pixels[i++] = static_cast<uint8_t>((x ^ y) & 0xFF);
    }
  }
  return image;
}

void BM_PrepareImage(benchmark::State& state) {
  const Image image = photo();
  const auto budget = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    auto prepared = prepare_image(image, budget);
    benchmark::DoNotOptimize(prepared.pixel_values.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrepareImage)->Arg(140)->Arg(280)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
