/*
 * Checks format detection, staging and the window commands through their public functions. The
 * staging tests work on real files in a temporary directory and pass a fixed time where the file
 * name matters. The command test uses a shell that records its calls, so both the calls and their
 * order can be compared.
 */
#include "commands/quick_commands.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "tests/support/recording_shell.h"
#include "tests/support/temp_dir.h"

namespace lumetra::commands {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using std::chrono::milliseconds;
using std::chrono::system_clock;

TEST(QuickCommands, PicturesAreKnownByTheirLeadingBytesOnly) {
  struct Case {
    std::string bytes;
    std::optional<std::string_view> extension;
  };
  // Literals containing zero bytes carry the s suffix, since a std::string built from a plain
  // literal ends at the first zero. The sizes before "ftyp" are written in octal because such an
  // escape stops after three digits, whereas a hex escape would also swallow the 'f'. The two avif
  // rows differ in bytes 2 and 3, which the table skips.
  const Case cases[] = {
      {"\x89PNG\r\n\x1a\n...", "png"},
      {"\xFF\xD8\xFF\xE0", "jpg"},
      {"GIF89a", "gif"},
      {"GIF87a", "gif"},
      {"RIFF\x10\x20\x30\x40WEBPVP8 ", "webp"},
      {"MM\0\x2A"s, "tiff"},
      {"II\x2A\0"s, "tiff"},
      {"DDS |", "dds"},
      {"BM", "bmp"},
      {"\0\0\x01\0\x01"s, "ico"},
      {"#?RADIANCE\n", "hdr"},
      {"\0\0\0\034ftypavif"s, "avif"},
      {"\0\0\022\064ftypavif"s, "avif"},
      {"\x76\x2F\x31\x01", "exr"},
      {"qoif", "qoi"},
      {"P1\n", "pbm"},
      {"P4", "pbm"},
      {"P7", "pbm"},
      {"farbfeld", "ff"},
      // HEIC, and what is a leading part of a known format or close to one.
      {"\0\0\0\030ftypheic"s, std::nullopt},
      {"\0\0\0\030ftypavi"s, std::nullopt},
      {"\x89PNG\r\n\x1a", std::nullopt},
      {"\xFF\xD8", std::nullopt},
      {"GIF88a", std::nullopt},
      {"RIFF\0\0\0\0WAVE"s, std::nullopt},
      {"RIFF\0\0\0\0WEB"s, std::nullopt},
      {"MM\x2A\0"s, std::nullopt},
      {"B", std::nullopt},
      {"P8", std::nullopt},
      {"P", std::nullopt},
      {"\0\0\x01"s, std::nullopt},
      {"#?RADIANC", std::nullopt},
      {"farbfel", std::nullopt},
      {"{\"query\":\"x\"}", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pasted_image_extension(c.bytes), c.extension) << testing::PrintToString(c.bytes);
  }
}

// A bitmap's leading bytes padded to `size` bytes.
std::string bitmap_of_size(size_t size) {
  // `size` must be at least 2: replace would grow a shorter string to the two bytes of "BM".
  std::string bytes(size, '\0');
  bytes.replace(0, 2, "BM");
  return bytes;
}

TEST(QuickCommands, StagingRefusesWhatIsNoPictureAndWritesNothing) {
  test::TempDir dir;
  // The oversized body starts with "BM", so its length of 67,108,865 bytes is the only reason to
  // refuse it.
  const std::optional<std::string> refused[] = {
      std::nullopt,  // a JSON body
      ""s,
      "\0\0\0\030ftypheic...."s,
      bitmap_of_size(kMaxPastedImageBytes + 1),
  };
  for (const auto& body : refused) {
    Result<fs::path> staged = stage_pasted_image(dir.path(), body);
    ASSERT_FALSE(staged);
    EXPECT_EQ(staged.error().kind(), AppError::Kind::kUnreadableImage);
    EXPECT_EQ(staged.error().message(), "This picture can't be read. Try a JPG or PNG.");
  }
  // The folder is created only after a body has passed the checks, so its absence shows that each
  // refusal came early.
  EXPECT_FALSE(fs::exists(dir.path() / kPastedDir));

  // The limit itself is still accepted: exactly 67,108,864 bytes.
  const std::string largest = bitmap_of_size(kMaxPastedImageBytes);
  Result<fs::path> staged = stage_pasted_image(dir.path(), largest);
  ASSERT_TRUE(staged) << staged.error().message();
  EXPECT_EQ(fs::file_size(*staged), kMaxPastedImageBytes);
}

TEST(QuickCommands, StagingKeepsTheFourLastEarlierPicturesAndNamesByTime) {
  test::TempDir dir;
  const fs::path pasted = dir.path() / kPastedDir;
  // Creates the parent folders too, which the streams below need, as they don't create
  // directories.
  fs::create_directories(pasted / "pasted-000000000000000-folder" / "inside");
  std::vector<std::string> earlier;
  for (int i = 1; i <= 7; ++i) {
    earlier.push_back("pasted-00000000000000" + std::to_string(i) + ".png");
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // staging lists the folder.
    std::ofstream(pasted / earlier.back()) << "old";
  }

  const std::string webp = "RIFF\x01\x02\x03\x04WEBPVP8L payload"s;
  // The number has 13 digits, so the expected name starts with two padding zeros.
  const system_clock::time_point now{milliseconds(1'702'000'123'456)};
  Result<fs::path> staged = stage_pasted_image(dir.path(), webp, now);
  ASSERT_TRUE(staged) << staged.error().message();
  EXPECT_EQ(*staged, pasted / "pasted-001702000123456.webp");
  EXPECT_EQ(read_file(*staged).value(), webp);

  // Staging met eight entries, the folder and seven files, and tried to delete the first four: the
  // folder, which fails, and files 1 to 3. With the new picture six names remain.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(pasted)) {
    left.push_back(entry.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  // The folder sorts first and goes first; it cannot be deleted and stays.
  EXPECT_EQ(left,
            (std::vector<std::string>{"pasted-000000000000000-folder", earlier[3], earlier[4],
                                      earlier[5], earlier[6], "pasted-001702000123456.webp"}));

  // A clock before the epoch names the picture with zero.
  staged = stage_pasted_image(dir.path(), "BM"s, system_clock::time_point{milliseconds(-5)});
  // The new name sorts before the other pictures, yet the file is there, because pruning ran
  // before it was written.
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->filename(), "pasted-000000000000000.bmp");
}

TEST(QuickCommands, StagingReportsAFolderThatCannotBeMade) {
  test::TempDir dir;
  std::ofstream(dir.path() / "plain") << "x";
  // "plain" is a regular file, so no folder can be made below it. The body is an acceptable
  // bitmap, which leaves the folder as the only cause of failure.
  Result<fs::path> staged = stage_pasted_image(dir.path() / "plain", "BM"s);
  ASSERT_FALSE(staged);
  EXPECT_EQ(staged.error().kind(), AppError::Kind::kIo);
}

TEST(QuickCommands, HandOverHidesQuickShowsMainAndTellsMainOnly) {
  struct Case {
    const char* command;
    Json args;
    std::vector<std::string> calls;
  };
  const Case cases[] = {
      {"hide_quick_search", Json(), {"hide_quick_window"}},
      {"open_in_main",
       {{"query", "red bicycle"}},
       {"hide_quick_window", "show_main_window", R"(emit_to main open-search "red bicycle")"}},
      {"open_in_main",
       {{"query", ""}},
       {"hide_quick_window", "show_main_window", R"(emit_to main open-search "")"}},
      {"open_image_in_main",
       {{"path", "/nowhere/missing.jpg"}},
       {"hide_quick_window", "show_main_window",
        R"(emit_to main open-image-search "/nowhere/missing.jpg")"}},
  };
  for (const Case& c : cases) {
    test::RecordingShell shell;
    // As a string_view the name is compared by its text; comparing the char pointers would compare
    // addresses.
    const std::string_view command = c.command;
    // Whatever isn't one of the first two names runs open_image_in_main, so a row for a further
    // command needs its own branch here.
    IpcReply reply = command == "hide_quick_search" ? hide_quick_search(shell)
                     : command == "open_in_main"    ? open_in_main(shell, c.args)
                                                    : open_image_in_main(shell, c.args);
    ASSERT_TRUE(reply) << command;
    EXPECT_EQ(*reply, Json(nullptr));
    // Comparing whole lists pins the order as well: hide, show, then the event.
    EXPECT_EQ(shell.window_calls(), c.calls) << command;
    EXPECT_TRUE(shell.events().empty()) << command;  // nothing to every window
  }

  test::RecordingShell shell;
  // The argument is read before the first window call, so a missing key leaves the windows as they
  // were.
  IpcReply refused = open_in_main(shell, Json::object());
  ASSERT_FALSE(refused);
  ASSERT_NE(refused.error().refusal(), nullptr);
  EXPECT_EQ(refused.error().refusal()->text,
            "invalid args `query` for command `open_in_main`: command open_in_main missing "
            "required key query");
  EXPECT_TRUE(shell.window_calls().empty());
}

}  // namespace
}  // namespace lumetra::commands
