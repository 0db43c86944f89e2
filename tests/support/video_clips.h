// Videos and stand-in ffmpeg executables for tests: clips made with the distribution's ffmpeg from
// its built-in test sources, and shell scripts that play ffmpeg's part (exit codes, hangs, odd
// output).
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "tests/support/run_tool.h"

namespace lumetra::test {

inline constexpr const char* kSystemFfmpeg = "/usr/bin/ffmpeg";

// Runs ffmpeg quietly with `args` and then the output path; whether it succeeded.
inline bool make_clip(const std::filesystem::path& out, const std::vector<std::string>& args) {
  std::vector<std::string> cmd = {kSystemFfmpeg, "-nostdin", "-v", "error", "-y"};
  cmd.insert(cmd.end(), args.begin(), args.end());
  cmd.push_back(out.string());
  return run_tool(cmd) == 0;
}

// A small H.264 clip of the moving test pattern: `seconds` long, `rate` frames per second and a
// keyframe every `gop` frames.
inline bool make_test_pattern(const std::filesystem::path& out, int seconds, int rate = 10,
                              int gop = 10, const std::string& size = "160x120") {
  return make_clip(
      out,
      {"-f", "lavfi", "-i",
       "testsrc=duration=" + std::to_string(seconds) + ":size=" + size +
           ":rate=" + std::to_string(rate),
       "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-x264-params",
       "keyint=" + std::to_string(gop) + ":min-keyint=" + std::to_string(gop) + ":scenecut=0"});
}

// An executable shell script at `path` with `body` after the "#!/bin/sh" line, mode 0700.
inline bool write_script(const std::filesystem::path& path, const std::string& body) {
  std::filesystem::path temp = path;
  temp += ".tmp";
  if (!write_file_atomically(path, temp, "#!/bin/sh\n" + body)) return false;
  return ::chmod(path.c_str(), 0700) == 0;
}

}  // namespace lumetra::test
