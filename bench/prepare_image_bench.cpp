// prepare_image and to_patches on a photo-sized picture: conversion, Catmull-Rom resize and
// patching; beside it, libvips's cubic resize of the same picture to the same size as a
// reference, called as libvips is meant to be: the picture loaded into a libvips image once and
// one thread. Both print the process's CPU time per call beside the real time.
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <ctime>

#include "bench/median_times.h"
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

double process_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

// The process's CPU seconds per iteration, from `start` on: helper threads count too.
void count_cpu(benchmark::State& state, double start) {
  state.counters["cpu_s/call"] = (process_cpu_seconds() - start) / static_cast<double>(state.iterations());
}

void BM_PrepareImage(benchmark::State& state) {
  const Image image = photo();
  const auto budget = static_cast<uint32_t>(state.range(0));
  const double start = process_cpu_seconds();
  for (auto _ : state) {
    auto patches = to_patches(prepare_image(image, budget));
    benchmark::DoNotOptimize(patches.pixel_values.data());
  }
  count_cpu(state, start);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PrepareImage)->Arg(140)->Arg(280)->Unit(benchmark::kMillisecond)->UseRealTime()
    ->Repetitions(3);

// The resize alone, 4032 × 3024 to 624 × 480, by libvips: the picture is copied into a libvips
// image once, and each call resizes it (cubic kernel) and writes the result to memory.
void BM_VipsCubicResize(benchmark::State& state) {
  const Image image = photo();
  VipsImage* wrapped = vips_image_new_from_memory(
      image.pixels.data(), image.pixels.size(), static_cast<int>(image.width),
      static_cast<int>(image.height), 3, VIPS_FORMAT_UCHAR);
  VipsImage* in = vips_image_copy_memory(wrapped);
  g_object_unref(wrapped);
  if (in == nullptr) {
    state.SkipWithError(vips_error_buffer());
    return;
  }
  const double start = process_cpu_seconds();
  for (auto _ : state) {
    VipsImage* out = nullptr;
    if (vips_resize(in, &out, 624.0 / 4032, "vscale", 480.0 / 3024, "kernel", VIPS_KERNEL_CUBIC,
                    nullptr) != 0) {
      state.SkipWithError(vips_error_buffer());
      break;
    }
    size_t size = 0;
    void* pixels = vips_image_write_to_memory(out, &size);
    benchmark::DoNotOptimize(pixels);
    g_free(pixels);
    g_object_unref(out);
  }
  count_cpu(state, start);
  g_object_unref(in);
}
BENCHMARK(BM_VipsCubicResize)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(3);

}  // namespace

int main(int argc, char** argv) {
  if (VIPS_INIT(argv[0]) != 0) return 1;
  vips_concurrency_set(1);
  vips_cache_set_max(0);
  benchmark::Initialize(&argc, argv);
  lumetra::bench::MedianTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  reporter.print_ratio("ratio (libvips resize time / our prepare_image at 140)",
                       "BM_PrepareImage/140", "BM_VipsCubicResize");
  vips_shutdown();
  return 0;
}
