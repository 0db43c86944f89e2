#include "faces/detect.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <string>

#include <tbb/blocked_range.h>
#include <tbb/parallel_for.h>
#include <tbb/task_arena.h>

#include "base/result.h"
#include "faces/face_order.h"
#include "imaging/resample.h"

namespace lumetra::faces::detect {
namespace {

using lumetra::runtime::FloatTensor;
using lumetra::runtime::ModelError;
using lumetra::runtime::ModelResult;

constexpr uint32_t kStrides[] = {8, 16, 32};
constexpr size_t kMaxCandidates = 5000;
constexpr float kMaxOverlap = 0.3f;

// cls, obj, bbox, kps of each stride, in that order.
const std::vector<std::string>& output_names() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> all;
    for (uint32_t stride : kStrides) {
      for (const char* base : {"cls_", "obj_", "bbox_", "kps_"}) {
        all.push_back(base + std::to_string(stride));
      }
    }
    return all;
  }();
  return names;
}

// v raised to the next multiple of 32 (at least 32); a multiple of 32 stays.
uint32_t pad_to_32(long v) {
  if (v <= 0) return 32;
  const auto u = static_cast<uint32_t>(v);
  return u % 32 == 0 ? u : (u / 32 + 1) * 32;
}

bool all_finite(const DetectedFace& face) {
  const auto finite = [](float v) { return std::isfinite(v); };
  return finite(face.x) && finite(face.y) && finite(face.w) && finite(face.h) &&
         std::all_of(face.landmarks.begin(), face.landmarks.end(), finite);
}

void decode_stride(uint32_t stride, uint32_t input_width, float threshold,
                   std::span<const FloatTensor> outputs, std::vector<DetectedFace>& candidates) {
  const std::vector<float>& cls = outputs[0].values;
  const std::vector<float>& obj = outputs[1].values;
  const std::vector<float>& bbox = outputs[2].values;
  const std::vector<float>& kps = outputs[3].values;
  const size_t cols = input_width / stride;
  if (cols == 0) return;
  const size_t n = std::min({cls.size(), obj.size(), bbox.size() / 4, kps.size() / 10});
  const auto s = static_cast<float>(stride);
  for (size_t m = 0; m < n; ++m) {
    const float score = std::sqrt(std::clamp(cls[m], 0.0f, 1.0f) * std::clamp(obj[m], 0.0f, 1.0f));
    // A NaN score fails the comparison, so it is never a face.
    if (!(score >= threshold)) continue;
    const size_t row_index = m / cols;
    const auto row = static_cast<float>(row_index);
    const auto col = static_cast<float>(m % cols);
    DetectedFace face;
    const float cx = (bbox[4 * m] + col) * s;
    const float cy = (bbox[4 * m + 1] + row) * s;
    face.w = std::exp(bbox[4 * m + 2]) * s;
    face.h = std::exp(bbox[4 * m + 3]) * s;
    face.x = cx - face.w / 2;
    face.y = cy - face.h / 2;
    for (size_t k = 0; k < 5; ++k) {
      face.landmarks[2 * k] = (kps[10 * m + 2 * k] + col) * s;
      face.landmarks[2 * k + 1] = (kps[10 * m + 2 * k + 1] + row) * s;
    }
    face.score = score;
    // A NaN or infinite box or landmark (a broken model's output) is no face: it would pass the
    // size test and the clamping into the picture and reach the stored rows.
    if (!all_finite(face)) continue;
    candidates.push_back(face);
  }
}

float overlap_ratio(const DetectedFace& c, const DetectedFace& a) {
  const float width = std::max(0.0f, std::min(c.x + c.w, a.x + a.w) - std::max(c.x, a.x));
  const float height = std::max(0.0f, std::min(c.y + c.h, a.y + a.h) - std::max(c.y, a.y));
  const float overlap = width * height;
  const float union_area = c.w * c.h + a.w * a.h - overlap;
  return union_area > 0 ? overlap / union_area : 0.0f;
}

// NaN sides fail both comparisons, so such a face never passes.
std::vector<DetectedFace> at_least(std::vector<DetectedFace> faces, float min_face) {
  std::erase_if(faces,
                [&](const DetectedFace& f) { return !(f.w >= min_face && f.h >= min_face); });
  return faces;
}

// Output rows resized per band. The resizer sums eight rows at a time, so a band is a multiple of
// eight.
constexpr uint32_t kBandRows = 8;

// `input` as the detector's [3, input_height, input_width] planes (blue, green, red; bytes 0 to
// 255): the picture resized to `resized` (Catmull-Rom) in the top-left corner, zero elsewhere.
// Every value is written, so a buffer left from an earlier run is reused as it is. The resizer
// writes the planes itself, with no interleaved row between. The rows are spread over the calling
// thread's task arena, isolated so that a waiting thread takes no outer work while the caller
// holds "face lock".
void fill_input(const imaging::Image& picture, imaging::Size resized, uint32_t input_width,
                uint32_t input_height, std::vector<float>& input) {
  const size_t plane = size_t{input_width} * input_height;
  input.resize(3 * plane);
  const imaging::CatmullRomResize resize(picture, resized);
  tbb::this_task_arena::isolate([&] {
    // Split by whole bands, not rows, so that no split leaves a band of a few rows.
    const uint32_t bands = (input_height + kBandRows - 1) / kBandRows;
    tbb::parallel_for(tbb::blocked_range<uint32_t>(0, bands),
                      [&](const tbb::blocked_range<uint32_t>& range) {
                        for (uint32_t b = range.begin(); b < range.end(); ++b) {
                          const uint32_t top = b * kBandRows;
                          const uint32_t bottom = std::min(top + kBandRows, input_height);
                          const uint32_t filled = std::min(bottom, std::max(top, resized.height));
                          float* blue = input.data() + size_t{top} * input_width;
                          float* green = blue + plane;
                          float* red = green + plane;
                          if (filled > top) {
                            resize.planes(top, filled, {red, green, blue}, input_width);
                          }
                          for (uint32_t y = top; y < bottom; ++y) {
                            const size_t at = size_t{y - top} * input_width;
                            const uint32_t x = y < resized.height ? resized.width : 0;
                            for (float* p : {blue + at, green + at, red + at}) {
                              std::fill(p + x, p + input_width, 0.0f);
                            }
                          }
                        }
                      });
  });
}

// One detector run's sizes for a picture of size `original`: its scale, the padded input and the
// picture's place in it.
struct InputPlan {
  double scale = 0;
  uint32_t input_width = 0;
  uint32_t input_height = 0;
  imaging::Size resized;
};

InputPlan plan_input(const FaceModels& models, imaging::Size original, uint32_t target) {
  InputPlan plan;
  const uint32_t width = original.width;
  const uint32_t height = original.height;
  if (models.fixed_input) {
    plan.input_height = static_cast<uint32_t>(models.fixed_input->first);
    plan.input_width = static_cast<uint32_t>(models.fixed_input->second);
    plan.scale = std::min(static_cast<double>(plan.input_width) / width,
                          static_cast<double>(plan.input_height) / height);
  } else {
    plan.scale = std::min(static_cast<double>(target) / std::max(width, height), 1.0);
    plan.input_height = pad_to_32(std::lround(plan.scale * height));
    plan.input_width = pad_to_32(std::lround(plan.scale * width));
  }
  const auto side = [&](uint32_t v, uint32_t limit) {
    return static_cast<uint32_t>(std::clamp<long>(std::lround(plan.scale * v), 1, limit));
  };
  plan.resized = {side(width, plan.input_width), side(height, plan.input_height)};
  return plan;
}

// detect_faces for a picture of size `original` from `source`, which is that picture or a copy
// of it at another size: the input is `source` resized to the plan's size, and the faces are in
// pixels of the original.
ModelResult<std::vector<DetectedFace>> detect_from(FaceModels& models, const imaging::Image& source,
                                                   imaging::Size original, uint32_t target,
                                                   float threshold) {
  if (original.width == 0 || original.height == 0) return std::vector<DetectedFace>{};
  const InputPlan plan = plan_input(models, original, target);
  const uint32_t input_width = plan.input_width;
  const uint32_t input_height = plan.input_height;
  fill_input(source, plan.resized, input_width, input_height, models.detector_input);
  const std::vector<float>& input = models.detector_input;

  // Checked before the run: the runtime reports an unknown output name only as plain text.
  const std::vector<std::string> present = LM_TRY(models.detector.output_names());
  for (const std::string& name : output_names()) {
    if (std::find(present.begin(), present.end(), name) == present.end()) {
      return lumetra::runtime::model_fail(ModelError::invalid_output());
    }
  }
  const lumetra::runtime::TensorInput tensor{
      "input", {1, 3, input_height, input_width}, std::span<const float>(input)};
  const std::vector<FloatTensor> outputs =
      LM_TRY(models.detector.run(std::span(&tensor, 1), output_names()));

  std::vector<DetectedFace> candidates;
  for (size_t i = 0; i < std::size(kStrides); ++i) {
    decode_stride(kStrides[i], input_width, threshold, std::span(outputs).subspan(4 * i, 4),
                  candidates);
  }
  std::vector<DetectedFace> kept = suppress_overlaps(std::move(candidates), kMaxCandidates);
  const auto scale = static_cast<float>(plan.scale);
  for (DetectedFace& face : kept) {
    face.x /= scale;
    face.y /= scale;
    face.w /= scale;
    face.h /= scale;
    for (float& v : face.landmarks) v /= scale;
  }
  return kept;
}

// `picture` resized to `size` (Catmull-Rom), its bands of rows spread as fill_input spreads its.
imaging::Image resized_copy(const imaging::Image& picture, imaging::Size size) {
  imaging::Image out{size.width, size.height, imaging::PixelFormat::kRgb, {}};
  out.pixels.resize(out.row_bytes() * size.height);
  const imaging::CatmullRomResize resize(picture, size);
  tbb::this_task_arena::isolate([&] {
    const uint32_t bands = (size.height + kBandRows - 1) / kBandRows;
    tbb::parallel_for(
        tbb::blocked_range<uint32_t>(0, bands), [&](const tbb::blocked_range<uint32_t>& range) {
          const uint32_t top = range.begin() * kBandRows;
          const uint32_t bottom = std::min(range.end() * kBandRows, size.height);
          resize.rows(top, bottom, out.pixels.data() + top * out.row_bytes(), out.row_bytes());
        });
  });
  return out;
}

}  // namespace

ModelResult<std::vector<DetectedFace>> detect_faces(FaceModels& models,
                                                    const imaging::Image& picture, uint32_t target,
                                                    float threshold) {
  return detect_from(models, picture, picture.size(), target, threshold);
}

std::vector<DetectedFace> suppress_overlaps(std::vector<DetectedFace> candidates,
                                            std::optional<size_t> max_count) {
  std::vector<float> scores;
  scores.reserve(candidates.size());
  for (const DetectedFace& c : candidates) scores.push_back(c.score);
  std::vector<size_t> order = group::sort_indices_by_value(scores);
  if (max_count && order.size() > *max_count) order.resize(*max_count);
  std::vector<DetectedFace> accepted;
  for (size_t i : order) {
    const DetectedFace& c = candidates[i];
    const bool dropped = std::any_of(accepted.begin(), accepted.end(), [&](const DetectedFace& a) {
      return overlap_ratio(c, a) > kMaxOverlap;
    });
    if (!dropped) accepted.push_back(c);
  }
  return accepted;
}

ModelResult<std::vector<DetectedFace>> detect_multiscale(FaceModels& models,
                                                         const imaging::Image& picture,
                                                         float min_face) {
  const float threshold = kMultiscaleThreshold;
  if (models.fixed_input) {
    return at_least(LM_TRY(detect_faces(models, picture, 0, threshold)), min_face);
  }
  if (picture.width == 0 || picture.height == 0) return std::vector<DetectedFace>{};
  // A picture larger than the 1280 run's input is resized once, to that run's size: the run
  // reads that copy as it is (the same input as from the picture) and the smaller runs resize
  // it, not the whole picture again. Their inputs keep the sizes they have from the picture.
  const imaging::Size original = picture.size();
  const InputPlan large = plan_input(models, original, 1280);
  std::optional<imaging::Image> copy;
  if (large.resized != original) copy = resized_copy(picture, large.resized);
  const imaging::Image& source = copy ? *copy : picture;
  std::vector<DetectedFace> merged = LM_TRY(detect_from(models, source, original, 1280, threshold));
  std::vector<DetectedFace> small = LM_TRY(detect_from(models, source, original, 640, threshold));
  merged.insert(merged.end(), small.begin(), small.end());
  std::vector<DetectedFace> found = at_least(suppress_overlaps(std::move(merged), {}), min_face);
  if (!found.empty()) return found;
  return at_least(LM_TRY(detect_from(models, source, original, 320, threshold)), min_face);
}

}  // namespace lumetra::faces::detect
