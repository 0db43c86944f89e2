// Frame sampling of a 20-second 1280 × 720 clip (30 frames a second) against ffmpeg alone doing
// the same decoding, selection and scaling into its null muxer: the difference is what the BMP
// pipe, its readers and the BMP decoding cost. Also the BMP decoding of one 768 × 432 frame.
// Both sides run five repetitions and report their CPU time per run beside the wall time: ffmpeg's
// as the kernel accounts a reaped child (wait4 for the reference; the children's usage for ours,
// whose ffmpeg is reaped inside sample_video_frames), plus this process's for ours.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "base/subprocess.h"
#include "bench/cpu_time.h"
#include "bench/median_times.h"
#include "imaging/decode.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"
#include "tests/support/video_clips.h"
#include "video/sampling.h"

namespace lumetra::video {
namespace {

namespace fs = std::filesystem;

fs::path g_clip;
std::string g_frame;  // one BMP frame as ffmpeg writes it

constexpr double kInterval = 1.0;
constexpr int kRepetitions = 5;

// CPU seconds per iteration as counters: `cpu_s` in all, `child_cpu_s` of it in ffmpeg.
void set_cpu(benchmark::State& state, double cpu, double child_cpu) {
  state.counters["cpu_s"] = benchmark::Counter(cpu, benchmark::Counter::kAvgIterations);
  state.counters["child_cpu_s"] = benchmark::Counter(child_cpu, benchmark::Counter::kAvgIterations);
}

void BM_SampleVideoFrames(benchmark::State& state) {
  std::atomic<bool> cancel{false};
  size_t frames = 0;
  const double own = bench::process_cpu_seconds(), children = bench::children_cpu_seconds();
  for (auto _ : state) {
    auto sampled =
        sample_video_frames(test::kSystemFfmpeg, g_clip, false, false, cancel, kInterval);
    if (!sampled) state.SkipWithError(sampled.error().text().c_str());
    frames = sampled ? sampled->size() : 0;
  }
  const double child_cpu = bench::children_cpu_seconds() - children;
  set_cpu(state, bench::process_cpu_seconds() - own + child_cpu, child_cpu);
  state.counters["frames"] = static_cast<double>(frames);
}

void BM_FfmpegAlone(benchmark::State& state) {
  const std::vector<std::string> args = {test::kSystemFfmpeg,
                                         "-hide_banner",
                                         "-nostats",
                                         "-nostdin",
                                         "-v",
                                         "info",
                                         "-i",
                                         g_clip.string(),
                                         "-an",
                                         "-sn",
                                         "-vf",
                                         extraction_filter(kInterval, false),
                                         "-fps_mode",
                                         "vfr",
                                         "-f",
                                         "null",
                                         "-"};
  double child_cpu = 0;
  for (auto _ : state) {
    const bench::ChildRun run =
        bench::wait_tool_cpu(test::start_tool(args, {}, {}, test::ToolErrors::kDiscarded));
    if (run.exit_code != 0) state.SkipWithError("ffmpeg failed");
    child_cpu += run.cpu_seconds;
  }
  set_cpu(state, child_cpu, child_cpu);
}

void BM_DecodeBmpFrame(benchmark::State& state) {
  for (auto _ : state) {
    auto image = imaging::decode_bytes(
        std::span(reinterpret_cast<const uint8_t*>(g_frame.data()), g_frame.size()));
    benchmark::DoNotOptimize(image);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                          static_cast<int64_t>(g_frame.size()));
}

BENCHMARK(BM_SampleVideoFrames)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->DisplayAggregatesOnly(true);
BENCHMARK(BM_FfmpegAlone)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(kRepetitions)
    ->DisplayAggregatesOnly(true);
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
  bench::MedianTimes reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  for (const char* name : {"BM_SampleVideoFrames", "BM_FfmpegAlone"}) {
    reporter.print_wall_and_cpu(name, name, reporter.counter(name, "cpu_s"));
  }
  reporter.print_ratio("ratio (ffmpeg alone time / sample_video_frames, medians)",
                       "BM_SampleVideoFrames", "BM_FfmpegAlone");
  return EXIT_SUCCESS;
}
