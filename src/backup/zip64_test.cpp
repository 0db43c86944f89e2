// A library database past 4 GiB: its entry in the zip64 form, the entries after it reachable by
// zip64 offsets from their central records, and the whole archive restored. The database is a
// real one made sparse beyond its last page (SQLite reads only the pages its header counts), so
// the test writes about 10 GB but reads few real pages.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "backup/archive.h"
#include "backup/backup_fixture.h"
#include "backup/manifest.h"
#include "base/file_util.h"
#include "library/db_schema.h"
#include "tests/support/run_tool.h"

namespace lumetra::backup {
namespace {

namespace fs = std::filesystem;

constexpr uint64_t kDatabaseBytes = 5'000'000'000;
constexpr uint64_t kNeededBytes = 2 * kDatabaseBytes + 1'000'000'000;

class SparseFile : public EntryData {
 public:
  explicit SparseFile(fs::path path) : path_(std::move(path)) {}
  uint64_t size() const override { return fs::file_size(path_); }
  Result<void> open() override {
    fd_.reset(::open(path_.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd_) return fail(AppError::io(std::error_code(errno, std::generic_category())));
    return {};
  }
  Result<size_t> read(std::span<uint8_t> buffer) override {
    const ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n < 0) return fail(AppError::io(std::error_code(errno, std::generic_category())));
    return static_cast<size_t>(n);
  }
  void close() override { fd_.reset(); }

 private:
  fs::path path_;
  UniqueFd fd_;
};

TEST(Zip64, AFiveGigabyteDatabaseIsStoredInZip64FormAndRestored) {
  test::TempDir dir;
  // The archive and the restored copy are real bytes: on a disk without room for both the case
  // cannot run, which says nothing about the code.
  if (fs::space(dir.path()).available < kNeededBytes) {
    GTEST_SKIP() << "needs " << kNeededBytes / 1'000'000'000 << " GB free beside " << dir.path();
  }
  test::BackupLibrary source(dir.path() / "a");
  source.fill(1);
  const fs::path big = dir.path() / "big.db";
  source.sql("VACUUM INTO '" + big.string() + "'");
  fs::resize_file(big, kDatabaseBytes);

  const fs::path zip = dir.path() / "big.lumetra";
  {
    Manifest manifest;
    manifest.schema = index::db::kSchemaVersion;
    manifest.files = 1;
    manifest.folders = source.settings().folders;
    ArchiveWriter writer = ArchiveWriter::create(zip).value();
    ASSERT_TRUE(writer.add(kManifestEntry, memory_entry(manifest.to_pretty_json().value())));
    ASSERT_TRUE(writer.add(kDatabaseEntry, std::make_unique<SparseFile>(big)));
    ASSERT_TRUE(writer.add("thumbs/p0.jpg", memory_entry("after the database")));
    ASSERT_TRUE(writer.commit());
  }
  fs::remove(big);

  // Another reader agrees: the last entry starts past 4 GiB and reads back.
  EXPECT_EQ(test::run_tool({"python3", "-c",
                            "import sys, zipfile\n"
                            "z = zipfile.ZipFile(sys.argv[1])\n"
                            "db, last = z.getinfo('lumetra.db'), z.getinfo('thumbs/p0.jpg')\n"
                            "assert db.file_size == 5000000000, db\n"
                            "assert last.header_offset > 2**32, last\n"
                            "assert z.read(last) == b'after the database'\n",
                            zip.string()}),
            0);

  test::BackupLibrary target(dir.path() / "b");
  Result<std::vector<settings::LibraryFolder>> restored = target.restore(zip);
  ASSERT_TRUE(restored) << restored.error().message();
  EXPECT_EQ(target.count("SELECT COUNT(*) FROM files"), 1);
  EXPECT_EQ(test::read_bytes(target.thumbs() / "p0.jpg"), "after the database");
}

}  // namespace
}  // namespace lumetra::backup
