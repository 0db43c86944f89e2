// The video half of content extraction (see extract.h): probe, one or two sampling passes,
// near-duplicate removal, the thumbnail frame and each kept frame prepared for the encoder. Safe
// to call from many threads at once; each call runs its own ffmpeg children.
#pragma once

#include "extract/extract.h"

namespace lumetra::index {

// The content of the video `entry`: Video, Failed ("needsVideoSupport" while no ffmpeg is located,
// "locked" or "unreadable") or Canceled when the context's cancel flag stopped it. The thumbnail
// is written to `thumb`.
ExtractedContent extract_video(const ScanEntry& entry, const ExtractContext& context,
                               const std::filesystem::path& thumb);

}  // namespace lumetra::index
