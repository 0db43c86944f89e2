/*
 * Drives the archive writer and reader on real files in a temporary folder, together with the
 * manifest check, the mapping of entry names to target paths and whole library backups. Most tests
 * build an archive, in some cases change its raw bytes, then open it and compare contents or the
 * kind of error. Entries are stored uncompressed, so text put in can be found in the file and
 * overwritten at the same length, which leaves offsets and sizes as they were. Three tests also
 * hand the archive to Python, unzip and zipinfo, so a mistake shared by writer and reader still
 * shows.
 */
#include "backup/archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "backup/backup_fixture.h"
#include "backup/manifest.h"
#include "library/db_schema.h"
#include "tests/support/run_tool.h"

namespace lumetra::backup {
namespace {

namespace fs = std::filesystem;

using test::patch_bytes;
using test::read_bytes;
using test::write_bytes;
using Kind = AppError::Kind;
using Entries = std::vector<std::pair<std::string, std::string>>;

// Entries are written in the order given, which is the order the reader lists them in. A failed
// ASSERT here returns from this helper but not from the calling test, which then goes on with an
// unfinished archive.
void make_zip(const fs::path& path, const Entries& entries) {
  ArchiveWriter writer = ArchiveWriter::create(path).value();
  for (const auto& [name, bytes] : entries) ASSERT_TRUE(writer.add(name, memory_entry(bytes)));
  ASSERT_TRUE(writer.commit());
}

// Builds a manifest with one folder that passes the checks, so a case that changes one key is
// judged by that key. The edit works on the parsed JSON and can thus remove keys or give them
// types that Manifest itself could not hold.
std::string manifest_text(const std::function<void(settings::Json&)>& edit = {}) {
  Manifest m;
  m.schema = 13;
  m.created_at = 1'700'000'000'000;
  m.files = 4;
  settings::LibraryFolder folder;
  folder.id = "A";
  folder.path = "/photos/A";
  folder.model_variant = settings::ModelVariant::kCompact;
  folder.image_detail = settings::ImageDetail::kStandard;
  m.folders.push_back(folder);
  std::string text = m.to_pretty_json().value();
  if (!edit) return text;
  settings::Json j = settings::Json::parse(text);
  edit(j);
  return j.dump(2);
}

// The offsets of every occurrence of `needle` in the file.
std::vector<size_t> find_all(const fs::path& file, const std::string& needle) {
  const std::string bytes = read_bytes(file);
  std::vector<size_t> at;
  // The search resumes one byte after each match, so overlapping matches count too. Callers check
  // the number of matches before they patch at an offset.
  for (size_t i = bytes.find(needle); i != std::string::npos; i = bytes.find(needle, i + 1)) {
    at.push_back(i);
  }
  return at;
}

class ArchiveTest : public ::testing::Test {
 protected:
  test::TempDir dir_;
  // Declared after dir_ because its initialiser uses dir_, and members are initialised in
  // declaration order. This is only a path; each test puts its own file there.
  fs::path zip_ = dir_.path() / "backup.lumetra";
};

TEST_F(ArchiveTest, ManifestsAreReadOrRefusedByTheirContent) {
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> make;
    std::optional<Kind> error;  // none: accepted
  };
  // The value alone is longer than the limit, so the manifest is too long however short its other
  // keys are.
  const std::string huge(kManifestLimit + 10, 'x');
  const std::vector<Case> cases = {
      {"no manifest",
       [](auto& p) {
         make_zip(p, {{"lumetra.db", "x"}});
       },
       Kind::kNotABackup},
      {"no folders",
       [](auto& p) {
         make_zip(p, {{"manifest.json", manifest_text([](auto& j) { j.erase("folders"); })}});
       },
       Kind::kNotABackup},
      {"format a string",
       [](auto& p) {
         make_zip(p, {{"manifest.json", manifest_text([](auto& j) { j["format"] = "1"; })}});
       },
       Kind::kNotABackup},
      {"format 0",
       [](auto& p) {
         make_zip(p, {{"manifest.json", manifest_text([](auto& j) { j["format"] = 0; })}});
       },
       std::nullopt},
      {"format 2",
       [](auto& p) {
         make_zip(p, {{"manifest.json", manifest_text([](auto& j) { j["format"] = 2; })}});
       },
       Kind::kBackupTooNew},
      {"a newer schema",
       [](auto& p) {
         make_zip(p, {{"manifest.json", manifest_text([](auto& j) {
                         // Taken from the constant, so the case stays one step ahead when the
                         // schema version is raised.
                         j["schema"] = index::db::kSchemaVersion + 1;
                       })}});
       },
       Kind::kBackupTooNew},
      {"an extra key",
       [](auto& p) {
         make_zip(p, {{"manifest.json", manifest_text([](auto& j) { j["note"] = "hi"; })}});
       },
       std::nullopt},
      {"over 1 MiB",
       [&](auto& p) {
         make_zip(p, {{"manifest.json", manifest_text([&](auto& j) { j["note"] = huge; })}});
       },
       Kind::kNotABackup},
      {"a manifest in a folder",
       [](auto& p) {
         make_zip(p, {{"x/manifest.json", manifest_text()}});
       },
       Kind::kNotABackup},
      {"a JPEG", [](auto& p) { write_bytes(p, "\xFF\xD8\xFF\xE0" + std::string(2000, '\x11')); },
       Kind::kNotABackup},
      {"a missing path", [](auto&) {}, Kind::kIo},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The last case makes no file and expects an Io error; an archive left by the case before it
    // would be opened instead.
    fs::remove(zip_);
    c.make(zip_);
    // LM_TRY returns from the function around it on an error. The lambda gives it one that returns
    // a Result, so a failure to open and a refused manifest arrive in the same variable.
    Result<Manifest> manifest = [&]() -> Result<Manifest> {
      ArchiveReader archive = LM_TRY(ArchiveReader::open(zip_));
      return read_manifest(archive);
    }();
    if (c.error) {
      // ASSERT, not EXPECT: error() has a meaning only on a failed result. It ends the whole test,
      // so later cases do not run after an unexpected acceptance.
      ASSERT_FALSE(manifest);
      EXPECT_EQ(manifest.error().kind(), *c.error) << manifest.error().message();
    } else {
      ASSERT_TRUE(manifest) << manifest.error().message();
      EXPECT_EQ(manifest->folders.size(), 1u);
    }
  }
}

TEST_F(ArchiveTest, AManifestWhoseStoredBytesChangedIsDamaged) {
  make_zip(zip_, {{"manifest.json", manifest_text()}});
  // The quotes are part of the needle, so adding 1 to the offset skips the opening quote and the
  // patch turns the key into "bppVersion", which is still valid JSON. The checksum is then what
  // gives the change away.
  const std::vector<size_t> at = find_all(zip_, "\"appVersion\"");
  ASSERT_EQ(at.size(), 1u);
  patch_bytes(zip_, at[0] + 1, "b");  // same length, CRC-32 no longer right
  // Opening succeeds because both headers are untouched and still agree; the mismatch comes out
  // when the entry's data is read.
  ArchiveReader archive = ArchiveReader::open(zip_).value();
  EXPECT_EQ(read_manifest(archive).error().kind(), Kind::kBackupDamaged);
}

TEST_F(ArchiveTest, EntryNamesMapOnlyToTheDatabaseAndThePictureFolders) {
  const fs::path s = "/data/index-restore";
  // The name with a NUL needs its explicit length: 12 bytes of "thumbs/a.jpg", the NUL and 2 bytes
  // of ".x" make 15. Built from a plain literal it would end at the NUL and become the accepted
  // "thumbs/a.jpg".
  const std::vector<std::pair<std::string, std::optional<fs::path>>> cases = {
      {"lumetra.db", s / "lumetra.db"},
      {"thumbs/a.jpg", s / "thumbs" / "a.jpg"},
      {"thumbs/faces/12.jpg", s / "thumbs" / "faces" / "12.jpg"},
      {"thumbs/x/y.jpg", std::nullopt},
      {"thumbs/..", std::nullopt},
      {"thumbs/faces/..", std::nullopt},
      {"thumbs/", std::nullopt},
      {"thumbs/faces/", std::nullopt},
      {"thumbs/a:b.jpg", std::nullopt},
      {"thumbs/a\\b.jpg", std::nullopt},
      {std::string("thumbs/a.jpg\0.x", 15), std::nullopt},
      {"Thumbs/a.jpg", std::nullopt},
      {"../lumetra.db", std::nullopt},
      {"/lumetra.db", std::nullopt},
      {"manifest.json", std::nullopt},
  };
  for (const auto& [name, target] : cases) {
    EXPECT_EQ(entry_target(name, s), target) << name;
  }
}

// libzip shows a NUL in a stored name as a blank; a NUL patched into a name (in both headers, so
// the archive agrees with itself) must not make "manifest.json\0..." pass for the manifest.
TEST_F(ArchiveTest, AStoredNameWithANulMatchesNothing) {
  // The trailing X holds the place of the NUL, so the name lengths stored in the headers stay
  // right after the patch.
  make_zip(zip_, {{"manifest.jsonX", manifest_text()}, {"thumbs/a.jpgX", "pixels"}});
  for (const char* name : {"manifest.jsonX", "thumbs/a.jpgX"}) {
    const std::vector<size_t> at = find_all(zip_, name);
    ASSERT_EQ(at.size(), 2u);  // the local header and the central record
    // Overwrites the last byte of the name, for "thumbs/a.jpgX" the one at offset + 12. Changing
    // one header alone would make open() report damage before the names were ever compared.
    for (size_t offset : at)
      patch_bytes(zip_, offset + std::string(name).size() - 1, std::string(1, '\0'));
  }
  Result<ArchiveReader> opened = ArchiveReader::open(zip_);
  ASSERT_TRUE(opened) << opened.error().message();
  ArchiveReader& archive = *opened;
  ASSERT_EQ(archive.entries().size(), 2u);
  EXPECT_EQ(archive.entries()[1].name, std::string("thumbs/a.jpg\0", 13));
  EXPECT_EQ(entry_target(archive.entries()[1].name, dir_.path()), std::nullopt);
  EXPECT_EQ(read_manifest(archive).error().kind(), Kind::kNotABackup);
}

// Opening a FIFO for reading normally waits for a writer. None comes here, so a blocking open
// would hang this test rather than fail it.
TEST_F(ArchiveTest, AFifoInTheArchivesPlaceIsNotABackupAndDoesNotBlock) {
  ASSERT_EQ(::mkfifo(zip_.c_str(), 0600), 0);
  Result<ArchiveReader> opened = ArchiveReader::open(zip_);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), Kind::kNotABackup);
}

TEST_F(ArchiveTest, LocalHeadersThatDisagreeWithTheDirectoryMakeTheArchiveDamaged) {
  make_zip(zip_, {{"manifest.json", manifest_text()}, {"thumbs/a.jpg", "pixels"}});
  const std::vector<size_t> at = find_all(zip_, "thumbs/a.jpg");
  ASSERT_EQ(at.size(), 2u);
  // Local headers come before the central directory, so the first match is the local one. The 8
  // bytes replace "thumbs/a", leaving ".jpg" and the name's length alone.
  patch_bytes(zip_, at[0], "thumbs/b");  // the local header only
  Result<ArchiveReader> archive = ArchiveReader::open(zip_);
  ASSERT_FALSE(archive);
  EXPECT_EQ(archive.error().kind(), Kind::kBackupDamaged);
}

// Checks an archive with Python's zipfile, `unzip -t` and `zipinfo`: every entry stored, dated
// 1980-01-01 00:00, no folder entries, the names in the given order.
constexpr const char* kCheckArchive = R"(
import subprocess, sys, zipfile
path, want = sys.argv[1], sys.argv[2:]
z = zipfile.ZipFile(path)
assert z.testzip() is None
infos = z.infolist()
assert [i.filename for i in infos] == want, [i.filename for i in infos]
for i in infos:
    assert i.compress_type == zipfile.ZIP_STORED and i.date_time == (1980, 1, 1, 0, 0, 0), i
    assert not i.is_dir(), i
subprocess.run(["unzip", "-tq", path], check=True, stdout=subprocess.DEVNULL)
out = subprocess.run(["zipinfo", path], check=True, capture_output=True, text=True).stdout
rows = [l.split(None, 8) for l in out.splitlines()]
rows = [r for r in rows if len(r) == 9 and r[5] in ("stor", "defN", "defX", "defF", "shrk")]
assert [r[8] for r in rows] == want, rows
for r in rows:
    assert r[0][0] != "d" and r[5] == "stor" and r[6] == "80-Jan-01" and r[7] == "00:00", r
)";

// With -c, Python puts the zip at sys.argv[1] and the expected names after it. A failed assert or
// a failing tool ends the script with a nonzero status, hence the callers' 0. The zipinfo rows are
// split into at most nine fields, so a name with spaces stays whole; compressed methods pass the
// row filter on purpose, to fail the assert on "stor".
int check_archive(const fs::path& zip, std::vector<std::string> names) {
  std::vector<std::string> args = {"python3", "-c", kCheckArchive, zip.string()};
  args.insert(args.end(), names.begin(), names.end());
  return test::run_tool(args);
}

TEST_F(ArchiveTest, ABackupIsAPlainZipThatOtherToolsReadBack) {
  test::BackupLibrary lib(dir_.path());
  lib.fill(2);
  ASSERT_TRUE(lib.back_up(zip_));
  std::vector<std::string> names = {"manifest.json", "lumetra.db"};
  // list_files does not sort, but write_archive lists the same folder through it, so the expected
  // order follows the archive's. Subfolders are skipped, which is why the face picture is added by
  // hand, last, as write_archive does.
  for (const auto& [path, size] : list_files(lib.thumbs())) {
    names.push_back("thumbs/" + path.filename().string());
  }
  names.push_back("thumbs/faces/1.jpg");
  EXPECT_EQ(check_archive(zip_, names), 0);

  // What was written is read back the same.
  ArchiveReader archive = ArchiveReader::open(zip_).value();
  Manifest manifest = read_manifest(archive).value();
  EXPECT_EQ(manifest.folders, lib.settings().folders);
  EXPECT_EQ(manifest.files, 2u);
  EXPECT_EQ(manifest.schema, index::db::kSchemaVersion);
  // write_archive sets neither the format nor the app version, so these two check what Manifest
  // supplies by itself. The literal has to change along with that version.
  EXPECT_EQ(manifest.format, 1u);
  EXPECT_EQ(manifest.app_version, "0.3.1");
}

// The writer keeps one buffer in front of the file and goes back to each local header to fill in
// the entry's CRC-32: entries that end inside the buffer, at its edge and past it, in one archive,
// must be read back byte for byte by our reader and by the other tools.
TEST_F(ArchiveTest, EntriesOfEverySizeAroundTheWriteBufferReadBackTheSame) {
  // The fixed part of a local header is 30 bytes and the name has 8, so 38 in all. This holds for
  // names with one digit: an eleventh size would be "thumbs/10", one byte longer.
  const size_t header = 30 + std::string("thumbs/0").size();
  // With a header of 38, the third size is 1,048,538: header and data together take exactly one
  // buffer. The fourth leaves one byte of it free.
  const std::vector<size_t> sizes = {0,
                                     1,
                                     kCopyBufferSize - header,
                                     kCopyBufferSize - header - 1,
                                     kCopyBufferSize,
                                     kCopyBufferSize + 1,
                                     7,
                                     3 * kCopyBufferSize + 11,
                                     2 * kCopyBufferSize - 5,
                                     100};
  Entries entries;
  uint32_t seed = 1;
  for (size_t i = 0; i < sizes.size(); ++i) {
    std::string bytes(sizes[i], '\0');
    for (char& c : bytes) {
      // A fixed seed gives the same bytes on each run; the product wraps modulo 2^32. The top byte
      // is taken because the low bits of such a generator repeat quickly: seed 1 becomes
      // 1103527590, whose top byte is 65. The seed runs on between entries, so data mixed up
      // between them would differ.
      seed = seed * 1103515245u + 12345u;
      c = static_cast<char>(seed >> 24);
    }
    entries.emplace_back("thumbs/" + std::to_string(i), std::move(bytes));
  }
  make_zip(zip_, entries);

  std::vector<std::string> names;
  for (const auto& [name, bytes] : entries) names.push_back(name);
  EXPECT_EQ(check_archive(zip_, names), 0);
  ArchiveReader archive = ArchiveReader::open(zip_).value();
  // A third of the buffer is 349,525 bytes, and three such reads come to 1,048,575, so the reads
  // do not line up with the writer's buffer.
  std::vector<uint8_t> buffer(kCopyBufferSize / 3);
  for (size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(entries[i].first);
    EntryReader entry = archive.open_entry(i).value();
    std::string read;
    // The 0 that ends the loop comes after the CRC-32 has been checked, so reading to the end
    // tests the checksum filled in by the writer as well as the bytes.
    for (size_t n; (n = entry.read(buffer).value()) > 0;) {
      read.append(reinterpret_cast<const char*>(buffer.data()), n);
    }
    EXPECT_EQ(read, entries[i].second);
  }
}

TEST_F(ArchiveTest, ALibraryWithoutPicturesGivesTwoEntries) {
  test::BackupLibrary lib(dir_.path());
  // With the folder gone, list_files gets an error from the directory iterator and returns an
  // empty list, so the backup goes on without pictures instead of failing.
  fs::remove_all(lib.thumbs());
  ASSERT_TRUE(lib.back_up(zip_));
  EXPECT_EQ(check_archive(zip_, {"manifest.json", "lumetra.db"}), 0);
}

}  // namespace
}  // namespace lumetra::backup
