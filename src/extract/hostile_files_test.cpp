// Hostile files through content extraction: truncations, a decompression bomb, special files, a
// stream without a container and an ffmpeg that stalls, all made here. Each must end with its
// reason within a bound on time and on new peak memory (generous bounds, not speed claims).
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>

#include "base/file_util.h"
#include "extract/extract.h"
#include "extract/extract_fixture.h"
#include "extract/video_frames.h"
#include "pdf/engine.h"
#include "tests/support/child_processes.h"
#include "tests/support/pdf_writer.h"
#include "tests/support/video_clips.h"
#include "video/ffmpeg.h"

namespace lumetra::index {
namespace {

using namespace test_support;
using namespace std::chrono_literals;

constexpr long kMemoryBoundKib = 300 * 1024;

long peak_rss_kib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// The bytes of `path` cut to `keep` of their length.
std::string truncated(const fs::path& path, double keep) {
  std::string bytes = read_file(path).value_or("");
  bytes.resize(static_cast<size_t>(static_cast<double>(bytes.size()) * keep));
  return bytes;
}

uint32_t crc32(std::string_view bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (unsigned char b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void put_be32(std::string& bytes, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(v >> (24 - 8 * i) & 0xFF);
}

// `png` declaring `side` × `side` pixels in its header, with the header's checksum made right.
std::string declaring_size(std::string png, uint32_t side) {
  // Signature (8), then the IHDR chunk: length (4), type (4), width, height... and its CRC.
  put_be32(png, 16, side);
  put_be32(png, 20, side);
  put_be32(png, 29, crc32(std::string_view(png).substr(12, 17)));
  return png;
}

class HostileFilesTest : public ExtractTest {
 protected:
  void SetUp() override {
    ExtractTest::SetUp();
    pdf::load_engine({LUMETRA_RESOURCE_DIR});
    ASSERT_TRUE(pdf::engine_loaded());
  }
  void TearDown() override {
    video::locate_ffmpeg({});
    EXPECT_TRUE(test::child_pids().empty());
  }

  fs::path made(const std::string& name, const std::vector<std::string>& ffmpeg_args) {
    const fs::path path = dir_.path() / "made" / name;
    fs::create_directories(path.parent_path());
    EXPECT_TRUE(test::make_clip(path, ffmpeg_args)) << name;
    return path;
  }
};

TEST_F(HostileFilesTest, EachEndsWithItsReasonInBoundedMemory) {
  const std::vector<std::string> picture = {"-f",        "lavfi", "-i", "testsrc=size=320x240",
                                            "-frames:v", "1"};
  const fs::path jpeg = made("a.jpg", picture);
  const fs::path png = made("a.png", picture);
  ASSERT_TRUE(test::make_test_pattern(dir_.path() / "made" / "a.mp4", 4));
  // Raw H.264 without a container: ffmpeg reads it at 25 frames a second and names no duration.
  // Seven minutes of it hold more frames at the 3-second interval than a pass keeps.
  const fs::path raw =
      made("a.h264", {"-f", "lavfi", "-i", "testsrc=size=64x36:rate=25:duration=420", "-c:v",
                      "libx264", "-preset", "ultrafast", "-x264-params",
                      "keyint=25:min-keyint=25:scenecut=0", "-f", "h264"});
  // Answers the probe, then hangs while sampling.
  const fs::path stalling = dir_.path() / "stalling";
  fs::create_directory(stalling);
  ::chmod(stalling.c_str(), 0700);
  ASSERT_TRUE(
      test::write_script(stalling / "ffmpeg",
                         "[ \"$1\" = -version ] && exit 0\n"
                         "[ \"$2\" = -nostdin ] && { echo 'Duration: 00:00:10.00, start: 0' >&2;\n"
                         "  echo 'Stream #0:0: Video: h264, yuv420p, 64x48' >&2; exit 1; }\n"
                         "exec sleep 300\n"));

  struct Case {
    std::string name;
    FileKind kind;
    std::function<fs::path(const fs::path& at)> make;  // the file, made at `at`
    std::optional<FailReason> reason;                  // nothing: extracted
    fs::path ffmpeg = test::kSystemFfmpeg;
    std::chrono::milliseconds quiet = video::kSamplingQuietLimit;
  };
  auto bytes = [](std::string content) {
    return [content](const fs::path& at) { return write(at, content); };
  };
  const Case cases[] = {
      {"truncated JPEG", FileKind::kImage, bytes(truncated(jpeg, 0.3)), FailReason::kUnreadable},
      {"truncated PNG", FileKind::kImage, bytes(truncated(png, 0.5)), FailReason::kUnreadable},
      {"PNG declaring 100000 x 100000", FileKind::kImage,
       bytes(declaring_size(read_file(png).value_or(""), 100'000)), FailReason::kUnreadable},
      {"truncated PDF", FileKind::kDocument,
       bytes(test::make_pdf({test::TestPage({"Hello"})}).substr(0, 200)), FailReason::kUnreadable},
      {"truncated MP4", FileKind::kVideo, bytes(truncated(dir_.path() / "made" / "a.mp4", 0.5)),
       FailReason::kUnreadable},
      {"FIFO", FileKind::kImage,
       [](const fs::path& at) {
         ::mkfifo(at.c_str(), 0600);
         return at;
       },
       FailReason::kUnreadable},
      {"FIFO as a video", FileKind::kVideo,
       [](const fs::path& at) {
         ::mkfifo(at.c_str(), 0600);
         return at;
       },
       FailReason::kUnreadable},
      {"folder named like a picture", FileKind::kImage,
       [](const fs::path& at) {
         fs::create_directory(at);
         return at;
       },
       FailReason::kUnreadable},
      {"link to an endless device", FileKind::kImage,
       [](const fs::path& at) {
         fs::create_symlink("/dev/zero", at);
         return at;
       },
       FailReason::kUnreadable},
      {"stream without a container", FileKind::kVideo,
       [&](const fs::path& at) {
         fs::copy_file(raw, at);
         return at;
       },
       std::nullopt},
      {"ffmpeg that stalls", FileKind::kVideo, bytes("not looked at"), FailReason::kUnreadable,
       stalling / "ffmpeg", 300ms},
  };
  int n = 0;
  for (const Case& c : cases) {
    video::locate_ffmpeg({c.ffmpeg.parent_path()}, 60s);
    watchdog_.quiet = c.quiet;
    ASSERT_TRUE(video::ffmpeg_ready()) << c.name;
    const fs::path file = c.make(dir_.path() / ("case" + std::to_string(n++) + ".x"));
    const long rss_before = peak_rss_kib();
    // A file that made the extraction wait for ever (an endless device, an ffmpeg that stalls
    // past its watchdog) would hold the test up until ctest's timeout ends it; how long a file
    // takes on a loaded machine is no fault.
    const ExtractedFile extracted = extract(file, c.kind);
    EXPECT_EQ(reason(extracted), c.reason) << c.name;
    EXPECT_LT(peak_rss_kib() - rss_before, kMemoryBoundKib) << c.name;
    if (c.name == "stream without a container") {
      const auto* video = extracted.content.get_if<Content::Video>();
      ASSERT_NE(video, nullptr);
      EXPECT_EQ(video->duration_ms, 0u);
      EXPECT_GT(video->frames.size(), 100u);
      EXPECT_LE(video->frames.size(), video_frames::kMaxSampledFrames);
    }
  }
}

}  // namespace
}  // namespace lumetra::index
