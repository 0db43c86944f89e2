/*
 * Exercises parse_feed on feeds built in memory, with no network, and offer_json on one resulting
 * offer. A shared builder makes a complete, valid feed, and each test changes the one part it is
 * about. The running version is 0.3.1 throughout, so 0.4.0 gets past the version check and reaches
 * the later ones.
 */
#include "update/feed.h"

#include <gtest/gtest.h>

#include "update/update_fixture.h"

namespace lumetra::update {
namespace {

const std::string kSignature =
    test::base64_of("untrusted comment: x\nRUQ\ntrusted comment: y\nAA\n");

// `size` is JSON rather than an integer so that tests can pass text, negative or fractional
// values; null, the default, leaves the key out.
std::string feed(const std::string& version, const std::string& url,
                 const std::string& signature = kSignature,
                 const std::string& platform = "linux-x86_64",
                 const nlohmann::json& size = nullptr) {
  nlohmann::json entry = {{"url", url}, {"signature", signature}};
  if (!size.is_null()) entry["size"] = size;
  // The extra darwin entry has its own address and signature, so picking an entry without matching
  // the platform would show up in the results.
  nlohmann::json doc = {
      {"version", version},
      {"notes", "Faster search."},
      {"pub_date", "2026-03-05T10:00:00Z"},
      {"platforms",
       {{"darwin-aarch64", {{"url", "https://x.invalid/mac"}, {"signature", "AA=="}}},
        {platform, entry}}}};
  // The round trip through text matters: an int such as 123456789 is held as signed here, and
  // becomes the unsigned number parse_feed asks for only when it is parsed again.
  return doc.dump();
}

TEST(FeedTest, ANewerVersionIsOfferedWithItsEntry) {
  auto offer = parse_feed(feed("v0.4.0", "https://releases.invalid/lumetra-0.4.0.zip"), "0.3.1");
  ASSERT_TRUE(offer) << offer.error().message();
  ASSERT_TRUE(offer->has_value());
  const UpdateOffer& o = **offer;
  // The version keeps the "v" the feed wrote; it is compared as a version but not rewritten.
  EXPECT_EQ(o.version, "v0.4.0");
  EXPECT_EQ(o.current_version, "0.3.1");
  EXPECT_EQ(o.date, "2026-03-05T10:00:00Z");
  EXPECT_EQ(o.body, "Faster search.");
  EXPECT_EQ(o.url, "https://releases.invalid/lumetra-0.4.0.zip");
  EXPECT_EQ(o.signature, "untrusted comment: x\nRUQ\ntrusted comment: y\nAA\n");
  EXPECT_EQ(o.raw_json["url"], o.url);
  EXPECT_EQ(o.size, std::nullopt);
  auto page = offer_json(o, 7);
  EXPECT_EQ(page["rid"], 7);
  EXPECT_EQ(page["version"], "v0.4.0");
  EXPECT_EQ(page["currentVersion"], "0.3.1");
  // The entry is passed on untouched, so its signature is still the base64 text, while o.signature
  // above holds the decoded file.
  EXPECT_EQ(page["rawJson"]["signature"], kSignature);
}

TEST(FeedTest, ThePackagesSizeIsTakenWhenGiven) {
  auto offer = parse_feed(
      feed("0.4.0", "https://r.invalid/p.zip", kSignature, "linux-x86_64", 123456789), "0.3.1");
  ASSERT_TRUE(offer) << offer.error().message();
  ASSERT_TRUE(offer->has_value());
  EXPECT_EQ((*offer)->size, 123456789u);
}

TEST(FeedTest, NoOfferForTheSameOrAnOlderVersion) {
  // The same version, the same with a "v", an older one, and a pre-release, which ranks below its
  // release. Each must be a success holding no offer, not an error.
  for (const char* version : {"0.3.1", "v0.3.1", "0.3.0", "0.3.1-beta"}) {
    auto offer = parse_feed(feed(version, "https://releases.invalid/p.zip"), "0.3.1");
    ASSERT_TRUE(offer) << version;
    EXPECT_FALSE(offer->has_value()) << version;
  }
}

TEST(FeedTest, UnreadableFeedsFail) {
  // Cases aimed at the entry need a version above 0.3.1: with an older one parse_feed would return
  // an empty success before reaching the faulty field, and the check below would fail.
  const std::pair<const char*, std::string> cases[] = {
      {"not JSON", "<html>"},
      {"a list", "[]"},
      {"no version", R"({"platforms": {}})"},
      {"a number for a version", R"({"version": 4, "platforms": {}})"},
      {"garbage for a version", feed("soon", "https://r.invalid/p.zip")},
      {"no platforms", R"({"version": "0.4.0"})"},
      {"no entry for this system",
       feed("0.4.0", "https://r.invalid/p.zip", kSignature, "windows-x86_64")},
      {"an http address", feed("0.4.0", "http://r.invalid/p.zip")},
      {"no address", feed("0.4.0", "")},
      {"a bare scheme", feed("0.4.0", "https://")},
      {"a signature that is not base64", feed("0.4.0", "https://r.invalid/p.zip", "not base64!")},
      {"no signature", feed("0.4.0", "https://r.invalid/p.zip", "")},
      {"a size in text",
       feed("0.4.0", "https://r.invalid/p.zip", kSignature, "linux-x86_64", "12")},
      {"a negative size", feed("0.4.0", "https://r.invalid/p.zip", kSignature, "linux-x86_64", -1)},
      {"a fractional size",
       feed("0.4.0", "https://r.invalid/p.zip", kSignature, "linux-x86_64", 1.5)},
      {"a size of 0", feed("0.4.0", "https://r.invalid/p.zip", kSignature, "linux-x86_64", 0)},
  };
  for (const auto& [what, text] : cases) EXPECT_FALSE(parse_feed(text, "0.3.1")) << what;
}

}  // namespace
}  // namespace lumetra::update
