// faces_bench: the face pipeline of one photo (detect_multiscale at minimum size 40, then
// analyze_faces) on generated pictures with four painted faces, against the model runs alone:
// the detector and recogniser sessions replayed on the very tensors the pipeline feeds them.
// Runs on its main thread only; see bench/README.md for the command and what it prints.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include <time.h>
#include <unistd.h>

#include <tbb/task_arena.h>

#include "embed/image_prep.h"
#include "faces/align.h"
#include "faces/detect.h"
#include "faces/embed.h"
#include "faces/face_runtime.h"
#include "faces/quality.h"
#include "model/model_files.h"
#include "settings/data_layout.h"

namespace lumetra::bench {
namespace {

namespace fs = std::filesystem;
using faces::DetectedFace;
using faces::FaceModels;
using Clock = std::chrono::steady_clock;

constexpr float kMinFace = 40;
constexpr uint32_t kTargets[] = {1280, 640};
constexpr uint32_t kFallbackTarget = 320;
// The alignment template in a 112 × 112 crop, for the painted faces' landmarks.
constexpr float kTemplate[10] = {38.2946f, 51.6963f, 73.5318f, 51.5014f, 56.0252f,
                                 71.7366f, 41.5493f, 92.3655f, 70.7299f, 92.2041f};

struct Options {
  fs::path data_root;  // empty: the costly stand-ins
  int rounds = 15;
  unsigned threads = 1;
  bool dump = false;  // print every detection and vector in full precision, then stop
};

// A noisy grey photo with four red squares, each one and a half detector cells wide around one
// cell of the 1280 run, so that only that run's cell sees a whole square. `faces` receives where
// they are, with landmarks at the template's places.
imaging::Image painted(uint32_t width, uint32_t height, std::vector<DetectedFace>& faces) {
  imaging::Image picture{width, height, imaging::PixelFormat::kRgb,
                         std::vector<uint8_t>(size_t{width} * height * 3)};
  uint32_t state = 12345;
  for (uint8_t& byte : picture.pixels) {
    state = state * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(70 + (state >> 26));
  }
  const double scale = std::min(1280.0 / std::max(width, height), 1.0);
  const double cell = 32 / scale;
  const uint32_t rows = static_cast<uint32_t>(height / cell);
  for (uint32_t k = 0; k < 4; ++k) {
    const double left = (3 + 8.0 * k - 0.25) * cell;
    const double top = (rows / 2 - 0.25) * cell;
    const double side = 1.5 * cell;
    for (auto y = static_cast<uint32_t>(top); y < static_cast<uint32_t>(top + side); ++y) {
      for (auto x = static_cast<uint32_t>(left); x < static_cast<uint32_t>(left + side); ++x) {
        uint8_t* p = picture.pixels.data() + (size_t{y} * width + x) * 3;
        p[0] = 255;
        p[1] = p[2] = 0;
      }
    }
    DetectedFace face{static_cast<float>(left),
                      static_cast<float>(top),
                      static_cast<float>(side),
                      static_cast<float>(side),
                      {},
                      1.0f};
    for (size_t i = 0; i < 10; ++i) {
      face.landmarks[i] = static_cast<float>((i % 2 == 0 ? left : top) + kTemplate[i] / 112 * side);
    }
    faces.push_back(face);
  }
  return picture;
}

// One detector input as detect_faces builds it for `target`.
struct DetectorInput {
  std::vector<float> values;
  int64_t height = 0;
  int64_t width = 0;
};

uint32_t pad_to_32(long v) {
  if (v <= 0) return 32;
  const auto u = static_cast<uint32_t>(v);
  return u % 32 == 0 ? u : (u / 32 + 1) * 32;
}

// The detector input of the run at `target` for `picture`, resized from `source` (the picture, or
// the picture already resized to the 1280 run's size, from which detection makes the smaller
// runs' inputs).
DetectorInput detector_input(const FaceModels& models, const imaging::Image& picture,
                             const imaging::Image& source, uint32_t target) {
  double s = 0;
  DetectorInput input;
  if (models.fixed_input) {
    input.height = static_cast<int64_t>(models.fixed_input->first);
    input.width = static_cast<int64_t>(models.fixed_input->second);
    s = std::min(static_cast<double>(input.width) / picture.width,
                 static_cast<double>(input.height) / picture.height);
  } else {
    s = std::min(static_cast<double>(target) / std::max(picture.width, picture.height), 1.0);
    input.height = pad_to_32(std::lround(s * picture.height));
    input.width = pad_to_32(std::lround(s * picture.width));
  }
  const auto side = [&](uint32_t v, int64_t limit) {
    return static_cast<uint32_t>(std::clamp<long>(std::lround(s * v), 1, limit));
  };
  const uint32_t width = side(picture.width, input.width);
  const uint32_t height = side(picture.height, input.height);
  const imaging::Image resized = source.width == width && source.height == height
                                     ? source
                                     : embed::image_prep::resize_rgb(source, width, height);
  const size_t plane = static_cast<size_t>(input.width * input.height);
  input.values.assign(3 * plane, 0.0f);
  for (uint32_t y = 0; y < resized.height; ++y) {
    for (uint32_t x = 0; x < resized.width; ++x) {
      const uint8_t* p = resized.pixels.data() + (size_t{y} * resized.width + x) * 3;
      const size_t at = size_t{y} * static_cast<size_t>(input.width) + x;
      input.values[at] = p[2];
      input.values[plane + at] = p[1];
      input.values[2 * plane + at] = p[0];
    }
  }
  return input;
}

// The recogniser input of `crops`, as embed_faces builds it.
std::vector<float> recogniser_input(const std::vector<imaging::Image>& crops) {
  constexpr size_t kPlane = size_t{faces::align::kCropSide} * faces::align::kCropSide;
  std::vector<float> values(crops.size() * 3 * kPlane);
  for (size_t k = 0; k < crops.size(); ++k) {
    for (size_t at = 0; at < kPlane; ++at) {
      for (size_t c = 0; c < 3; ++c)
        values[(k * 3 + c) * kPlane + at] = crops[k].pixels[3 * at + c];
    }
  }
  return values;
}

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "faces_bench: %s\n", what.c_str());
  std::exit(1);
}

template <typename T>
typename T::value_type must(T result, const char* what) {
  if (!result) die(std::string(what) + ": " + result.error().describe());
  return std::move(*result);
}

double seconds(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

// The CPU seconds of the whole process so far: the runtime's intra-op threads included.
double process_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// The recorded session runs of one picture, replayed as they are.
struct Replay {
  std::vector<DetectorInput> detector;
  std::vector<std::string> detector_outputs;
  std::vector<float> recogniser;
  int64_t crops = 0;
  std::string recogniser_output;

  // Seconds of the detector runs and of the recogniser runs.
  std::pair<double, double> run(FaceModels& models) const {
    const Clock::time_point start = Clock::now();
    for (const DetectorInput& input : detector) {
      const runtime::TensorInput tensor{
          "input", {1, 3, input.height, input.width}, std::span<const float>(input.values)};
      must(models.detector.run(std::span(&tensor, 1), detector_outputs), "detector run");
    }
    const Clock::time_point detected = Clock::now();
    const std::span<const std::string> output(&recogniser_output, 1);
    const int64_t batch = models.dynamic_batch ? crops : 1;
    const size_t per_run = recogniser.size() / static_cast<size_t>(crops) * batch;
    for (int64_t k = 0; k < crops; k += batch) {
      const runtime::TensorInput tensor{
          models.recogniser_input,
          {batch, 3, faces::align::kCropSide, faces::align::kCropSide},
          std::span<const float>(recogniser)
              .subspan(static_cast<size_t>(k) * per_run / batch, per_run)};
      must(models.recogniser.run(std::span(&tensor, 1), output), "recogniser run");
    }
    return {seconds(start, detected), seconds(detected, Clock::now())};
  }
};

void bench_size(FaceModels& models, uint32_t width, uint32_t height, const Options& options) {
  std::vector<DetectedFace> painted_faces;
  const imaging::Image picture = painted(width, height, painted_faces);

  // Our pipeline once, to see what it runs: the 320 run only when 1280 and 640 found nothing.
  const std::vector<DetectedFace> found =
      must(faces::detect::detect_multiscale(models, picture, kMinFace), "detection");
  // Real models see no face in red squares; the painted places stand in for their detections.
  const bool detected = !found.empty();
  const std::vector<DetectedFace>& to_analyse = detected ? found : painted_faces;

  Replay replay;
  replay.detector_outputs = must(models.detector.output_names(), "detector outputs");
  std::vector<uint32_t> targets;
  if (models.fixed_input) {
    targets.push_back(0);
  } else {
    targets.assign(std::begin(kTargets), std::end(kTargets));
    if (!detected) targets.push_back(kFallbackTarget);
  }
  // The 1280 run's input from the whole picture; the smaller ones from the picture resized to
  // the 1280 run's size, when it is larger.
  imaging::Image source = picture;
  if (!models.fixed_input && std::max(picture.width, picture.height) > kTargets[0]) {
    const double s = static_cast<double>(kTargets[0]) / std::max(picture.width, picture.height);
    source = embed::image_prep::resize_rgb(picture,
                                           static_cast<uint32_t>(std::lround(s * picture.width)),
                                           static_cast<uint32_t>(std::lround(s * picture.height)));
  }
  for (uint32_t target : targets) {
    replay.detector.push_back(detector_input(models, picture, source, target));
  }
  // The path's own inputs, left in the models, must be the replayed ones: of its first run, and
  // of its last.
  must(faces::detect::detect_faces(models, picture, targets.front(),
                                   faces::detect::kMultiscaleThreshold),
       "detection");
  if (models.detector_input != replay.detector.front().values) die("detector inputs differ");
  must(faces::detect::detect_multiscale(models, picture, kMinFace), "detection");
  if (models.detector_input != replay.detector.back().values) die("detector inputs differ");
  std::vector<imaging::Image> crops;
  for (const DetectedFace& face : to_analyse)
    crops.push_back(faces::align::align_face(picture, face.landmarks));
  replay.recogniser = recogniser_input(crops);
  replay.crops = static_cast<int64_t>(crops.size());
  replay.recogniser_output = must(models.recogniser.output_names(), "recogniser outputs").at(0);

  // The replayed batch must give the pipeline's vectors, or the reference times other work.
  const std::vector<faces::AnalyzedFace> analysed =
      must(faces::quality::analyze_faces(models, picture, to_analyse), "analysis");
  const std::vector<std::vector<float>> vectors =
      must(faces::embed::embed_faces(models, crops), "embedding");
  for (size_t k = 0; k < analysed.size(); ++k) {
    for (size_t i = 0; i < vectors[k].size(); ++i) {
      if (std::fabs(vectors[k][i] - analysed[k].embedding[i]) > 1e-5f) die("replayed crops differ");
    }
  }

  if (options.dump) {
    // Hexadecimal floats: two builds agree exactly when these lines do.
    std::printf("%ux%u\n", width, height);
    for (size_t k = 0; k < found.size(); ++k) {
      const DetectedFace& f = found[k];
      std::printf("face %a %a %a %a %a", f.x, f.y, f.w, f.h, f.score);
      for (float v : f.landmarks) std::printf(" %a", v);
      std::printf("\n");
    }
    for (const faces::AnalyzedFace& a : analysed) {
      std::printf("analysed %a %a %a %a %a %a", a.x, a.y, a.w, a.h, a.score, a.quality);
      for (float v : a.embedding) std::printf(" %a", v);
      std::printf("\n");
    }
    return;
  }

  // Per round: detection, analysis, their sum; the detector runs, the recogniser runs, the sum;
  // the process CPU seconds of our whole path and of the sessions alone.
  std::vector<double> times[8];
  size_t faces_analysed = 0;
  auto time_ours = [&] {
    const double cpu_start = process_cpu_seconds();
    const Clock::time_point start = Clock::now();
    auto detections =
        must(faces::detect::detect_multiscale(models, picture, kMinFace), "detection");
    const Clock::time_point middle = Clock::now();
    auto result =
        must(faces::quality::analyze_faces(models, picture,
                                           detected ? std::span<const DetectedFace>(detections)
                                                    : std::span<const DetectedFace>(painted_faces)),
             "analysis");
    const Clock::time_point end = Clock::now();
    times[6].push_back(process_cpu_seconds() - cpu_start);
    times[0].push_back(seconds(start, middle));
    times[1].push_back(seconds(middle, end));
    times[2].push_back(seconds(start, end));
    faces_analysed = result.size();
  };
  auto time_alone = [&] {
    const double cpu_start = process_cpu_seconds();
    const auto [detector, recogniser] = replay.run(models);
    times[7].push_back(process_cpu_seconds() - cpu_start);
    times[3].push_back(detector);
    times[4].push_back(recogniser);
    times[5].push_back(detector + recogniser);
  };
  // Both sides get the models' thread count: the runtime's intra-op threads, and an arena of as
  // many for the resizing that detection spreads over the calling thread's arena.
  tbb::task_arena arena(static_cast<int>(options.threads));
  const auto in_arena = [&](const auto& work) { arena.execute(work); };
  in_arena(time_ours);  // warm-up
  in_arena(time_alone);
  for (std::vector<double>& t : times) t.clear();
  for (int round = 0; round < options.rounds; ++round) {
    // Alternating which goes first spreads any drift of the machine over both.
    if (round % 2 == 0) {
      in_arena(time_ours);
      in_arena(time_alone);
    } else {
      in_arena(time_alone);
      in_arena(time_ours);
    }
  }
  double m[8];
  for (size_t i = 0; i < 8; ++i) m[i] = median(times[i]);
  std::printf("%ux%u: %zu faces (%s), %zu detector runs\n", width, height, faces_analysed,
              detected ? "detected" : "at the painted places", replay.detector.size());
  std::printf(
      "  detection %.1f ms (detector alone %.1f), analysis %.1f ms (recogniser alone %.1f)\n",
      m[0] * 1e3, m[3] * 1e3, m[1] * 1e3, m[4] * 1e3);
  std::printf("  ours %.1f ms, sessions alone %.1f ms: %.1f faces/s; ours / sessions alone %.3f\n",
              m[2] * 1e3, m[5] * 1e3, faces_analysed / m[2], m[2] / m[5]);
  std::printf("  CPU: ours %.1f ms, sessions alone %.1f ms; ours / sessions alone %.3f\n",
              m[6] * 1e3, m[7] * 1e3, m[6] / m[7]);
}

// Links the costly stand-ins into the face models folder of a fresh data root.
fs::path stand_in_root() {
  const fs::path root =
      fs::temp_directory_path() / ("lumetra-faces-bench-" + std::to_string(::getpid()));
  const fs::path dir = data_layout::face_models_dir(root);
  fs::create_directories(dir);
  const fs::path models(LUMETRA_BENCH_MODELS_DIR);
  fs::create_symlink(models / "face_detector_costly.onnx",
                     dir / model::download::kFaceDetectorFile.path);
  fs::create_symlink(models / "face_recognizer_costly.onnx",
                     dir / model::download::kFaceRecognizerFile.path);
  return root;
}

}  // namespace
}  // namespace lumetra::bench

int main(int argc, char** argv) {
  using namespace lumetra;
  bench::Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--data-root" && i + 1 < argc) {
      options.data_root = argv[++i];
    } else if (arg == "--rounds" && i + 1 < argc) {
      options.rounds = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--dump") {
      options.dump = true;
    } else if (arg == "--threads" && i + 1 < argc) {
      options.threads = static_cast<unsigned>(std::max(1, std::atoi(argv[++i])));
    } else {
      std::fprintf(stderr,
                   "usage: faces_bench [--data-root DIR] [--rounds N] [--threads N] [--dump]\n");
      return 2;
    }
  }
  const bool stand_ins = options.data_root.empty();
  const std::filesystem::path root = stand_ins ? bench::stand_in_root() : options.data_root;
  auto runtime = std::make_shared<faces::FaceRuntime>();
  {
    faces::FaceRuntime::ModelsGuard lock = runtime->lock_interactive();
    auto loaded = faces::detect::load_face_models(lock, root, options.threads);
    if (!loaded) {
      std::fprintf(stderr, "faces_bench: the face models in %s cannot be loaded: %s\n",
                   root.c_str(), loaded.error().message().c_str());
      return 1;
    }
    std::printf("models: %s; %u intra-op thread(s); %d rounds, medians\n",
                stand_ins ? "costly stand-ins (bench/make_costly_face_models.py)"
                          : ("the real files under " + root.string()).c_str(),
                options.threads, options.rounds);
    for (const auto& [width, height] : {std::pair{1280u, 720u}, {1920u, 1080u}, {4000u, 3000u}}) {
      bench::bench_size(**loaded, width, height, options);
    }
  }
  if (stand_ins) std::filesystem::remove_all(root);
  return 0;
}
