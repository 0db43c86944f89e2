#include "extract/fingerprint.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tbb/task_arena.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>

#include "base/file_util.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index::fingerprint {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kEmptySha256 =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
// SHA-256 of 268,435,456 zero bytes.
constexpr std::string_view kZeros256MiBSha256 =
    "a6d72ac7690f53be6ae46ba88506bd97302a093f7108472bd9efc3cefda06484";

void write_bytes(const fs::path& path, std::string_view bytes) {
  std::ofstream(path, std::ios::binary).write(bytes.data(), std::ssize(bytes));
}

// A sparse file of `size` bytes (zeros) with `marks` written at their offsets.
void make_sparse(const fs::path& path, uint64_t size,
                 const std::vector<std::pair<uint64_t, char>>& marks = {}) {
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  ASSERT_TRUE(fd);
  ASSERT_EQ(::ftruncate(fd.get(), static_cast<off_t>(size)), 0);
  for (auto [offset, byte] : marks)
    ASSERT_EQ(::pwrite(fd.get(), &byte, 1, static_cast<off_t>(offset)), 1);
}

// The reference digest of coreutils' sha256sum.
std::string sha256sum(const fs::path& path) {
  std::string cmd = "sha256sum '" + path.string() + "'";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (pipe == nullptr) return {};
  char buf[65] = {};
  size_t n = std::fread(buf, 1, 64, pipe);
  ::pclose(pipe);
  return std::string(buf, n);
}

TEST(FingerprintTest, WholeFilesMatchTheReferenceDigest) {
  test::TempDir dir;
  write_bytes(dir.path() / "empty", "");
  write_bytes(dir.path() / "abc", "abc");
  // Crosses two 1 MiB read blocks and ends inside a third.
  std::string big(2 * kBlockBytes + kBlockBytes / 2 + 3, '\0');
  std::mt19937 rng(7);
  for (char& c : big) c = static_cast<char>(rng());
  write_bytes(dir.path() / "big", big);

  EXPECT_EQ(content_hash(dir.path() / "empty").value(), "f:" + std::string(kEmptySha256));
  EXPECT_EQ(content_hash(dir.path() / "abc").value(),
            "f:ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(content_hash(dir.path() / "big").value(), "f:" + sha256sum(dir.path() / "big"));
}

TEST(FingerprintTest, SchemeSwitchesAbove256MiB) {
  test::TempDir dir;
  make_sparse(dir.path() / "limit", kWholeFileLimit);
  EXPECT_EQ(content_hash(dir.path() / "limit").value(), "f:" + std::string(kZeros256MiBSha256));

  // One byte more: 32 samples, step (268,435,457 - 65,536) / 31 = 8,657,094; the last sample
  // covers bytes 268,369,914 to 268,435,449.
  constexpr uint64_t kSize = kWholeFileLimit + 1;
  constexpr uint64_t kStep = 8'657'094;
  const fs::path big = dir.path() / "big";
  make_sparse(big, kSize, {{0, 'A'}, {kStep, 'B'}, {268'435'449, 'Z'}});
  std::string sampled = content_hash(big).value();
  ASSERT_TRUE(sampled.starts_with("s:"));
  ASSERT_EQ(sampled.size(), 66u);

  // Reference: the size in little-endian order and the samples, hashed by sha256sum.
  std::string input;
  for (int i = 0; i < 8; ++i) input.push_back(static_cast<char>(kSize >> (8 * i)));
  UniqueFd fd(::open(big.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  std::string sample(kSampleBytes, '\0');
  for (uint64_t i = 0; i < kSampleCount; ++i) {
    ASSERT_EQ(::pread(fd.get(), sample.data(), kSampleBytes, static_cast<off_t>(i * kStep)),
              static_cast<ssize_t>(kSampleBytes));
    input += sample;
  }
  write_bytes(dir.path() / "samples", input);
  EXPECT_EQ(sampled, "s:" + sha256sum(dir.path() / "samples"));

  // Bytes between samples do not count; the last byte of the last sample does.
  struct Case {
    uint64_t offset;
    bool changes;
  };
  for (const Case& c : {Case{kStep - 1, false}, Case{268'435'450, false}, Case{kSize - 1, false},
                        Case{268'435'449, true}, Case{kStep + kSampleBytes - 1, true}}) {
    make_sparse(big, kSize, {{0, 'A'}, {kStep, 'B'}, {268'435'449, 'Z'}, {c.offset, 'x'}});
    EXPECT_EQ(content_hash(big).value() != sampled, c.changes) << c.offset;
  }
}

TEST(FingerprintTest, FailuresAreIoErrors) {
  test::TempDir dir;
  auto missing = content_hash(dir.path() / "missing.jpg");
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().io_code(), std::errc::no_such_file_or_directory);

  auto folder = content_hash(dir.path());
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().io_code(), std::errc::is_a_directory);

  // A FIFO neither blocks the open nor hashes as a file.
  ASSERT_EQ(::mkfifo((dir.path() / "pipe").c_str(), 0600), 0);
  auto pipe = content_hash(dir.path() / "pipe");
  ASSERT_FALSE(pipe.has_value());
  EXPECT_EQ(pipe.error().kind(), AppError::Kind::kIo);

  // A large file that shrank after its size was read: the samples past the new end are short.
  const fs::path shrunk = dir.path() / "shrunk";
  make_sparse(shrunk, kWholeFileLimit + 4096);
  UniqueFd fd(::open(shrunk.c_str(), O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(fd);
  ASSERT_EQ(::truncate(shrunk.c_str(), kWholeFileLimit - 1), 0);
  auto short_read = sampled_hash(fd.get(), kWholeFileLimit + 4096);
  ASSERT_FALSE(short_read.has_value());
  EXPECT_EQ(short_read.error().kind(), AppError::Kind::kIo);
  EXPECT_EQ(short_read.error().source(), "the file ended before a sample did");
}

TEST(FingerprintTest, FillHashesSetsEveryEntryOnThePool) {
  struct Entry {
    fs::path path;
    std::optional<std::string> fingerprint;
  };
  test::TempDir dir;
  std::vector<Entry> entries;
  for (int i = 0; i < 24; ++i) {
    fs::path p = dir.path() / ("f" + std::to_string(i));
    write_bytes(p, std::string(static_cast<size_t>(i) * 1000, static_cast<char>('a' + i % 26)));
    entries.push_back({p, std::nullopt});
  }
  // An unreadable entry gets no fingerprint, also when it had one, and stops nothing.
  entries.insert(entries.begin() + 5, Entry{dir.path() / "vanished", "f:stale"});

  tbb::task_arena arena(4);
  arena.execute([&] { fill_hashes(std::span(entries)); });

  for (const Entry& e : entries) {
    auto expected = content_hash(e.path);
    if (expected) {
      EXPECT_EQ(e.fingerprint, *expected) << e.path;
    } else {
      EXPECT_EQ(e.fingerprint, std::nullopt) << e.path;
    }
  }
  EXPECT_EQ(entries[5].fingerprint, std::nullopt);
  EXPECT_NE(entries[0].fingerprint, entries[1].fingerprint);
}

}  // namespace
}  // namespace lumetra::index::fingerprint
