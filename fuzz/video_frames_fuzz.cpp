// The readers of ffmpeg's frame output: a stand-in ffmpeg (a shell script) writes the input as
// its two outputs, the bytes up to the first NUL on standard error (the showinfo lines) and the
// rest on standard output (the BMP stream). The first byte picks the reader: the collected
// frames of content extraction or the faces feed's streaming reader.
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "video/sampling.h"

namespace {

namespace fs = std::filesystem;

class KeepAll : public lumetra::video::FaceFrameReceiver {
 public:
  lumetra::video::SelectorAnswer offer(lumetra::imaging::Image, uint32_t) override {
    return lumetra::video::SelectorAnswer::kContinue;
  }
  lumetra::video::SelectorAnswer flush_slot() override {
    return lumetra::video::SelectorAnswer::kContinue;
  }
};

// Never destroyed, so the exit handler that deletes its folder can still read it.
const fs::path& stand_in() {
  static const fs::path* script = [] {
    auto* path = new fs::path(fs::temp_directory_path() /
                              ("lumetra-fuzz-" + std::to_string(::getpid())) / "ffmpeg");
    fs::create_directories(path->parent_path());
    std::ofstream(*path) << "#!/bin/sh\ncat \"$0.err\" >&2\ncat \"$0.out\"\n";
    fs::permissions(*path, fs::perms::owner_all);
    std::atexit([] { fs::remove_all(stand_in().parent_path()); });
    return path;
  }();
  return *script;
}

void write(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(bytes.data(), bytes.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool faces = data[0] & 1;
  std::string_view input(reinterpret_cast<const char*>(data + 1), size - 1);
  const size_t split = std::min(input.find('\0'), input.size());
  const fs::path& ffmpeg = stand_in();
  write(fs::path(ffmpeg) += ".err", input.substr(0, split));
  write(fs::path(ffmpeg) += ".out", input.substr(std::min(split + 1, input.size())));
  std::atomic<bool> cancel{false};
  if (faces) {
    KeepAll receiver;
    lumetra::video::FaceFrameJob job{ffmpeg, "/clip.mp4", 10.0, 1.0, 1, false};
    (void)lumetra::video::sample_face_frames(job, false, true, cancel, receiver, 5.0);
  } else {
    (void)lumetra::video::sample_video_frames(ffmpeg, "/clip.mp4", false, false, cancel, 1.0);
  }
  return 0;
}
