/*
 * Runs find_exact on real files and rows, and keep_order on records built in memory. Each
 * find_exact case starts from an empty library, plants its files together with their rows, and
 * only then starts to count file opens. The groups that come back are reduced to file names and
 * reclaimable bytes and compared in order, so a case checks the order inside a group as well as
 * the order of the groups. A row can deliberately disagree with the disk, which is how changed,
 * deleted and replaced files are staged.
 */
#include "library/duplicates.h"

#include <gtest/gtest.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "base/file_util.h"
#include "library/search_index.h"
#include "tests/support/temp_dir.h"

namespace lumetra::index {
namespace {

namespace fs = std::filesystem;

// `size` bytes that differ with `seed`, the same for the same seed.
std::string pattern(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  // A xorshift state of zero stays zero and would yield nothing but zero bytes; the added 1 lets
  // even seed 0 start from 1.
  uint32_t x = seed * 2654435761u + 1;
  for (char& c : out) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    c = static_cast<char>(x);
  }
  return out;
}

std::string with_byte_changed(std::string bytes, size_t at) {
  // XOR with a non-zero value changes the byte whatever it was, and the length stays the same, so
  // the result still shares a size bucket with the original. `at` must lie inside the string.
  bytes[at] = static_cast<char>(bytes[at] ^ 0x5a);
  return bytes;
}

// A library file of a case: what lies on disk and what its row records.
struct Planted {
  std::string name;
  std::string content;
  std::optional<uint64_t> recorded = std::nullopt;  // the row's size; else the content's
  int64_t modified = 1000;
  // The row is written in all three cases; kMissing puts nothing at its path, and kFifo puts a
  // named pipe there, which a plain blocking open for reading would wait on.
  enum class On { kFile, kMissing, kFifo } on = On::kFile;
  std::optional<uint32_t> width = std::nullopt;
  std::optional<uint32_t> height = std::nullopt;
  std::string kind = "image";
  bool failed = false;
};

// A group as the case expects it: its files' names in keep order and its reclaimable bytes.
struct Expected {
  std::vector<std::string> names;
  uint64_t reclaimable = 0;
  bool operator==(const Expected&) const = default;
};

// GoogleTest finds this by argument-dependent lookup and uses it to print both lists when a
// comparison fails.
void PrintTo(const Expected& e, std::ostream* os) {
  *os << "{";
  for (const std::string& n : e.names) *os << n << " ";
  *os << "| " << e.reclaimable << "}";
}

// Counts the files opened in one folder, through inotify.
class OpenWatch {
 public:
  // Non-blocking, so that take() ends when the queue is empty instead of waiting for the next
  // open.
  explicit OpenWatch(const fs::path& dir) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_) inotify_add_watch(fd_.get(), dir.c_str(), IN_OPEN);
  }
  // The opens reported since the last call. The kernel queues an event during the open itself,
  // so every open made before this call is in the queue.
  size_t take() {
    size_t opens = 0;
    // The events are read in place through a cast pointer, so the buffer needs their alignment.
    alignas(inotify_event) char buf[4096];
    for (;;) {
      ssize_t n = ::read(fd_.get(), buf, sizeof buf);
      if (n <= 0) break;
      for (char* p = buf; p < buf + n;) {
        auto* event = reinterpret_cast<inotify_event*>(p);
        if ((event->mask & IN_OPEN) != 0) ++opens;
        // Events vary in length: a fixed header is followed by `len` bytes of file name, and both
        // must be stepped over to reach the next header.
        p += sizeof(inotify_event) + event->len;
      }
    }
    return opens;
  }

 private:
  UniqueFd fd_;
};

class FindExactTest : public ::testing::Test {
 protected:
  // A new, empty library and library folder.
  void start_library() {
    // The previous case's index is closed before its data folder is deleted, so no open database
    // loses its files.
    index_.reset();
    fs::remove_all(tmp_.path() / "data");
    fs::remove_all(lib());
    Result<std::unique_ptr<SearchIndex>> opened = SearchIndex::open(tmp_.path() / "data", {});
    ASSERT_TRUE(opened);
    index_ = std::move(*opened);
    fs::create_directories(lib());
  }

  fs::path lib() const { return tmp_.path() / "lib"; }

  void plant(const Planted& p) {
    const fs::path path = lib() / p.name;
    if (p.on == Planted::On::kFile) std::ofstream(path, std::ios::binary) << p.content;
    if (p.on == Planted::On::kFifo) {
      ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
    }
    db::FileRowValues row;
    row.folder_id = "lib";
    row.path = path.string();
    row.name = p.name;
    row.kind = p.kind;
    // A recorded size that differs from the content stages a file that changed after indexing:
    // grown.bin holds 120 bytes while its row says 100.
    row.size = p.recorded.value_or(p.content.size());
    row.modified = p.modified;
    row.width = p.width;
    row.height = p.height;
    row.failed = p.failed;
    row.model = "compact";
    row.detail = "standard";
    ASSERT_TRUE(
        index_->on_library([&](db::Database& conn) { return db::write_file(conn, row, {}); }));
  }

  test::TempDir tmp_;
  std::unique_ptr<SearchIndex> index_;
};

TEST_F(FindExactTest, GroupsFilesWhoseBytesAgreeAndLeavesOutTheRest) {
  using On = Planted::On;
  const std::string p100 = pattern(100, 1);
  // Its first 100 bytes are p100. If only the recorded 100 bytes of grown.bin were hashed, it
  // would pass for a copy of small.bin; comparing the current size with the recorded one is what
  // keeps it out.
  const std::string p120 = p100 + pattern(20, 2);
  const std::string k10 = pattern(10'000, 3);
  // Between kQuickSpan and kFullCheckAbove: the quick digest takes the first 65,536 bytes and the
  // last 34,464, which is every byte once. The byte changed at 50,000 lies in the head, so the
  // quick digest alone tells the files apart.
  const std::string k100 = pattern(100'000, 4);
  // Above kFullCheckAbove: the quick digest covers bytes below 65,536 and from 434,464 on. The
  // byte changed at 250,000 is in neither span, so all three files agree until the full digest is
  // taken.
  const std::string k500 = pattern(500'000, 5);
  struct Case {
    const char* what;
    std::vector<Planted> files;
    std::vector<Expected> groups;
    bool opens;  // whether any file is opened
  };
  // In the last case the buckets come as 900, 300 and 100 bytes. Two files of 300 free 300, and
  // four of 100 free 3 × 100 = 300 as well, so only a stable sort keeps the 300-byte pair ahead.
  const Case cases[] = {
      {"no two files share a size", {{"a.bin", p100}, {"b.bin", p120}}, {}, false},
      {"100-byte twins, the earlier one kept",
       {{"newer.jpg", p100, {}, 2000}, {"older.jpg", p100, {}, 1000}},
       {{{"older.jpg", "newer.jpg"}, 100}},
       true},
      {"three of 10,000 bytes, of any kind, failed or not",
       {{"c.pdf", k10, {}, 1002, On::kFile, {}, {}, "document", true},
        {"a.mp4", k10, {}, 1000, On::kFile, {}, {}, "video"},
        {"b.jpg", k10, {}, 1001}},
       {{{"a.mp4", "b.jpg", "c.pdf"}, 20'000}},
       true},
      {"100,000 bytes differing in the middle",
       {{"a.bin", k100}, {"b.bin", with_byte_changed(k100, 50'000)}},
       {},
       true},
      {"500,000 bytes with equal heads and tails: the full digest decides",
       {{"a.bin", k500}, {"b.bin", with_byte_changed(k500, 250'000)}, {"c.bin", k500}},
       {{{"a.bin", "c.bin"}, 500'000}},
       true},
      {"a file whose size changed since indexing takes no part",
       {{"small.bin", p100}, {"grown.bin", p120, 100}, {"twin1.bin", p120}, {"twin2.bin", p120}},
       {{{"twin1.bin", "twin2.bin"}, 120}},
       true},
      {"a deleted file and a FIFO in a file's place",
       {{"gone.bin", p100, {}, 1000, On::kMissing},
        {"kept.bin", p100},
        {"pipe.bin", p120, {}, 1000, On::kFifo},
        {"solo.bin", p120}},
       {},
       true},
      // A library written by an older version, or restored, may hold such a row.
      {"a row whose path is not UTF-8 is passed over, its copies still grouped",
       {{"a.bin", p100}, {"b.bin", p100}, {"c-\xff.bin", p100}},
       {{{"a.bin", "b.bin"}, 100}},
       true},
      {"more pixels first, then the shorter path",
       {{"aaa.jpg", p100, {}, 1000, On::kFile, 10, 10},
        {"zz.jpg", p100, {}, 1000, On::kFile, 10, 10},
        {"large.jpg", p100, {}, 2000, On::kFile, 20, 20}},
       {{{"large.jpg", "zz.jpg", "aaa.jpg"}, 200}},
       true},
      {"900 before 300; equal reclaimable keeps the larger size's bucket first",
       {{"h1", pattern(100, 9)},
        {"h2", pattern(100, 9)},
        {"h3", pattern(100, 9)},
        {"h4", pattern(100, 9)},
        {"t1", pattern(300, 8)},
        {"t2", pattern(300, 8)},
        {"n1", pattern(900, 7)},
        {"n2", pattern(900, 7)}},
       {{{"n1", "n2"}, 900}, {{"t1", "t2"}, 300}, {{"h1", "h2", "h3", "h4"}, 300}},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    start_library();
    for (const Planted& p : c.files) plant(p);
    // Created after planting, because writing the files opens them too and would be counted.
    OpenWatch watch(lib());

    Result<std::vector<DuplicateGroup>> groups = duplicates::find_exact(*index_);
    ASSERT_TRUE(groups) << groups.error().message();
    std::vector<Expected> got;
    for (const DuplicateGroup& g : *groups) {
      EXPECT_TRUE(g.copies);
      Expected e{{}, g.reclaimable};
      for (const FileRecord& f : g.files) e.names.push_back(f.name);
      got.push_back(e);
    }
    EXPECT_EQ(got, c.groups);
    // Only whether something was opened is checked, not how often. Where no size is shared there
    // is no bucket, so nothing may be read.
    EXPECT_EQ(watch.take() > 0, c.opens);
  }
}

TEST(KeepOrder, PixelsThenSizeThenAgeThenPathLengthThenBytes) {
  const auto record = [](std::optional<uint32_t> w, std::optional<uint32_t> h, uint64_t size,
                         int64_t modified, std::string path) {
    FileRecord r;
    r.width = w;
    r.height = h;
    r.size = size;
    r.modified = modified;
    r.path = std::move(path);
    return r;
  };
  struct Case {
    const char* what;
    FileRecord a;
    FileRecord b;
    bool a_first;
  };
  // The later criteria are often set against the expected winner, so that a wrong order of
  // criteria shows. 65,536 × 65,536 is 2^32, which would wrap to 0 in 32 bits and lose to 60,000 ×
  // 60,000. In the unsigned case 0xC3 is 195 and sorts after 'a' (97); as a signed char it would
  // be -61 and sort first.
  const Case cases[] = {
      {"more pixels beat a larger size", record(20, 20, 1, 9, "/l/b"), record(10, 10, 9, 1, "/l/a"),
       true},
      {"an unknown height counts no pixels", record(30, {}, 9, 1, "/l/a"),
       record(1, 1, 1, 9, "/l/b"), false},
      {"pixels are counted in 64 bits", record(65'536, 65'536, 1, 9, "/l/b"),
       record(60'000, 60'000, 1, 1, "/l/a"), true},
      {"the larger file", record({}, {}, 200, 9, "/l/b"), record({}, {}, 100, 1, "/l/a"), true},
      {"the earlier file", record({}, {}, 100, 1, "/l/b"), record({}, {}, 100, 2, "/l/a"), true},
      {"the shorter path before the lower bytes", record({}, {}, 1, 1, "/l/zz"),
       record({}, {}, 1, 1, "/l/aaa"), true},
      {"bytes compare unsigned", record({}, {}, 1, 1, "/l/\xc3\xa9"), record({}, {}, 1, 1, "/l/ab"),
       false},
      {"a file is not before itself", record(1, 1, 1, 1, "/l/a"), record(1, 1, 1, 1, "/l/a"),
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The last case expects false for equal records: a sort needs a strict order, in which nothing
    // comes before itself.
    EXPECT_EQ(duplicates::keep_order(c.a, c.b), c.a_first);
  }
}

}  // namespace
}  // namespace lumetra::index
