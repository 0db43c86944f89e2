// prepare_image and to_patches on a photo-sized picture: conversion, Catmull-Rom resize and
// patching; beside it, libvips's cubic resize of the same picture to the same size as a
// reference.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include "embed/image_prep.h"

namespace {

using lumetra::embed::image_prep::prepare_image;
using lumetra::embed::image_prep::to_patches;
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
    auto patches = to_patches(prepare_image(image, budget));
    benchmark::DoNotOptimize(patches.pixel_values.data());
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrepareImage)->Arg(140)->Arg(280)->Unit(benchmark::kMillisecond)->UseRealTime();

// The resize alone, 4032 × 3024 to 624 × 480, by libvips (one thread, cache off).
void BM_VipsCubicResize(benchmark::State& state) {
  const Image image = photo();
  for (auto _ : state) {
    VipsImage* in = vips_image_new_from_memory(
        image.pixels.data(), image.pixels.size(), static_cast<int>(image.width),
        static_cast<int>(image.height), 3, VIPS_FORMAT_UCHAR);
    VipsImage* out = nullptr;
    if (vips_resize(in, &out, 624.0 / 4032, "vscale", 480.0 / 3024, "kernel", VIPS_KERNEL_CUBIC,
                    nullptr) != 0) {
      state.SkipWithError(vips_error_buffer());
      g_object_unref(in);
      break;
    }
    size_t size = 0;
    void* pixels = vips_image_write_to_memory(out, &size);
    benchmark::DoNotOptimize(pixels);
    g_free(pixels);
    g_object_unref(out);
    g_object_unref(in);
  }
}
BENCHMARK(BM_VipsCubicResize)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0]) != 0) return 1;
  vips_concurrency_set(1);
  vips_cache_set_max(0);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  vips_shutdown();
  return 0;
}
