/*
 * Turns a rectangle a user drew on a picture into an analysed face: an embedding plus the
 * rectangle as fractions of the picture. The area around the rectangle is cut out, enlarged if
 * small and run through the detector, and the detections are mapped back to picture pixels. The
 * best fitting one supplies the landmarks for alignment; with no fit, template points placed in
 * the rectangle do, so a missed detection is not an error. The last function wraps this with
 * locking and loading of the models.
 */
#include "faces/drawn_face.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "embed/image_prep.h"
#include "faces/align.h"
#include "faces/detect.h"
#include "faces/embed.h"

namespace lumetra::faces {
namespace {

using lumetra::runtime::ModelResult;

// The rectangle in pixels of the picture.
struct PixelRect {
  float x0 = 0, y0 = 0, w = 0, h = 0;
  float x1() const { return x0 + w; }
  float y1() const { return y0 + h; }
};

// The part of the picture the detector looks at, where it lies, and how much it was enlarged.
struct Region {
  imaging::Image picture;
  uint32_t left = 0;
  uint32_t top = 0;
  // Region pixels per picture pixel; 1 when the cut-out was not enlarged.
  float scale = 1.0f;
};

// [left, right) of one axis: the rectangle widened by half its size on each side, cut at the
// picture's edges and at least one pixel wide.
std::pair<uint32_t, uint32_t> region_span(float start, float size, float end, uint32_t limit) {
  // Keeping the start at or below the last pixel leaves room for one pixel even when the rectangle
  // lies past the edge. For start 100, size 40, end 140 and limit 150 the span is [80, 150): 160
  // is cut to the limit.
  const float last = std::max(static_cast<float>(limit) - 1.0f, 0.0f);
  const float low = std::floor(std::clamp(start - size / 2, 0.0f, last));
  const float high = std::ceil(std::min(std::max(end + size / 2, low + 1), float(limit)));
  return {static_cast<uint32_t>(low), static_cast<uint32_t>(std::max(high, low))};
}

Region search_region(const imaging::Image& picture, const PixelRect& rect) {
  const auto [left, right] = region_span(rect.x0, rect.w, rect.x1(), picture.width);
  const auto [top, bottom] = region_span(rect.y0, rect.h, rect.y1(), picture.height);
  Region region;
  region.left = left;
  region.top = top;
  region.picture = imaging::Image{right - left, bottom - top, imaging::PixelFormat::kRgb, {}};
  const size_t row = region.picture.row_bytes();
  region.picture.pixels.resize(row * region.picture.height);
  for (uint32_t y = 0; y < region.picture.height; ++y) {
    // Offsets count three bytes per pixel, so the picture must be RGB.
    std::memcpy(region.picture.pixels.data() + y * row,
                picture.pixels.data() + (size_t{top} + y) * picture.row_bytes() + size_t{left} * 3,
                row);
  }
  const uint32_t longer = std::max(region.picture.width, region.picture.height);
  if (longer == 0) return region;
  // Small regions are enlarged until the longer side reaches kDrawnRegionSide; larger ones are
  // left as they are, since the factor never drops below 1.
  const float f = std::max(kDrawnRegionSide / static_cast<float>(longer), 1.0f);
  if (f > 1.0f) {
    const auto side = [f](uint32_t v) {
      return static_cast<uint32_t>(std::max<long>(std::lround(static_cast<float>(v) * f), 1));
    };
    region.picture = lumetra::embed::image_prep::resize_rgb(
        region.picture, side(region.picture.width), side(region.picture.height));
    region.scale = f;
  }
  return region;
}

// A detection of the region in pixels of the whole picture.
DetectedFace to_picture(DetectedFace face, const Region& region) {
  // The enlargement is undone before the offset is added, because the offset is in picture pixels.
  // With scale 4 and left 80, x = 200 becomes 50 + 80 = 130.
  const auto left = static_cast<float>(region.left);
  const auto top = static_cast<float>(region.top);
  face.x = face.x / region.scale + left;
  face.y = face.y / region.scale + top;
  face.w /= region.scale;
  face.h /= region.scale;
  for (size_t i = 0; i < face.landmarks.size(); i += 2) {
    face.landmarks[i] = face.landmarks[i] / region.scale + left;
    face.landmarks[i + 1] = face.landmarks[i + 1] / region.scale + top;
  }
  return face;
}

float overlap_ratio(const PixelRect& rect, const DetectedFace& face) {
  const float across = std::min(rect.x1(), face.x + face.w) - std::max(rect.x0, face.x);
  const float down = std::min(rect.y1(), face.y + face.h) - std::max(rect.y0, face.y);
  // Without this test, two negative extents would multiply into a positive overlap.
  if (across <= 0 || down <= 0) return 0.0f;
  const float overlap = across * down;
  // Intersection over union: two 10 × 10 boxes shifted by 5 along one axis give 50 / (100 + 100 -
  // 50), about 0.33.
  return overlap / (rect.w * rect.h + face.w * face.h - overlap);
}

// Of the detections whose centre lies in the rectangle (edges included), the one overlapping it
// most; a later one of equal overlap wins.
std::optional<DetectedFace> best_fit(const std::vector<DetectedFace>& detections,
                                     const PixelRect& rect) {
  std::optional<DetectedFace> chosen;
  float best = 0.0f;
  for (const DetectedFace& face : detections) {
    const float cx = face.x + face.w / 2;
    const float cy = face.y + face.h / 2;
    if (cx < rect.x0 || cx > rect.x1() || cy < rect.y0 || cy > rect.y1()) continue;
    const float ratio = overlap_ratio(rect, face);
    if (!chosen || ratio >= best) {
      chosen = face;
      best = ratio;
    }
  }
  return chosen;
}

}  // namespace

// The caller holds the face lock for the whole call, as detection and embedding both use the
// models.
ModelResult<AnalyzedFace> analyze_drawn_face(FaceModels& models, const imaging::Image& picture,
                                             const index::FaceBox& box) {
  const auto width = static_cast<float>(picture.width);
  const auto height = static_cast<float>(picture.height);
  // At least one pixel each way, so a box of zero size still has an area to search and to divide
  // by.
  const PixelRect rect{box.x * width, box.y * height, std::max(box.w * width, 1.0f),
                       std::max(box.h * height, 1.0f)};
  const Region region = search_region(picture, rect);
  std::vector<DetectedFace> detections =
      LM_TRY(detect::detect_faces(models, region.picture, 640, kDrawnFaceThreshold));
  for (DetectedFace& face : detections) face = to_picture(face, region);
  const std::optional<DetectedFace> chosen = best_fit(detections, rect);

  std::array<float, 10> landmarks{};
  if (chosen) {
    landmarks = chosen->landmarks;
  } else {
    // No detection fits, so the five template points are scaled into the drawn rectangle.
    for (size_t i = 0; i < landmarks.size(); i += 2) {
      landmarks[i] = rect.x0 + kTemplateFractions[i] * rect.w;
      landmarks[i + 1] = rect.y0 + kTemplateFractions[i + 1] * rect.h;
    }
  }
  const imaging::Image crop = align::align_face(picture, landmarks);
  std::vector<std::vector<float>> vectors = LM_TRY(embed::embed_crops(models, std::span(&crop, 1)));

  AnalyzedFace face;
  face.embedding = std::move(vectors.front());
  // Without a detection, score and quality keep the defaults of AnalyzedFace.
  if (chosen) {
    face.score = chosen->score;
    face.quality = quality::face_quality(crop, *chosen);
  }
  const auto fraction = [](float v, float side) {
    return side > 0 ? std::clamp(v / side, 0.0f, 1.0f) : 0.0f;
  };
  // The result carries the drawn rectangle, not the detector's box. Sizes come from the clamped
  // edges, so x = 0.9 with w = 0.3 ends at 1 and is returned with a width of about 0.1.
  face.x = fraction(rect.x0, width);
  face.y = fraction(rect.y0, height);
  face.w = fraction(rect.x1(), width) - face.x;
  face.h = fraction(rect.y1(), height) - face.y;
  return face;
}

Result<ModelResult<AnalyzedFace>> analyze_drawn_face(FaceRuntime& runtime,
                                                     const std::filesystem::path& data_root,
                                                     unsigned threads,
                                                     const imaging::Image& picture,
                                                     const index::FaceBox& rect) {
  // The lambda limits the lock to loading and analysis, and an early return from LM_TRY leaves
  // only the lambda, so the two calls after it run on failure too. A loading error goes in the
  // outer Result, an analysis error in the inner one.
  Result<ModelResult<AnalyzedFace>> result = [&]() -> Result<ModelResult<AnalyzedFace>> {
    FaceRuntime::ModelsGuard lock = runtime.lock_interactive();
    FaceModels* models = LM_TRY(detect::load_face_models(lock, data_root, threads));
    return analyze_drawn_face(*models, picture, rect);
  }();
  runtime.touch();
  runtime.start_idle_unloader();
  return result;
}

}  // namespace lumetra::faces
