// Frame sampling of a 20-second 1280 × 720 clip (30 frames a second) against ffmpeg alone doing
// the same decoding, selection and scaling into its null muxer: the difference is what the BMP
// pipe, its readers and the BMP decoding cost. Also the BMP decoding of one 768 × 432 frame.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "base/file_util.h"
#include "base/subprocess.h"
#include "imaging/decode.h"
#include "tests/support/temp_dir.h"
#include "tests/support/video_clips.h"
#include "video/sampling.h"

namespace lumetra::video {
namespace {

namespace fs = std::filesystem;

fs::path g_clip;
std::string g_frame;  // one BMP frame as ffmpeg writes it

constexpr double kInterval = 1.0;

void BM_SampleVideoFrames(benchmark::State& state) {
  std::atomic<bool> cancel{false};
  size_t frames = 0;
  for (auto _ : state) {
    auto sampled =
        sample_video_frames(test::kSystemFfmpeg, g_clip, false, false, cancel, kInterval);
    if (!sampled) state.SkipWithError(sampled.error().text().c_str());
    frames = sampled ? sampled->size() : 0;
  }
  state.counters["frames"] = static_cast<double>(frames);
}

void BM_FfmpegAlone(benchmark::State& state) {
  for (auto _ : state) {
    auto run = run_captured(
        test::kSystemFfmpeg,
        {"-hide_banner", "-nostats", "-nostdin", "-v", "info", "-i", g_clip.string(), "-an", "-sn",
         "-vf", extraction_filter(kInterval, false), "-fps_mode", "vfr", "-f", "null", "-"});
    if (!run || !run->status.success()) state.SkipWithError("ffmpeg failed");
  }
}

void BM_DecodeBmpFrame(benchmark::State& state) {
  for (auto _ : state) {
    auto image = imaging::decode_bytes(std::span(reinterpret_cast<const uint8_t*>(g_frame.data()),
                                                 g_frame.size()));
    benchmark::DoNotOptimize(image);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(g_frame.size()));
}

BENCHMARK(BM_SampleVideoFrames)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FfmpegAlone)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DecodeBmpFrame)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace lumetra::video

int main(int argc, char** argv) {
  using namespace lumetra;
  test::TempDir dir;
  video::g_clip = dir.path() / "clip.mp4";
  const std::filesystem::path frame = dir.path() / "frame.bmp";
  if (!test::make_test_pattern(video::g_clip, 20, 30, 30, "1280x720") ||
      !test::make_clip(frame, {"-f", "lavfi", "-i", "testsrc=size=768x432", "-frames:v", "1",
                               "-pix_fmt", "bgr24"})) {
    std::fprintf(stderr, "could not make the clip with ffmpeg\n");
    return EXIT_FAILURE;
  }
  video::g_frame = read_file(frame).value_or("");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return EXIT_FAILURE;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return EXIT_SUCCESS;
}
