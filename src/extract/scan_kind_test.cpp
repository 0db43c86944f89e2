#include "extract/scan_kind.h"

#include <gtest/gtest.h>

namespace lumetra::index::scan {
namespace {

TEST(ScanKindTest, KindsByExtension) {
  struct Case {
    const char* path;
    std::optional<FileKind> kind;
  };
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

TEST(ScanKindTest, WhichNamesHaveAnExtension) {
  EXPECT_EQ(name_extension("notes.txt"), "txt");
  EXPECT_EQ(name_extension("a.b.c"), "c");
  EXPECT_EQ(name_extension("a."), "");
  EXPECT_EQ(name_extension(".x.y"), "y");
  EXPECT_EQ(name_extension("Holiday"), std::nullopt);
  EXPECT_EQ(name_extension(".DS_Store"), std::nullopt);
  EXPECT_EQ(name_extension(".."), std::nullopt);
  EXPECT_EQ(name_extension(""), std::nullopt);
}

}  // namespace
}  // namespace lumetra::index::scan
