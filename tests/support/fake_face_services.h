// Face analysis for tests: a tracker that keeps one track per processed frame, a FaceServices
// whose pictures show no analysable face, and the stages of a folder job around the real video
// pass (storing, crops, the face store) that record what they were asked, in order.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "indexing/face_services.h"
#include "indexing/folder_pipeline.h"
#include "indexing/scan.h"
#include "library/store.h"

namespace lumetra::test {

// What the fake trackers do; shared by every tracker a FakeFaceServices makes.
struct FakeTracking {
  // The score of a candidate frame; 1 unless replaced.
  std::function<float(const imaging::Image&, uint32_t call)> score;
  // Asked at every processed frame and repeat; false stops the work.
  std::function<bool(uint32_t time_ms)> may_continue;
  // Tracks take a crop picture (written through faces::write_face_crop) unless this is set, in
  // which case they take JPEG bytes.
  bool jpeg_crops = false;
  // Every processed frame fails its analysis: no track, and frame_failed() answers true.
  bool fail_frames = false;
};

class FakeVideoSink : public faces::VideoFaceSink {
 public:
  explicit FakeVideoSink(const FakeTracking& tracking) : tracking_(tracking) {}

  void reset(double interval_seconds) override {
    resets.push_back(interval_seconds);
    tracks_.clear();
    processed.clear();
    repeated.clear();
    failed_ = false;
  }
  float score_frame(const imaging::Image& rgb) override {
    ++scored;
    return tracking_.score ? tracking_.score(rgb, scored) : 1.0f;
  }
  bool process_frame(const imaging::Image& rgb, uint32_t time_ms) override {
    processed.push_back(time_ms);
    if (tracking_.may_continue && !tracking_.may_continue(time_ms)) return false;
    if (tracking_.fail_frames) {
      failed_ = true;
      return true;
    }
    faces::TrackFace face;
    face.time_ms = time_ms;
    face.embedding = {0.6f, -0.8f, static_cast<float>(time_ms % 7) / 10.0f};
    face.x = 0.25f;
    face.y = 0.25f;
    face.w = face.h = 0.5f;
    face.score = 0.9f;
    face.quality = 0.7f;
    imaging::Image crop{8, 8, imaging::PixelFormat::kRgb, std::vector<uint8_t>(8 * 8 * 3, 128)};
    if (tracking_.jpeg_crops) {
      face.crop_jpeg = std::string("\xFF\xD8 fake jpeg");
    } else {
      face.crop = std::move(crop);
    }
    (void)rgb;
    tracks_.push_back({time_ms, time_ms, {std::move(face)}});
    return true;
  }
  bool hold_checkpoint(uint32_t time_ms) override {
    repeated.push_back(time_ms);
    if (tracking_.may_continue && !tracking_.may_continue(time_ms)) return false;
    if (!tracks_.empty()) tracks_.back().end_ms = time_ms;
    return true;
  }
  std::vector<faces::FaceTrack> take_tracks() override { return std::exchange(tracks_, {}); }
  bool frame_failed() const override { return failed_; }

  std::vector<double> resets;
  std::vector<uint32_t> processed;
  std::vector<uint32_t> repeated;
  uint32_t scored = 0;

 private:
  const FakeTracking& tracking_;
  std::vector<faces::FaceTrack> tracks_;
  bool failed_ = false;
};

class FakeFaceServices : public faces::FaceServices {
 public:
  Result<std::optional<std::vector<faces::AnalyzedFace>>> analyze_picture(index::IndexJob&,
                                                                          unsigned,
                                                                          const imaging::Image&,
                                                                          float) override {
    log.push_back("analyze");
    return std::optional<std::vector<faces::AnalyzedFace>>();
  }
  Result<std::optional<std::vector<faces::AnalyzedFace>>> analyze_drawn(
      index::IndexJob&, unsigned, const imaging::Image&, std::span<const index::FaceBox>) override {
    log.push_back("analyze drawn");
    return std::optional<std::vector<faces::AnalyzedFace>>();
  }

  std::unique_ptr<faces::VideoFaceSink> video_sink(faces::VideoSinkSetup setup) override {
    setups.push_back(std::move(setup));
    return std::make_unique<FakeVideoSink>(tracking);
  }

  // `scan`, then a photo pass that answers photo_outcome and a grouping that counts the live rows
  // of the face store, each noted in `log` ("photos <folder id>", "group").
  index::FolderStages stages(index::FolderScan scan = index::scan::scan_folder) {
    return {std::move(scan),
            [this](faces::FaceServices&, index::IndexJob&, const settings::LibraryFolder& folder,
                   const index::indexer::GroupFaces&) -> Result<index::IndexPhase> {
              log.push_back("photos " + folder.id);
              return photo_outcome;
            },
            [this](index::SearchIndex& index) -> Result<void> {
              log.push_back("group");
              face_rows_at_group = index.read_face_vectors([](const index::EmbeddingStore& s) {
                size_t live = 0;
                for (size_t r = 0; r < s.rows(); ++r) live += s.live(r) ? 1 : 0;
                return live;
              });
              return {};
            }};
  }

  Result<index::IndexPhase> photo_outcome = index::IndexPhase::kDone;
  FakeTracking tracking;
  std::vector<faces::VideoSinkSetup> setups;
  std::vector<std::string> log;
  size_t face_rows_at_group = 0;
};

}  // namespace lumetra::test
