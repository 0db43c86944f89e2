/*
 * Runs fetch_offer against a loopback HTTPS server and checks what comes back for good, failing
 * and oversized feeds, then tests is_release_feed on plain strings with no server. Each fetch test
 * first registers its answers by path, then asks for those paths as version 0.3.1. A result has
 * two layers: the outer one says whether the feed was fetched and read, the inner optional whether
 * it offers anything.
 */
#include "update/check.h"

#include <gtest/gtest.h>

#include "tests/support/https_test_server.h"
#include "tests/support/temp_dir.h"

namespace lumetra::update {
namespace {

using lumetra::test::HttpsTestServer;
using Resource = HttpsTestServer::Resource;

// "AAAA" is valid base64 for three bytes, which is enough for parse_feed, since it refuses only
// text that fails to decode or decodes to nothing.
std::string feed_of(const std::string& version) {
  return nlohmann::json{
      {"version", version},
      {"platforms",
       {{"linux-x86_64", {{"url", "https://127.0.0.1/p.zip"}, {"signature", "AAAA"}}}}}}
      .dump();
}

class FetchOfferTest : public ::testing::Test {
 protected:
  Result<std::optional<UpdateOffer>> fetch(const std::string& path) {
    net::HttpOptions options;
    options.test_ca_file = server_.certificate();
    auto client = net::HttpClient::create(options);
    EXPECT_TRUE(client);
    return fetch_offer(*client, server_.url(path), "0.3.1", cancel_);
  }
  // Must stay declared before server_, whose initializer uses dir_.path(); members are built in
  // declaration order and destroyed in reverse, so the folder also outlives the server.
  lumetra::test::TempDir dir_;
  HttpsTestServer server_{dir_.path()};
  std::atomic<bool> cancel_{false};
};

TEST_F(FetchOfferTest, TheLoopbackFeedOffersANewerVersionAndNothingForAnOlderOne) {
  server_.serve("/new/latest.json", Resource(feed_of("0.4.0")));
  server_.serve("/old/latest.json", Resource(feed_of("0.3.0")));
  auto offer = fetch("/new/latest.json");
  ASSERT_TRUE(offer) << offer.error().message();
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->version, "0.4.0");
  auto none = fetch("/old/latest.json");
  ASSERT_TRUE(none) << none.error().message();
  EXPECT_FALSE(none->has_value());
}

TEST_F(FetchOfferTest, FeedsThatCannotBeFetchedOrReadFail) {
  server_.serve("/missing/latest.json", Resource("gone").with_status(404));
  server_.serve("/plain/latest.json", Resource().redirecting_to("http://127.0.0.1:9/latest.json"));
  server_.serve("/html/latest.json", Resource("<html></html>"));
  // One byte over the limit. Spaces alone are not JSON either, so expecting kNetwork rather than
  // kShell shows that the length stopped it, not the parser.
  server_.serve("/huge/latest.json", Resource(std::string(kMaxFeedBytes + 1, ' ')));
  const std::pair<const char*, AppError::Kind> cases[] = {
      {"/missing/latest.json", AppError::Kind::kNetwork},
      {"/plain/latest.json", AppError::Kind::kNetwork},
      {"/html/latest.json", AppError::Kind::kShell},
      {"/huge/latest.json", AppError::Kind::kNetwork},
  };
  for (const auto& [path, kind] : cases) {
    auto offer = fetch(path);
    ASSERT_FALSE(offer) << path;
    EXPECT_EQ(offer.error().kind(), kind) << path << ": " << offer.error().message();
  }
}

TEST(ReleaseFeedTest, APlaceholderAddressIsNoFeed) {
  // Only the last label of the host decides, whatever its case and despite a trailing dot or a
  // port. "invalid.example.org" is real because "invalid" comes first there, and ".invalid" in a
  // query is not part of the host.
  const std::pair<const char*, bool> cases[] = {
      {"", false},
      {"https://releases.lumetra.invalid/releases/latest/download/latest.json", false},
      {"https://releases.lumetra.INVALID./releases/latest/download/latest.json", false},
      {"https://invalid:8443/latest.json", false},
      {"https://feed.invalid", false},
      {"https://releases.example.org/releases/latest/download/latest.json", true},
      {"https://invalid.example.org/latest.json", true},
      {"https://127.0.0.1:8443/latest.json", true},
      {"https://user@host.example.org:1/latest.json?x=.invalid", true},
  };
  for (const auto& [endpoint, real] : cases) EXPECT_EQ(is_release_feed(endpoint), real) << endpoint;
}

}  // namespace
}  // namespace lumetra::update
