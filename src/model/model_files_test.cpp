/*
 * Checks how much of each model variant counts as downloaded and what removing a variant leaves on
 * disk. A table with the real paths but tiny sizes takes the place of the built-in one, so tests
 * can write whole, short and partial files into a temporary root and compare exact byte counts.
 * The fixture lays out those files; the status and removal functions get the same root and table,
 * and the tests check both the returned value and the files that remain.
 */
#include "model/model_files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace lumetra::model {
namespace {

namespace fs = std::filesystem;
using download::FileEntry;
using download::partial_path;
using download::variant_status;

// The totals in the built-in table test are paired with this array by index, so both must keep the
// same order.
constexpr std::array kVariants = {ModelVariant::kCompact, ModelVariant::kBalanced,
                                  ModelVariant::kPrecise};

// The real file names with small sizes: shared files of 10 and 11 bytes, variant files of 20 to
// 23 bytes.
ModelFileTable small_table() {
  // Each variant adds up to 10 + 11 + 20 + 21 + 22 + 23 = 107 bytes. Sizes differ within a
  // variant, so a wrong sum hints at the file that was miscounted.
  ModelFileTable table;
  table.shared = {{"config.json", 10, {}}, {"tokenizer.json", 11, {}}};
  for (size_t v = 0; v < 3; ++v) {
    for (size_t i = 0; i < 4; ++i) {
      table.variants[v].push_back({download::kVariantFiles[v][i].path, 20 + i, {}});
    }
  }
  return table;
}

// Replaces a file that already exists, which lets a test shorten an installed one. The stream is a
// temporary and closes at the end of its statement, so the full size is on disk on return.
void write_bytes(const fs::path& path, uint64_t count) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << std::string(count, 'x');
}

class ModelFilesTest : public testing::Test {
 protected:
  fs::path folder() const { return download::model_dir(dir_.path()); }
  // The sum is unsigned: -1 wraps around and still gives 19 for an entry of 20 bytes. A change
  // below minus the entry's size would ask for a huge file.
  void install(const FileEntry& entry, int64_t size_change = 0) {
    write_bytes(folder() / entry.path, entry.size + size_change);
  }
  // The shared files belong to each variant's total, so without them the count would stop at 86 of
  // 107 bytes.
  void install_variant(ModelVariant v) {
    for (const FileEntry& e : table_.shared) install(e);
    for (const FileEntry& e : table_.of(v)) install(e);
  }
  void partial(const FileEntry& entry, uint64_t size) {
    write_bytes(partial_path(folder() / entry.path), size);
  }

  // Every test gets its own root, since gtest builds a new fixture object for each one.
  test::TempDir dir_;
  ModelFileTable table_ = small_table();
};

TEST(ModelFileTableTest, BuiltinTableGivesEachVariantsTotalSize) {
  const std::array<uint64_t, 3> expected = {315817691, 541792313, 910317294};
  test::TempDir empty;
  for (size_t v = 0; v < 3; ++v) {
    // Sizes come from the table and not from the disk, so an empty root still reports the full
    // size.
    VariantStatus status = variant_status(empty.path(), kVariants[v]);
    EXPECT_EQ(status.size_bytes, expected[v]);
    EXPECT_EQ(status.downloaded_bytes, 0u);
    EXPECT_FALSE(status.installed);
  }
  EXPECT_EQ(builtin_file_table().of(ModelVariant::kPrecise)[2].path,
            "onnx/vision_encoder_fp16.onnx");
}

TEST_F(ModelFilesTest, CountsExactFilesAndPartialFilesUpToTheirSize) {
  install_variant(ModelVariant::kCompact);
  VariantStatus full = variant_status(dir_.path(), ModelVariant::kCompact, table_);
  EXPECT_TRUE(full.installed);
  EXPECT_EQ(full.size_bytes, 10u + 11 + 20 + 21 + 22 + 23);
  EXPECT_EQ(full.downloaded_bytes, full.size_bytes);

  // One byte short: the file counts nothing, its partial file counts; a partial file larger
  // than its entry counts nothing, as the download starts that file afresh, and stays on disk.
  const auto& files = table_.of(ModelVariant::kCompact);
  // Rewrites the installed file of 20 bytes with 19.
  install(files[0], -1);
  partial(files[0], 7);
  fs::remove(folder() / files[1].path);
  partial(files[1], 500);
  VariantStatus part = variant_status(dir_.path(), ModelVariant::kCompact, table_);
  EXPECT_FALSE(part.installed);
  // 107 - 20 - 21 + 7 = 73: neither the 19 bytes of the short file nor the 500 of the oversized
  // partial file are in the sum.
  EXPECT_EQ(part.downloaded_bytes, full.size_bytes - 20 - 21 + 7);
  EXPECT_TRUE(fs::exists(folder() / files[0].path));
  EXPECT_TRUE(fs::exists(partial_path(folder() / files[1].path)));
  EXPECT_EQ(download::partial_path("/r/models/embeddinggemma-2/onnx/model_q4.onnx"),
            "/r/models/embeddinggemma-2/onnx/model_q4.onnx.part");
}

TEST_F(ModelFilesTest, StatusListsEveryVariantWithTheRunningDownload) {
  install_variant(ModelVariant::kBalanced);
  settings::Settings snapshot;
  snapshot.model_variant = ModelVariant::kBalanced;
  // The nullopt is the free space, rendered as null under "availableBytes".
  settings::Json status =
      model_status(snapshot, dir_.path(), ModelVariant::kPrecise, std::nullopt, table_);
  // Parsing and dumping the expected text gives both sides the same formatting. The root is pasted
  // in unescaped, so it must hold no quote or backslash. The 21 bytes of the other two variants
  // are the shared files, 10 + 11, installed along with the balanced one.
  EXPECT_EQ(
      status.dump(),
      settings::Json::parse(
          R"({"active":"balanced","root":")" + dir_.path().string() +
          R"(","isDefaultRoot":true,"availableBytes":null,"downloading":"precise",)"
          R"("variants":[{"variant":"compact","sizeBytes":107,"downloadedBytes":21,"installed":false},)"
          R"({"variant":"balanced","sizeBytes":107,"downloadedBytes":107,"installed":true},)"
          R"({"variant":"precise","sizeBytes":107,"downloadedBytes":21,"installed":false}]})")
          .dump());
}

TEST_F(ModelFilesTest, StatusOfARootThatIsNotUtf8StillRenders) {
  settings::Json status =
      model_status({}, dir_.path() / "m\xff", std::nullopt, std::nullopt, table_);
  // The byte 0xFF never occurs in UTF-8, so it has to come out as one replacement character.
  EXPECT_EQ(status["root"], (dir_.path() / "m\uFFFD").string());
  EXPECT_NO_THROW(status.dump());
}

TEST_F(ModelFilesTest, RemovingKeepsSharedFilesWhileAnotherVariantHasAnyFile) {
  install_variant(ModelVariant::kBalanced);
  partial(table_.of(ModelVariant::kCompact)[3], 4);  // a compact download under way
  bool unloaded = false;
  auto unload = [&] {
    // Called before anything is deleted.
    EXPECT_TRUE(fs::exists(folder() / table_.of(ModelVariant::kBalanced)[0].path));
    unloaded = true;
  };
  // A running download blocks only the removal of its own variant; here compact is loading while
  // balanced goes.
  ASSERT_TRUE(
      remove_model(dir_.path(), ModelVariant::kBalanced, ModelVariant::kCompact, unload, table_));
  EXPECT_TRUE(unloaded);
  EXPECT_FALSE(fs::exists(folder() / table_.of(ModelVariant::kBalanced)[0].path));
  // The 4 bytes of the compact partial file are enough to keep the shared files.
  EXPECT_TRUE(fs::exists(folder() / "tokenizer.json"));

  // The last variant with any file goes: shared files and the empty folders go too.
  ASSERT_TRUE(remove_model(
      dir_.path(), ModelVariant::kCompact, std::nullopt, [] {}, table_));
  EXPECT_FALSE(fs::exists(dir_.path() / "models"));
}

TEST_F(ModelFilesTest, SharedPartialFilesGoWithTheLastVariant) {
  install_variant(ModelVariant::kPrecise);
  // Lies beside the complete tokenizer.json, so both forms of a shared file have to go.
  partial(table_.shared[1], 3);
  ASSERT_TRUE(remove_model(
      dir_.path(), ModelVariant::kPrecise, std::nullopt, [] {}, table_));
  EXPECT_FALSE(fs::exists(partial_path(folder() / "tokenizer.json")));
  EXPECT_FALSE(fs::exists(dir_.path() / "models"));
}

TEST_F(ModelFilesTest, RemovalErrors) {
  install_variant(ModelVariant::kCompact);
  // The variant to remove is the one being downloaded: the call must fail before it deletes
  // anything.
  auto busy = remove_model(
      dir_.path(), ModelVariant::kCompact, ModelVariant::kCompact, [] {}, table_);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().kind(), AppError::Kind::kBusy);
  EXPECT_TRUE(fs::exists(folder() / "config.json"));

  // A folder in a file's place cannot be deleted as a file.
  const fs::path blocker = folder() / table_.of(ModelVariant::kCompact)[0].path;
  fs::remove(blocker);
  // Creates a folder at the blocker's path. The file inside matters, because fs::remove does
  // delete an empty folder.
  write_bytes(blocker / "inner", 1);
  auto io = remove_model(
      dir_.path(), ModelVariant::kCompact, std::nullopt, [] {}, table_);
  ASSERT_FALSE(io);
  EXPECT_EQ(io.error().kind(), AppError::Kind::kIo);

  // A variant never downloaded: success, and with nothing else on disk the folders go.
  test::TempDir empty;
  EXPECT_TRUE(remove_model(
      empty.path(), ModelVariant::kPrecise, std::nullopt, [] {}, table_));
}

}  // namespace
}  // namespace lumetra::model
