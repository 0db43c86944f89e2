// The face analysis the application indexes with: the FaceServices that the faces passes reach,
// the real analysis of a picture under "face lock" and the real video face tracker.
//
// Thread contract: as FaceServices: one FaceAnalysis is shared by every folder job and holds no
// state of its own.
#pragma once

#include "indexing/face_services.h"

namespace lumetra::faces {

class FaceAnalysis : public FaceServices {
 public:
  Result<std::optional<std::vector<AnalyzedFace>>> analyze_picture(index::IndexJob& job,
                                                                   unsigned threads,
                                                                   const imaging::Image& rgb,
                                                                   float min_face) override;
  Result<std::optional<std::vector<AnalyzedFace>>> analyze_drawn(
      index::IndexJob& job, unsigned threads, const imaging::Image& rgb,
      std::span<const index::FaceBox> boxes) override;
  std::unique_ptr<VideoFaceSink> video_sink(VideoSinkSetup setup) override;
};

}  // namespace lumetra::faces
