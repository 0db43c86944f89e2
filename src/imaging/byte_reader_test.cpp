#include "imaging/byte_reader.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>
#include <numeric>

#include "tests/support/temp_dir.h"

namespace lumetra::imaging {
namespace {

// Reads, seeks and chunks across the 8 KiB buffer give the same bytes from a file, by name or by
// a descriptor, as from memory; the descriptor's owner keeps it where it was.
TEST(ByteReaderTest, FileAndMemoryAgreeAcrossBufferBoundaries) {
  test::TempDir dir;
  std::vector<uint8_t> bytes(20000);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7 + i / 256);
  std::ofstream(dir.path() / "f", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));

  auto file = ByteReader::open_file(dir.path() / "f");
  ASSERT_TRUE(file);
  const RegularFile opened = open_regular_file(dir.path() / "f").value();
  auto descriptor = ByteReader::from_descriptor(opened.fd.get());
  ASSERT_TRUE(descriptor);
  ByteReader memory = ByteReader::from_memory(bytes);
  for (ByteReader* reader : {&*file, &*descriptor, &memory}) {
    std::vector<uint8_t> got(10000);
    EXPECT_EQ(*reader->read(got.data(), 5), 5u);
    EXPECT_EQ(*reader->read(got.data() + 5, 9000), 9000u);  // longer than the buffer
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 9005, bytes.begin()));
    EXPECT_EQ(reader->position(), 9005u);

    ASSERT_TRUE(reader->seek(8190));  // back, across the buffer's edge
    EXPECT_EQ(*reader->read(got.data(), 10), 10u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 10, bytes.begin() + 8190));

    ASSERT_TRUE(reader->seek(19990));
    auto chunk = reader->next_chunk();
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->size(), 10u);
    EXPECT_EQ((*chunk)[0], bytes[19990]);
    EXPECT_TRUE(reader->next_chunk()->empty());

    ASSERT_TRUE(reader->seek(1000));  // outside the buffer: a long read goes to the file
    EXPECT_EQ(*reader->read(got.data(), 9500), 9500u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 9500, bytes.begin() + 1000));
    EXPECT_EQ(*reader->read(got.data(), 3), 3u);
    EXPECT_TRUE(std::equal(got.begin(), got.begin() + 3, bytes.begin() + 10500));

    ASSERT_TRUE(reader->seek(50000));
    EXPECT_EQ(*reader->read(got.data(), 10), 0u);
    EXPECT_EQ(*reader->size(), 20000u);
  }
  EXPECT_EQ(::lseek(opened.fd.get(), 0, SEEK_CUR), 0);
}

}  // namespace
}  // namespace lumetra::imaging
