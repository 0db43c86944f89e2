// The face analysis the application indexes with: the FaceServices that the folder pipeline and
// regrouping reach, assembled from the photo faces pass, the real video face tracker, the
// library's storing of a video's faces, the face-crop writer and the grouping run.
//
// Thread contract: as FaceServices: one FaceAnalysis is shared by every folder job and every
// regroup thread and holds no state of its own.
#pragma once

#include "indexing/face_services.h"

namespace lumetra::faces {

class FaceAnalysis : public FaceServices {
 public:
  Result<index::IndexPhase> index_photo_faces(index::IndexJob& job,
                                              const settings::LibraryFolder& folder) override;
  std::unique_ptr<VideoFaceSink> video_sink(VideoSinkSetup setup) override;
  Result<std::optional<std::vector<std::vector<int64_t>>>> store_video_faces(
      index::SearchIndex& index, const index::db::IdPath& video, int64_t faces_ver,
      std::span<const VideoTrackRecord> tracks) override;
  Result<void> write_face_crop(const std::filesystem::path& dir, int64_t face_id,
                               const imaging::Image& crop) override;
  Result<GroupingStats> run_grouping(index::SearchIndex& index, int64_t now_ms) override;
};

}  // namespace lumetra::faces
