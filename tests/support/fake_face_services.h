// Face analysis for tests: a tracker that keeps one track per processed frame and a FaceServices
// that stores video faces in the real library database, writes crops through the real JPEG
// writer, and records what it was asked, in order.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "imaging/jpeg_writer.h"
#include "indexing/face_services.h"
#include "library/db_faces.h"
#include "library/store.h"

namespace lumetra::test {

// What the fake trackers do; shared by every tracker a FakeFaceServices makes.
struct FakeTracking {
  // The score of a candidate frame; 1 unless replaced.
  std::function<float(const imaging::Image&, uint32_t call)> score;
  // Asked at every processed frame and repeat; false stops the work.
  std::function<bool(uint32_t time_ms)> may_continue;
  // Tracks take a crop picture (written through write_face_crop) unless this is set, in which
  // case they take JPEG bytes.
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
  Result<index::IndexPhase> index_photo_faces(index::IndexJob&,
                                              const settings::LibraryFolder& folder) override {
    log.push_back("photos " + folder.id);
    return photo_outcome;
  }

  std::unique_ptr<faces::VideoFaceSink> video_sink(faces::VideoSinkSetup setup) override {
    setups.push_back(std::move(setup));
    return std::make_unique<FakeVideoSink>(tracking);
  }

  Result<std::optional<std::vector<std::vector<int64_t>>>> store_video_faces(
      index::SearchIndex& index, const index::db::IdPath& video, int64_t faces_ver,
      std::span<const faces::VideoTrackRecord> tracks) override {
    log.push_back("store " + std::to_string(video.id) + " " + std::to_string(faces_ver) + " " +
                  std::to_string(tracks.size()));
    using Stored = std::optional<std::vector<std::vector<int64_t>>>;
    return index.on_library([&](index::db::Database& conn) -> Result<Stored> {
      const index::db::Param ver[] = {video.id, faces_ver};
      if (LM_TRY(index::db::execute(conn, "UPDATE files SET faces_ver = ?2 WHERE id = ?1", ver)) ==
          0) {
        return std::nullopt;
      }
      const index::db::Param file[] = {video.id};
      LM_TRY(index::db::execute(conn, "DELETE FROM faces WHERE file_id = ?1", file));
      std::vector<std::vector<int64_t>> ids;
      for (const faces::VideoTrackRecord& track : tracks) {
        std::vector<int64_t>& track_ids = ids.emplace_back();
        for (const faces::VideoFaceRecord& f : track.faces) {
          const index::db::Param face[] = {
              video.id,
              int64_t{f.time_ms},
              double{f.x},
              double{f.y},
              double{f.w},
              double{f.h},
              index::store::encode_vector(index::store::quantize(f.embedding))};
          LM_TRY(
              index::db::execute(conn,
                                 "INSERT INTO faces (file_id, time_ms, x, y, w, h, score, "
                                 "quality, tier, embedding) VALUES (?1, ?2, ?3, ?4, ?5, ?6, 0.9, "
                                 "0.7, 'compact', CAST(?7 AS BLOB))",
                                 face));
          track_ids.push_back(conn.last_insert_rowid());
        }
      }
      return ids;
    });
  }

  Result<void> write_face_crop(const std::filesystem::path& dir, int64_t face_id,
                               const imaging::Image& crop) override {
    log.push_back("crop " + std::to_string(face_id));
    return imaging::write_jpeg(crop, dir / (std::to_string(face_id) + ".jpg"));
  }

  Result<faces::GroupingStats> run_grouping(index::SearchIndex& index,
                                            int64_t /*now_ms*/) override {
    log.push_back("group");
    face_rows_at_group = index.read_face_vectors([](const index::EmbeddingStore& s) {
      size_t live = 0;
      for (size_t r = 0; r < s.rows(); ++r) live += s.live(r) ? 1 : 0;
      return live;
    });
    return faces::GroupingStats{};
  }

  Result<index::IndexPhase> photo_outcome = index::IndexPhase::kDone;
  FakeTracking tracking;
  std::vector<faces::VideoSinkSetup> setups;
  std::vector<std::string> log;
  size_t face_rows_at_group = 0;
};

}  // namespace lumetra::test
