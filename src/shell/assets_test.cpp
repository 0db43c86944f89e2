/*
 * Checks address resolution and decompression against both the embedded table and small tables
 * built in place. The embedded table is compared with the export directory it was generated from,
 * file by file, so the tests need that directory at run time. The hand-made tables cover what the
 * export may not contain: a key with a space and a stream that is not Brotli.
 */
#include "shell/assets.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "base/base64.h"
#include "base/sha256.h"

namespace lumetra::shell::assets_test {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// These cases rely on the export having quick.html and people/view.html, and no page for the
// addresses expected to fall back to the index. "/quick/" loses its slash, misses as "/quick" and
// hits as "/quick.html".
TEST(AssetTable, RequestAddressesResolveToTheirPages) {
  const struct {
    std::string_view uri;
    std::string_view key;
  } kCases[] = {
      {"lumetra://localhost/", "/index.html"},
      {"", "/index.html"},
      {"lumetra://localhost", "/index.html"},
      {"lumetra://localhost/index.html", "/index.html"},
      {"lumetra://localhost/quick", "/quick.html"},
      {"lumetra://localhost/quick/", "/quick.html"},
      {"lumetra://localhost/quick.html", "/quick.html"},
      {"lumetra://localhost/people/view?id=3", "/people/view.html"},
      {"/people/view#top", "/people/view.html"},
      {"lumetra://localhost/no/such/page", "/index.html"},
      {"lumetra://localhost/missing.html", "/index.html"},
      {"lumetra://localhost/%71uick", "/quick.html"},
      {"lumetra://localhost/people%2Fview", "/people/view.html"},
      {"lumetra://localhost/with%20space", "/index.html"},
  };
  for (const auto& c : kCases) {
    const Asset* hit = resolve_page(embedded_assets(), c.uri);
    ASSERT_NE(hit, nullptr) << c.uri;
    EXPECT_EQ(hit->key, c.key) << c.uri;
  }
}

TEST(AssetTable, PercentDecodingHappensBeforeTheLookup) {
  const Asset spaced{"/my page.html", {}, 0, "text/html"};
  const Asset index{"/index.html", {}, 0, "text/html"};
  // Kept in key order, "/index.html" before "/my page.html", because the lookup is a binary
  // search.
  const Asset entries[] = {index, spaced};
  const AssetTable table{entries, {}};
  EXPECT_EQ(resolve_page(table, "lumetra://localhost/my%20page")->key, "/my page.html");
  // The cut-off escape stays literal, so no key matches and the index page answers.
  EXPECT_EQ(resolve_page(table, "lumetra://localhost/my%2")->key, "/index.html");
}

TEST(AssetTable, EveryEntryDecodesToTheExportedFileAndEveryScriptHasOneHash) {
  const AssetTable& table = embedded_assets();
  std::set<std::string> exported;
  // A multiset keeps duplicates: two scripts with the same bytes would count as 2 and fail the
  // check for exactly one below.
  std::multiset<std::string> script_hashes;
  for (const auto& file : fs::recursive_directory_iterator(LUMETRA_PAGES_DIR)) {
    if (!file.is_regular_file()) continue;
    // Builds the key in the table's form, with forward slashes and a leading "/".
    const std::string key = "/" + file.path().lexically_relative(LUMETRA_PAGES_DIR).generic_string();
    exported.insert(key);
    const std::string bytes = read_file(file.path());
    const Asset* asset = find_asset(table, key);
    ASSERT_NE(asset, nullptr) << key;
    auto decoded = decompress(*asset);
    ASSERT_TRUE(decoded) << key;
    EXPECT_EQ(*decoded, bytes) << key;
    if (file.path().extension() == ".js") {
      auto sha = Sha256::start();
      ASSERT_TRUE(sha);
      sha->update(bytes.data(), bytes.size());
      script_hashes.insert("'sha256-" + base64_encode(sha->finish()) + "'");
    }
  }
  // Every exported file was found above, so equal counts mean the table holds no entry beyond
  // them.
  EXPECT_EQ(table.entries.size(), exported.size());
  EXPECT_TRUE(std::is_sorted(table.entries.begin(), table.entries.end(),
                             [](const Asset& a, const Asset& b) { return a.key < b.key; }));
  EXPECT_EQ(find_asset(table, "/index.html")->mime, "text/html");

  ASSERT_EQ(table.script_hashes.size(), script_hashes.size());
  EXPECT_TRUE(std::is_sorted(table.script_hashes.begin(), table.script_hashes.end()));
  for (std::string_view hash : table.script_hashes) {
    // 53 is two quotes, the 7 characters of "sha256-" and the 44 base64 characters of a 32-byte
    // digest.
    EXPECT_EQ(hash.size(), 53u);
    EXPECT_EQ(script_hashes.count(std::string(hash)), 1u) << hash;
  }
}

TEST(AssetTable, ADamagedStreamIsAnError) {
  // The size of 5 only sets the output buffer; the bytes are no valid stream, so the call must
  // return an error instead of a partly filled string.
  const Asset damaged{"/x.html", "not brotli", 5, "text/html"};
  auto decoded = decompress(damaged);
  ASSERT_FALSE(decoded);
  EXPECT_EQ(decoded.error().kind(), AppError::Kind::kShell);
}

}  // namespace
}  // namespace lumetra::shell::assets_test
