/*
 * Pins the settings file format from both ends: the exact text the writer renders, the texts the
 * reader accepts or calls damaged, and what happens on disk. The first tests work on strings alone
 * through render_settings_file and parse_settings. The later ones go through write_settings_file
 * and read_settings_file inside a temporary folder, where a read ends as missing, damaged or
 * loaded. Settings are compared as whole values, so a field lost on the way out or back makes a
 * round trip fail.
 */
#include "settings/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/file_util.h"
#include "tests/support/temp_dir.h"

namespace lumetra::settings {
namespace {

namespace fs = std::filesystem;

// Sixteen keys between two braces make 18 lines. The text begins right at the brace and ends
// without a newline, and the comparison is byte for byte, so a new setting or a changed default
// has to be entered here too.
constexpr const char* kDefaultFile = R"({
  "modelRoot": null,
  "modelVariant": "compact",
  "imageDetail": "standard",
  "folders": [],
  "watchFolders": true,
  "quickSearchShortcut": "Alt+Shift+Space",
  "keepInTray": true,
  "useGpu": true,
  "cpuLimit": "balanced",
  "pauseOnBattery": true,
  "notifyWhenDone": true,
  "readTextInImages": true,
  "peopleEnabled": false,
  "faceTier": "compact",
  "peopleVideos": false,
  "peopleVideoDetail": "balanced"
})";

// Fills the folder with values that are easy to get wrong: quotes and a non-ASCII letter in the
// path, and 4294967295, the largest serial that fits in 32 bits. image_detail stays unset so that
// the layout test sees it written as null.
LibraryFolder sample_folder() {
  LibraryFolder f;
  f.id = "5b8d0c8e-2f4a-4c39-9f0e-1d2a3b4c5d6e";
  f.path = "/home/ana/Photos \"2024\"/été";
  f.added_at = 1700000000;
  f.model_variant = ModelVariant::kPrecise;
  f.volume = VolumeRef{4294967295u, "Backup Drive", "Photos"};
  f.people = false;
  f.people_videos = VideoFacesChoice::kDetailed;
  return f;
}

TEST(SettingsFileTest, DefaultsRenderInTheExactFileLayout) {
  std::string text = render_settings_file(Settings{}).value();
  EXPECT_EQ(text, kDefaultFile);
  // 17 newlines separate 18 lines; a newline at the end of the file would make this 19.
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n') + 1, 18);
  EXPECT_EQ(parse_settings("{}").value(), Settings{});
}

TEST(SettingsFileTest, FolderLayoutAndRoundTrip) {
  Settings s;
  s.folders = {sample_folder()};
  // The default shortcut is not empty, so an explicit null has to survive the round trip. Leaving
  // the key out instead would bring Alt+Shift+Space back on the next read.
  s.quick_search_shortcut.reset();
  s.model_root = "/data/lumetra";
  std::string text = render_settings_file(s).value();
  // The searched text includes the leading blanks and the newline after the closing bracket, so
  // indentation, key order and escaping are all pinned. The quotes in the path are escaped while
  // the accented letters stay as plain UTF-8.
  EXPECT_NE(text.find(R"(  "folders": [
    {
      "id": "5b8d0c8e-2f4a-4c39-9f0e-1d2a3b4c5d6e",
      "path": "/home/ana/Photos \"2024\"/été",
      "addedAt": 1700000000,
      "modelVariant": "precise",
      "imageDetail": null,
      "volume": {
        "serial": 4294967295,
        "label": "Backup Drive",
        "relative": "Photos"
      },
      "people": false,
      "peopleVideos": "detailed"
    }
  ],
)"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find(R"("quickSearchShortcut": null,)"), std::string::npos);
  EXPECT_EQ(parse_settings(text).value(), s);

  // to_json gives the compact form, with no blanks or newlines, in the same key order as the file.
  // The first 60 characters end in the middle of the third key, which is enough to show both.
  EXPECT_EQ(s.to_json().value().substr(0, 60),
            R"({"modelRoot":"/data/lumetra","modelVariant":"compact","image)");
}

TEST(SettingsFileTest, StrictReaderRules) {
  struct Case {
    const char* name;
    std::string text;
    // True when parse_settings must return an error, false when it must return settings.
    bool damaged;
  };
  // The closing bracket is left off so that one case can close the array at 16 elements and
  // another can add a 17th, which must be refused.
  const std::string kFullArray =
      R"([null,"compact","standard",[],true,"Alt+Shift+Space",true,true,"balanced",true,true,)"
      R"(true,false,"compact",false,"balanced")";
  // Leaves the folder, the array and the outer object open. Each case adds its own keys and then
  // closes all three with }]}, so a verdict depends on the added keys and not on broken syntax.
  const std::string folder_head = R"({"folders":[{"id":"a","path":"/p")";
  const Case cases[] = {
      {"empty file", "", true},
      {"byte-order mark", "\xEF\xBB\xBF{}", true},
      {"whitespace around", " \n{}\n ", false},
      {"trailing text", "{} x", true},
      {"two values", "{}{}", true},
      {"not an object", "true", true},
      {"duplicate key", R"({"useGpu": true, "useGpu": false})", true},
      {"duplicate key in a folder", folder_head + R"(,"addedAt":1,"id":"b"}]})", true},
      {"same key in sibling objects",
       folder_head + R"(,"addedAt":1},{"id":"b","path":"/q","addedAt":2}]})", false},
      {"unknown enum text", R"({"cpuLimit": "max"})", true},
      {"wrong type", R"({"useGpu": "yes"})", true},
      {"null where not allowed", R"({"watchFolders": null})", true},
      {"unknown key of any type", R"({"theme": {"dark": [1, 2]}})", false},
      {"keys are case-sensitive", R"({"UseGpu": "yes"})", false},
      {"negative integer", folder_head + R"(,"addedAt":-1}]})", true},
      {"fractional integer", folder_head + R"(,"addedAt":1.0}]})", true},
      {"integer beyond 64 bits", folder_head + R"(,"addedAt":18446744073709551616}]})", true},
      {"folder without addedAt", folder_head + "}]}", true},
      {"serial beyond 32 bits",
       folder_head + R"(,"addedAt":1,"volume":{"serial":4294967296,"label":"L","relative":"r"}}]})",
       true},
      {"volume missing a key", folder_head + R"(,"addedAt":1,"volume":{"serial":1,"label":"L"}}]})",
       true},
      {"face tier's older name", R"({"faceTier": "standard"})", false},
      {"array form with defaults after", R"([null, "precise", "high"])", false},
      {"array form, all 16", kFullArray + "]", false},
      {"array form too long", kFullArray + ",1]", true},
      {"nesting far beyond any settings", std::string(400000, '['), true},
      {"nested past the limit under an unknown key",
       R"({"theme":)" + std::string(40, '[') + std::string(40, ']') + "}", true},
      {"modest nesting under an unknown key",
       R"({"theme":)" + std::string(20, '[') + std::string(20, ']') + "}", false},
      {"brackets inside text do not nest", R"({"theme":")" + std::string(100, '[') + R"("})",
       false},
  };
  // The name is printed on failure because the loop gives every case the same source line.
  for (const auto& c : cases) {
    EXPECT_EQ(!parse_settings(c.text).has_value(), c.damaged) << c.name;
  }
}

TEST(SettingsFileTest, MissingKeysTakeTheirDefaults) {
  // Only the three keys a folder needs are given. The face tier uses its older name, "standard",
  // which reads as kCompact, and the null shortcut must stay unset rather than take its default.
  Settings s = parse_settings(R"({"folders":[{"id":"a","path":"/p","addedAt":7}],
                                   "faceTier":"standard","quickSearchShortcut":null})")
                   .value();
  ASSERT_EQ(s.folders.size(), 1u);
  const LibraryFolder& f = s.folders[0];
  EXPECT_TRUE(f.people);
  EXPECT_EQ(f.people_videos, VideoFacesChoice::kDefault);
  EXPECT_FALSE(f.model_variant.has_value());
  EXPECT_FALSE(f.volume.has_value());
  EXPECT_FALSE(s.quick_search_shortcut.has_value());
  EXPECT_EQ(s.face_tier, FaceTier::kCompact);

  // In the array form the position decides the field: the first three elements are model root,
  // model variant and image detail. The remaining fields keep their defaults, as cpu_limit shows.
  Settings from_array = parse_settings(R"([null, "precise", "high"])").value();
  EXPECT_EQ(from_array.model_variant, ModelVariant::kPrecise);
  EXPECT_EQ(from_array.image_detail, ImageDetail::kHigh);
  EXPECT_EQ(from_array.cpu_limit, CpuLimit::kBalanced);
}

TEST(SettingsFileTest, EnumReaderNamesWhatItAccepts) {
  EXPECT_EQ(deserialize_value<CpuLimit>("full").value(), CpuLimit::kFull);
  // The message quotes the refused text and lists the accepted names in a fixed order, so adding
  // or reordering a variant changes this string.
  EXPECT_EQ(deserialize_value<CpuLimit>("max").error(),
            "unknown variant `max`, expected one of `light`, `balanced`, `full`");
  EXPECT_FALSE(deserialize_value<ModelVariant>("Compact").has_value());
}

TEST(SettingsFileTest, ReadFileOutcomes) {
  test::TempDir dir;
  EXPECT_EQ(read_settings_file(dir.path() / "settings.json").status, ReadOutcome::Status::kMissing);
  // A folder in its place cannot be read: damaged, not missing.
  fs::create_directory(dir.path() / "settings.json");
  EXPECT_EQ(read_settings_file(dir.path() / "settings.json").status, ReadOutcome::Status::kDamaged);
  // Nor can a FIFO, which must not block the read waiting for a writer.
  ASSERT_EQ(::mkfifo((dir.path() / "fifo.json").c_str(), 0600), 0);
  EXPECT_EQ(read_settings_file(dir.path() / "fifo.json").status, ReadOutcome::Status::kDamaged);
}

TEST(SettingsFileTest, ManyFoldersReadBack) {
  test::TempDir dir;
  Settings s;
  // Id, path and time all derive from the index, so a dropped, repeated or reordered folder breaks
  // the comparison below.
  for (int i = 0; i < 20000; ++i) {
    LibraryFolder f;
    f.id = std::to_string(i);
    f.path = "/photos/" + std::to_string(i);
    f.added_at = static_cast<uint64_t>(i);
    s.folders.push_back(std::move(f));
  }
  ASSERT_TRUE(write_settings_file(dir.path() / "settings.json", s).has_value());
  const ReadOutcome read = read_settings_file(dir.path() / "settings.json");
  ASSERT_EQ(read.status, ReadOutcome::Status::kLoaded) << read.error;
  EXPECT_EQ(read.settings, s);
}

TEST(SettingsFileTest, WriterUsesTheTemporaryNameAndFailsCleanly) {
  test::TempDir dir;
  fs::path path = dir.path() / "settings.backup.json";
  Settings s;
  // Differs from the default, so a read that silently fell back to default settings would not
  // compare equal.
  s.keep_in_tray = false;
  ASSERT_TRUE(write_settings_file(path, s).has_value());
  EXPECT_EQ(read_settings_file(path).settings, s);

  // Non-UTF-8 paths cannot be written as JSON text.
  s.model_root = fs::path("/data/\xFF");
  // The write must fail without touching the file from the first write. That file has no model
  // root, which is what the last check of this block looks for.
  auto bad = write_settings_file(path, s);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "Settings could not be read.");
  EXPECT_FALSE(s.to_json().has_value());
  EXPECT_FALSE(read_settings_file(path).settings.model_root.has_value());  // unchanged

  // A leftover temporary file of the same name is simply overwritten.
  std::ofstream(dir.path() / "settings.backup.json.tmp") << "junk";
  // The path that is not UTF-8 has to go first, or this write would fail as the one before did and
  // say nothing about the leftover file.
  s.model_root.reset();
  ASSERT_TRUE(write_settings_file(path, s).has_value());
  // The temporary name is the full file name plus ".tmp", and after a successful write nothing may
  // remain under it.
  EXPECT_FALSE(fs::exists(dir.path() / "settings.backup.json.tmp"));
}

}  // namespace
}  // namespace lumetra::settings
