// A receiver of face-sampling frames that records what it is handed, and can ask to stop.
#pragma once

#include <utility>
#include <vector>

#include "video/sampling.h"

namespace lumetra::test {

class RecordingReceiver : public video::FaceFrameReceiver {
 public:
  // Answers stop to the offer numbered `stop_at` (1-based); never when -1.
  explicit RecordingReceiver(int stop_at = -1) : stop_at_(stop_at) {}

  video::SelectorAnswer offer(imaging::Image picture, uint32_t time_ms) override {
    times.push_back(time_ms);
    sizes.emplace_back(picture.width, picture.height);
    return static_cast<int>(times.size()) == stop_at_ ? video::SelectorAnswer::kStop
                                                      : video::SelectorAnswer::kContinue;
  }
  video::SelectorAnswer flush_slot() override {
    ++flushes;
    return video::SelectorAnswer::kContinue;
  }

  std::vector<uint32_t> times;
  std::vector<std::pair<uint32_t, uint32_t>> sizes;
  int flushes = 0;

 private:
  int stop_at_;
};

}  // namespace lumetra::test
