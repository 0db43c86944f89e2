/*
 * Forwards the requests of the faces passes to the real analysis and builds the real tracker. A
 * job without a face runtime gets a successful result that holds no value, the same answer as for
 * a failed analysis, so a caller must not read it as a picture without faces.
 */
#include "indexing/face_analysis.h"

#include <utility>

#include "indexing/faces_support.h"
#include "indexing/video_face_sink.h"

namespace lumetra::faces {

Result<std::optional<std::vector<AnalyzedFace>>> FaceAnalysis::analyze_picture(
    index::IndexJob& job, unsigned threads, const imaging::Image& rgb, float min_face) {
  if (!job.faces) return std::optional<std::vector<AnalyzedFace>>();
  return index::indexer::analyze_picture(*job.faces, job.data_root, threads, rgb, min_face);
}

Result<std::optional<std::vector<AnalyzedFace>>> FaceAnalysis::analyze_drawn(
    index::IndexJob& job, unsigned threads, const imaging::Image& rgb,
    std::span<const index::FaceBox> boxes) {
  if (!job.faces) return std::optional<std::vector<AnalyzedFace>>();
  return index::indexer::analyze_drawn_faces(*job.faces, job.data_root, threads, rgb, boxes);
}

std::unique_ptr<VideoFaceSink> FaceAnalysis::video_sink(VideoSinkSetup setup) {
  return std::make_unique<VideoFaceTracker>(std::move(setup));
}

}  // namespace lumetra::faces
