/*
 * Checks which Content-Range values yield a start offset, without any network.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>

namespace lumetra::net {
namespace {

TEST(HttpClientTest, ContentRangeStart) {
  EXPECT_EQ(content_range_start("bytes 100-199/200"), 100u);
  // The unit matches in any case, and an unknown length does no harm.
  EXPECT_EQ(content_range_start("Bytes 0-0/*"), 0u);
  EXPECT_EQ(content_range_start("bytes */200"), std::nullopt);
  EXPECT_EQ(content_range_start("items 1-2/3"), std::nullopt);
  EXPECT_EQ(content_range_start("bytes 12"), std::nullopt);
}

}  // namespace
}  // namespace lumetra::net
