#include "indexing/face_analysis.h"

#include <string>
#include <utility>

#include "faces/crop.h"
#include "faces/grouping_run.h"
#include "imaging/jpeg_writer.h"
#include "indexing/photo_faces.h"
#include "indexing/video_face_sink.h"

namespace lumetra::faces {

Result<index::IndexPhase> FaceAnalysis::index_photo_faces(index::IndexJob& job,
                                                          const settings::LibraryFolder& folder) {
  return index::indexer::index_photo_faces(
      job, folder, [this](index::SearchIndex& index) { group_faces(index); });
}

std::unique_ptr<VideoFaceSink> FaceAnalysis::video_sink(VideoSinkSetup setup) {
  return std::make_unique<VideoFaceTracker>(std::move(setup));
}

Result<std::optional<std::vector<std::vector<int64_t>>>> FaceAnalysis::store_video_faces(
    index::SearchIndex& index, const index::db::IdPath& video, int64_t faces_ver,
    std::span<const VideoTrackRecord> tracks) {
  return index.store_video_faces(video.id, faces_ver, tracks);
}

Result<void> FaceAnalysis::write_face_crop(const std::filesystem::path& dir, int64_t face_id,
                                           const imaging::Image& crop) {
  return imaging::write_jpeg(crop, dir / (std::to_string(face_id) + ".jpg"), kFaceCropQuality);
}

Result<GroupingStats> FaceAnalysis::run_grouping(index::SearchIndex& index, int64_t now_ms) {
  return group::run_grouping(index, now_ms);
}

}  // namespace lumetra::faces
