/*
 * Checks the ordering through is_newer, which takes in parsing and comparing at once, and the text
 * that to_string gives back. A refused text and an older version both answer false, so the rows
 * are chosen to tell the two apart.
 */
#include "update/version.h"

#include <gtest/gtest.h>

namespace lumetra::update {
namespace {

struct NewerCase {
  const char* offered;
  const char* current;
  bool newer;
};

TEST(VersionTest, OnlyAStrictlyNewerVersionCounts) {
  // Malformed offers such as "0.4", "04.0.0" or "0.4.0-01" would beat 0.3.1 if they were read
  // leniently, so false shows that they were refused. "0.10.0" over "0.9.9" and "beta.11" over
  // "beta.2" fail if numbers are compared as text.
  const NewerCase cases[] = {
      {"0.3.2", "0.3.1", true},
      {"v0.4.0", "0.3.1", true},
      {"0.3.1", "0.3.1", false},
      {"v0.3.1", "0.3.1", false},
      {"0.3.0", "0.3.1", false},
      {"0.10.0", "0.9.9", true},
      {"1.0.0", "0.99.99", true},
      {"1.0.0-beta", "1.0.0", false},
      {"1.0.0", "1.0.0-beta", true},
      {"1.0.0-beta.11", "1.0.0-beta.2", true},
      {"1.0.0-beta", "1.0.0-alpha.9", true},
      {"1.0.0-alpha.1", "1.0.0-alpha", true},
      {"1.0.0-alpha", "1.0.0-1", true},
      {"1.0.0+build.7", "1.0.0", false},
      {"garbage", "0.3.1", false},
      {"0.4", "0.3.1", false},
      {"0.4.0.1", "0.3.1", false},
      {"04.0.0", "0.3.1", false},
      {"0.4.0-", "0.3.1", false},
      {"0.4.0-beta..1", "0.3.1", false},
      {"0.4.0-01", "0.3.1", false},
      {"V0.4.0", "0.3.1", false},
      {" 0.4.0", "0.3.1", false},
      {"99999999999999999999.0.0", "0.3.1", false},
      {"0.4.0", "garbage", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_newer(c.offered, c.current), c.newer) << c.offered << " over " << c.current;
  }
}

TEST(VersionTest, AFolderNameDropsThePrefixAndTheBuildPart) {
  EXPECT_EQ(to_string(*parse_version("v1.2.3-rc.1+abc")), "1.2.3-rc.1");
  EXPECT_EQ(to_string(*parse_version("0.3.1")), "0.3.1");
}

}  // namespace
}  // namespace lumetra::update
