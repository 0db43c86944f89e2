/*
 * Checks the extension rules without touching a file, as the functions read only the text of a
 * path. One table of paths covers the kinds. A second puts each name through all the lookups and
 * checks that their answers agree, and the last test pins down where an extension begins.
 */
#include "extract/scan_kind.h"

#include <gtest/gtest.h>

namespace lumetra::index::scan {
namespace {

TEST(ScanKindTest, KindsByExtension) {
  struct Case {
    const char* path;
    std::optional<FileKind> kind;
  };
  // Points in folder names must not count: "/a/b.c/photo.webp" is an image by its last component,
  // and "/a.jpg/Holiday" has no extension at all. Only the last extension decides, so
  // "photo.jpg.part" is not an image.
  const Case cases[] = {
      {"/a/IMG_1.JPG", FileKind::kImage},  {"/a/b.c/photo.webp", FileKind::kImage},
      {"scan.TiFf", FileKind::kImage},     {"/a/report.pdf", FileKind::kDocument},
      {"/a/clip.3gp", FileKind::kVideo},   {"/a/clip.MTS", FileKind::kVideo},
      {"/a/notes.txt", std::nullopt},      {"/a/IMG_1.HEIC", std::nullopt},
      {"/a/archive.tar.gz", std::nullopt}, {"/a/jpg", std::nullopt},
      {"/a/.jpg", std::nullopt},           {"/a/photo.jpg.part", std::nullopt},
      {"/a/photo.", std::nullopt},         {"/a.jpg/Holiday", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(kind_from_extension(c.path), c.kind) << c.path;
}

// What each caller of the table makes of a name: the kind the scan indexes it as, whether the
// scan records it as skipped "unsupported", and whether the watcher ignores its events (any
// extension that is not indexed).
TEST(ScanKindTest, EveryCallersAnswerFromOneTable) {
  struct Case {
    const char* name;
    std::optional<FileKind> kind;
    bool recorded_unsupported;
    bool watcher_ignores;
  };
  const Case cases[] = {
      {"a.JPG", FileKind::kImage, false, false},
      {"b.jpeg", FileKind::kImage, false, false},
      {"c.Png", FileKind::kImage, false, false},
      {"clip.MOV", FileKind::kVideo, false, false},
      {"clip.webm", FileKind::kVideo, false, false},
      {"r.pdf", FileKind::kDocument, false, false},
      {"IMG_1.HEIC", std::nullopt, true, true},
      {"raw.cr3", std::nullopt, true, true},
      {"slides.PPTX", std::nullopt, true, true},
      {"notes.txt", std::nullopt, true, true},
      {"song.flac", std::nullopt, true, true},
      {"notes.xyz", std::nullopt, false, true},
      {"archive.tar.gz", std::nullopt, false, true},
      {"photo.jpg.part", std::nullopt, false, true},
      {"photo.jpegx", std::nullopt, false, true},
      {"photo.", std::nullopt, false, true},
      {".jpg", std::nullopt, false, false},
      {".DS_Store", std::nullopt, false, false},
      {"README", std::nullopt, false, false},
      {"..", std::nullopt, false, false},
      {"", std::nullopt, false, false},
  };
  for (const Case& c : cases) {
    // Joining does not normalise: ".." gives "/x/..", and the empty name gives "/x/", whose last
    // component is empty. Both therefore reach the path functions as the same name that
    // support_of_name gets directly.
    const std::filesystem::path path = std::filesystem::path("/x") / c.name;
    EXPECT_EQ(kind_from_extension(path), c.kind) << c.name;
    EXPECT_EQ(is_unsupported_extension(path), c.recorded_unsupported) << c.name;
    const NameSupport support = support_of_name(c.name);
    // The watcher's rule is restated here from the support value; no watcher runs. A name without
    // an extension is not ignored, unlike one with an unknown extension.
    EXPECT_EQ(support == NameSupport::kUnsupported || support == NameSupport::kUnknown,
              c.watcher_ignores)
        << c.name;
    // An indexed name must have a kind and every other name none, so the two functions cannot
    // drift apart.
    EXPECT_EQ(support == NameSupport::kIndexed, c.kind.has_value()) << c.name;
  }
}

TEST(ScanKindTest, WhichNamesHaveAnExtension) {
  EXPECT_EQ(name_extension("notes.txt"), "txt");
  EXPECT_EQ(name_extension("a.b.c"), "c");
  // An empty extension is a value, distinct from nothing; it makes "photo." unknown rather than a
  // name without an extension.
  EXPECT_EQ(name_extension("a."), "");
  EXPECT_EQ(name_extension(".x.y"), "y");
  EXPECT_EQ(name_extension("Holiday"), std::nullopt);
  EXPECT_EQ(name_extension(".DS_Store"), std::nullopt);
  EXPECT_EQ(name_extension(".."), std::nullopt);
  EXPECT_EQ(name_extension(""), std::nullopt);
}

}  // namespace
}  // namespace lumetra::index::scan
