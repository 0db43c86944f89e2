/*
 * Runs AssetGrants::resolve against real files, folders, links and a pipe in a temporary
 * directory, checking what is served and the reason given for a refusal. The fixture builds a
 * fresh tree for each test, with Pics as the main folder and neighbours that a grant of it must
 * not reach. Tests turn paths into addresses with asset_uri and make their own AssetGrants, so no
 * grant carries over.
 */
#include "shell/asset_grants.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace lumetra::shell {
namespace {

namespace fs = std::filesystem;

// What the pages' path converter makes of a path: every byte but the unreserved ones as %XY.
std::string asset_uri(const fs::path& path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string uri = "asset://localhost/";
  // Bytes are taken unsigned so that one above 0x7f still gives a table index from 0 to 15. The
  // path's own slashes are escaped too: "/" is 0x2f and becomes "%2F".
  for (const unsigned char c : path.string()) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      uri += static_cast<char>(c);
    } else {
      uri += {'%', kHex[c >> 4], kHex[c & 15]};
    }
  }
  return uri;
}

// Leaves exactly 13 bytes in the file, the size the tests below compare with. The stream is a
// temporary, so the content is flushed and closed before the function returns.
void write(const fs::path& path) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << "picture bytes";
}

class AssetGrantsTest : public ::testing::Test {
 protected:
  AssetGrantsTest() {
    for (const char* name : {"a b.jpg", "ünï cödé.png", "#%+&?.jpg", "sub/deep.webp", "UPPER.JPG",
                             "page.html", "icon.svg", "notes.txt"}) {
      write(pics() / name);
    }
    write(root() / "Pics-private" / "secret.jpg");
    write(root() / "outside.jpg");
    // Passes the extension check by its name, so only the opening step can refuse it.
    fs::create_directories(pics() / "folder.jpg");
    fs::create_symlink(root() / "outside.jpg", pics() / "link-out.jpg");
    // The type is taken from the resolved path, so this link counts as .html despite its own name.
    fs::create_symlink(pics() / "page.html", pics() / "html-in-disguise.jpg");
    fs::create_symlink(pics() / "a b.jpg", pics() / "link-in.jpg");
    fs::create_directory_symlink(pics(), root() / "PicsLink");
    ::mkfifo((pics() / "pipe.jpg").c_str(), 0600);
  }

  // resolve() reports canonical paths, so the root is made canonical as well; otherwise a link in
  // the temporary directory's own path would break the comparisons.
  fs::path root() const { return fs::canonical(dir_.path()); }
  fs::path pics() const { return root() / "Pics"; }

  test::TempDir dir_;
};

TEST_F(AssetGrantsTest, ServesOnlyPicturesInsideAGrantedFolder) {
  AssetGrants grants;
  grants.grant(pics());
  const std::string pics_uri = asset_uri(pics());
  // The expected reason depends on the order of checks in resolve_path: address, existence, grant,
  // type, then opening. So outside.jpg is "not granted" though it is a picture, and a missing file
  // is "unreadable" before any grant is looked at.
  const struct {
    std::string uri;
    std::optional<fs::path> served;  // the real path; none when refused
    std::string_view mime_or_reason;
  } kCases[] = {
      {asset_uri(pics() / "a b.jpg"), pics() / "a b.jpg", "image/jpeg"},
      {asset_uri(pics() / "ünï cödé.png"), pics() / "ünï cödé.png", "image/png"},
      {asset_uri(pics() / "#%+&?.jpg"), pics() / "#%+&?.jpg", "image/jpeg"},
      {asset_uri(pics() / "sub/deep.webp") + "?v=2#top", pics() / "sub/deep.webp", "image/webp"},
      {asset_uri(pics() / "UPPER.JPG"), pics() / "UPPER.JPG", "image/jpeg"},
      {asset_uri(pics() / "link-in.jpg"), pics() / "a b.jpg", "image/jpeg"},
      {asset_uri(root() / "PicsLink" / "a b.jpg"), pics() / "a b.jpg", "image/jpeg"},
      {asset_uri(root() / "Pics-private" / "secret.jpg"), std::nullopt, "not granted"},
      {asset_uri(pics() / ".." / "outside.jpg"), std::nullopt, "not granted"},
      {pics_uri + "%2F%2e%2e%2Foutside.jpg", std::nullopt, "not granted"},
      {asset_uri(pics() / "link-out.jpg"), std::nullopt, "not granted"},
      {asset_uri(root() / "outside.jpg"), std::nullopt, "not granted"},
      {asset_uri(pics() / "page.html"), std::nullopt, "not a picture"},
      {asset_uri(pics() / "icon.svg"), std::nullopt, "not a picture"},
      {asset_uri(pics() / "notes.txt"), std::nullopt, "not a picture"},
      {asset_uri(pics() / "html-in-disguise.jpg"), std::nullopt, "not a picture"},
      {asset_uri(pics()), std::nullopt, "not a picture"},
      {asset_uri(pics() / "folder.jpg"), std::nullopt, "not a file"},
      {asset_uri(pics() / "pipe.jpg"), std::nullopt, "not a file"},
      {asset_uri(pics() / "missing.jpg"), std::nullopt, "unreadable"},
      {pics_uri + "%2Fa%00.jpg", std::nullopt, "bad address"},
      {pics_uri + "%2Fa%zz.jpg", std::nullopt, "bad address"},
      {pics_uri + "%2Fa%2", std::nullopt, "bad address"},
      {"lumetra://localhost/" + pics_uri.substr(18) + "%2Fa%20b.jpg", std::nullopt, "bad address"},
      {"asset://localhost/relative.jpg", std::nullopt, "not absolute"},
  };
  for (const auto& c : kCases) {
    auto resolved = grants.resolve(c.uri);
    if (c.served) {
      ASSERT_TRUE(resolved) << c.uri << ": " << resolved.error().message();
      EXPECT_EQ(resolved->path, *c.served) << c.uri;
      EXPECT_EQ(resolved->mime, c.mime_or_reason) << c.uri;
      EXPECT_TRUE(resolved->file.fd) << c.uri;
      EXPECT_EQ(resolved->file.size, 13u) << c.uri;
    } else {
      ASSERT_FALSE(resolved) << c.uri << " served " << resolved->path;
      EXPECT_EQ(resolved.error().kind(), AppError::Kind::kShell) << c.uri;
      EXPECT_EQ(resolved.error().source(), std::string(c.mime_or_reason)) << c.uri;
    }
  }
}

// A thread swaps a granted picture for a link to an outside one and back, again and again: what
// a request is served is never the outside picture, whatever moment the swap lands on.
TEST_F(AssetGrantsTest, APictureSwappedForALinkOutsideIsNeverServed) {
  AssetGrants grants;
  grants.grant(pics());
  // These 19 bytes against the 13 of write() let the size alone show which file was opened.
  std::ofstream(root() / "outside.jpg", std::ios::binary | std::ios::trunc)
      << "the outside picture";
  const fs::path swapped = pics() / "swapped.jpg";
  write(swapped);
  std::atomic<bool> stop = false;
  std::thread swapper([&] {
    const fs::path part = pics() / "swapped.part";
    for (bool link = true; !stop; link = !link) {
      std::error_code ec;
      // A leftover link must go first: create_symlink fails on an existing name, and write() would
      // follow the link and overwrite the outside picture.
      fs::remove(part, ec);
      if (link) {
        fs::create_symlink(root() / "outside.jpg", part, ec);
      } else {
        write(part);
      }
      // The rename replaces the name in one step, so a request finds either the finished picture
      // or the link, never a gap or a half-written file.
      fs::rename(part, swapped, ec);
    }
  });
  size_t served = 0;
  size_t outside = 0;
  // Asked until the picture was served at least once, however the swaps fell on a loaded
  // machine, so that the check below is made of served answers.
  for (int i = 0; i < 4000 || served == 0; ++i) {
    auto resolved = grants.resolve(asset_uri(swapped));
    // Refusals are expected: the name may resolve to the outside file, or the opened descriptor
    // may no longer match the checked path. Only served answers are counted.
    if (!resolved) continue;
    ++served;
    if (resolved->file.size != 13) ++outside;
  }
  // The flag has to be set before the join, or the swapper would never finish. The expectations
  // wait until after it, since leaving the test with a joinable thread would terminate the
  // program.
  stop = true;
  swapper.join();
  EXPECT_GT(served, 0u);
  EXPECT_EQ(outside, 0u) << "of " << served << " served";
}

TEST_F(AssetGrantsTest, WithoutAGrantNothingIsServed) {
  AssetGrants grants;
  auto refused = grants.resolve(asset_uri(pics() / "a b.jpg"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().source(), "not granted");

  // A grant of the parent's sibling prefix does not stand in for the folder either.
  grants.grant(root() / "Pic");
  EXPECT_FALSE(grants.resolve(asset_uri(pics() / "a b.jpg")));
  // The granted link is resolved to Pics at the request, so an address that names Pics directly
  // matches it.
  grants.grant(root() / "PicsLink");
  EXPECT_TRUE(grants.resolve(asset_uri(pics() / "a b.jpg")));
}

TEST_F(AssetGrantsTest, ReplacingTheLibraryFoldersRevokesTheRemovedOneOnly) {
  AssetGrants grants;
  grants.grant(root() / "Pics-private");  // a lasting grant, as the set-up's thumbnails
  // The folder "elsewhere" does not exist; resolve() passes over a grant it cannot resolve, and
  // Pics still serves.
  grants.replace_library_folders({pics(), root() / "elsewhere"});
  EXPECT_TRUE(grants.resolve(asset_uri(pics() / "a b.jpg")));

  grants.replace_library_folders({root() / "elsewhere"});
  auto refused = grants.resolve(asset_uri(pics() / "a b.jpg"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().source(), "not granted");
  EXPECT_TRUE(grants.resolve(asset_uri(root() / "Pics-private" / "secret.jpg")));
  // Grants come back as they were given, neither resolved nor checked for existence, with the
  // lasting one ahead of the library folders.
  EXPECT_EQ(grants.granted(),
            (std::vector<fs::path>{root() / "Pics-private", root() / "elsewhere"}));
}

}  // namespace
}  // namespace lumetra::shell
