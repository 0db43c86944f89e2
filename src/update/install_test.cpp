#include "update/install.h"

#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <span>

#include "backup/archive.h"
#include "base/subprocess.h"
#include "tests/support/https_test_server.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"
#include "update/update_fixture.h"

namespace lumetra::update {
namespace {

namespace fs = std::filesystem;
using lumetra::test::HttpsTestServer;
using Resource = HttpsTestServer::Resource;
using test::slurp;
using test::spit;

// Every file and link under `root` with what it holds (a link: "-> target"), to show that a
// refused install changed nothing.
std::map<std::string, std::string> snapshot(const fs::path& root) {
  std::map<std::string, std::string> seen;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    const std::string name = fs::relative(it->path(), root).string();
    if (it->is_symlink()) {
      seen[name] = "-> " + fs::read_symlink(it->path()).string();
    } else if (it->is_regular_file()) {
      seen[name] = slurp(it->path());
    } else {
      seen[name] = "/";
    }
  }
  return seen;
}

class InstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    prefix_ = dir_.path() / "Lumetra";
    lay_out();
    net::HttpOptions options;
    options.test_ca_file = server_.certificate();
    auto client = net::HttpClient::create(options);
    ASSERT_TRUE(client);
    client_.emplace(std::move(*client));
    auto key = parse_public_key(key_.public_key());
    ASSERT_TRUE(key) << key.error().message();
    public_key_ = *key;
  }

  // Versions 0.3.0 and 0.3.1 in the prefix, the current one 0.3.1.
  void lay_out() {
    for (const char* v : {"0.3.0", "0.3.1"}) {
      fs::create_directories(prefix_ / "versions" / v / "bin");
      spit(prefix_ / "versions" / v / "bin" / "lumetra", std::string("program ") + v);
    }
    fs::create_directory_symlink("versions/0.3.1", prefix_ / "current");
  }

  Installation installation() {
    auto found = find_installation(prefix_ / "versions/0.3.1/bin/lumetra", "0.3.1");
    EXPECT_TRUE(found) << found.error().message();
    return found.value_or(Installation{});
  }

  // A package of version folder `version` made by the zip tool (stored entries, links kept as
  // links), from the files of `files` (name -> bytes; bin/lumetra executable).
  fs::path zip_package(const std::string& version, const std::map<std::string, std::string>& files,
                       const std::string& link = {}) {
    const fs::path staging = dir_.path() / ("staging-" + std::to_string(++made_));
    for (const auto& [name, bytes] : files) {
      fs::create_directories((staging / version / name).parent_path());
      spit(staging / version / name, bytes);
    }
    if (fs::exists(staging / version / "bin/lumetra")) {
      fs::permissions(staging / version / "bin/lumetra", fs::perms::owner_all);
    }
    if (!link.empty()) fs::create_symlink(link, staging / version / "lib" / "escape");
    const fs::path zip = staging / "package.zip";
    const int status = lumetra::test::wait_tool(lumetra::test::start_tool(
        {"zip", "-q", "-0", "-r", "-y", zip.string(), version}, {}, staging.string()));
    EXPECT_EQ(status, 0);
    return zip;
  }

  std::map<std::string, std::string> good_files(const std::string& version) {
    return {{"bin/lumetra", "program " + version}, {"lib/lumetra/libpdfium.so", "pdfium"}};
  }

  // Serves `package` under `path` and answers an offer of `version` for it.
  UpdateOffer offer_for(const std::string& version, const fs::path& package,
                        const std::string& path = "/download/package.zip") {
    server_.serve(path, Resource(slurp(package)));
    UpdateOffer offer;
    offer.current_version = "0.3.1";
    offer.version = version;
    offer.url = server_.url(path);
    offer.signature = key_.sign(package);
    return offer;
  }

  // A download that an install of version 0.4.0 refuses: its package served as `resource`, the
  // feed giving `size`, and the most bytes it may write before it is stopped.
  struct RefusedDownload {
    const char* what;
    Resource resource;
    std::optional<uint64_t> size;
    uint64_t most_written = 0;
  };

  // Each download of `package` fails with `kind`, writes no more than it may and leaves the prefix
  // as it was.
  void expect_refused(const fs::path& package, std::span<const RefusedDownload> downloads,
                      AppError::Kind kind) {
    const auto before = snapshot(prefix_);
    for (const RefusedDownload& d : downloads) {
      SCOPED_TRACE(d.what);
      UpdateOffer offer = offer_for("0.4.0", package, "/refused.zip");
      server_.serve("/refused.zip", d.resource);
      offer.size = d.size;
      received_ = 0;
      auto installed = install(offer);
      ASSERT_FALSE(installed);
      EXPECT_EQ(installed.error().kind(), kind) << installed.error().message();
      EXPECT_LE(received_, d.most_written);
      EXPECT_EQ(snapshot(prefix_), before);
    }
  }

  Result<fs::path> install(const UpdateOffer& offer) {
    DownloadProgress progress{
        .started = [this](std::optional<uint64_t> total) { total_ = total; },
        .received = [this](uint64_t bytes) { received_ += bytes; },
    };
    return install_offer(*client_, installation(), offer, public_key_, progress, cancel_);
  }

  lumetra::test::TempDir dir_;
  HttpsTestServer server_{dir_.path()};
  test::SigningKey key_;
  PublicKey public_key_;
  std::optional<net::HttpClient> client_;
  fs::path prefix_;
  std::atomic<bool> cancel_{false};
  std::optional<uint64_t> total_;
  uint64_t received_ = 0;
  int made_ = 0;
};

TEST_F(InstallTest, AnInstallSwitchesCurrentKeepsTheReplacedVersionAndRemovesOlderOnes) {
  const fs::path package = zip_package("0.4.0", good_files("0.4.0"));
  const Installation running = installation();
  auto installed = install(offer_for("v0.4.0", package));
  ASSERT_TRUE(installed) << installed.error().message();

  EXPECT_EQ(*installed, prefix_ / "versions/0.4.0");
  EXPECT_EQ(fs::read_symlink(prefix_ / "current"), fs::path("versions/0.4.0"));
  EXPECT_EQ(slurp(prefix_ / "current/bin/lumetra"), "program 0.4.0");
  EXPECT_EQ(slurp(prefix_ / "current/lib/lumetra/libpdfium.so"), "pdfium");
  EXPECT_NE(::access((prefix_ / "current/bin/lumetra").c_str(), X_OK), -1);
  EXPECT_EQ(slurp(prefix_ / "versions/0.3.1/bin/lumetra"), "program 0.3.1");
  EXPECT_FALSE(fs::exists(prefix_ / "versions/0.3.0"));
  // Nothing of the download or the unpacking is left beside the versions.
  EXPECT_EQ(snapshot(prefix_).count("versions/0.4.0.partial"), 0u);
  for (const auto& entry : fs::directory_iterator(prefix_)) {
    EXPECT_TRUE(entry.path().filename() == "versions" || entry.path().filename() == "current")
        << entry.path();
  }
  EXPECT_EQ(total_, fs::file_size(package));
  EXPECT_EQ(received_, fs::file_size(package));
  EXPECT_EQ(restart_program(running), prefix_ / "current/bin/lumetra");
}

TEST_F(InstallTest, RefusedInstallsChangeNothing) {
  const fs::path good = zip_package("0.4.0", good_files("0.4.0"));
  const fs::path old = zip_package("0.3.0", good_files("0.3.0"));
  const fs::path linked = zip_package("0.4.0", good_files("0.4.0"), "/etc");
  const fs::path other_folder = zip_package("0.5.0", good_files("0.5.0"));
  const fs::path no_program = zip_package("0.4.0", {{"lib/lumetra/libpdfium.so", "pdfium"}});
  // A ".." name, which the zip tool would not write.
  const fs::path climbing = dir_.path() / "climbing.zip";
  {
    auto writer = backup::ArchiveWriter::create(climbing);
    ASSERT_TRUE(writer);
    ASSERT_TRUE(writer->add("0.4.0/bin/lumetra", backup::memory_entry("program")));
    ASSERT_TRUE(writer->add("0.4.0/../../escaped", backup::memory_entry("out")));
    ASSERT_TRUE(writer->commit());
  }
  const fs::path tampered = dir_.path() / "tampered.zip";
  std::string bytes = slurp(good);
  bytes[bytes.size() / 2] ^= 1;
  spit(tampered, bytes);

  struct Case {
    const char* what;
    UpdateOffer offer;
    AppError::Kind kind = AppError::Kind::kShell;
  };
  constexpr auto kNetwork = AppError::Kind::kNetwork;
  std::vector<Case> cases;
  {
    UpdateOffer offer = offer_for("0.4.0", good, "/tampered.zip");
    server_.serve("/tampered.zip", Resource(bytes));
    cases.push_back({"a tampered package", offer});
  }
  cases.push_back({"an older version", offer_for("0.3.0", old, "/old.zip")});
  cases.push_back({"the running version", offer_for("0.3.1", old, "/same.zip")});
  {
    UpdateOffer offer = offer_for("0.4.0", good, "/plain.zip");
    offer.url = "http://127.0.0.1:9/plain.zip";
    cases.push_back({"an http:// address", offer, kNetwork});
  }
  {
    UpdateOffer offer = offer_for("0.4.0", good, "/redirected.zip");
    server_.serve("/redirected.zip", Resource().redirecting_to("http://127.0.0.1:9/p.zip"));
    cases.push_back({"a redirect to http", offer, kNetwork});
  }
  cases.push_back({"a \"..\" name", offer_for("0.4.0", climbing, "/climbing.zip")});
  cases.push_back({"a link", offer_for("0.4.0", linked, "/linked.zip")});
  cases.push_back({"another version's folder", offer_for("0.4.0", other_folder, "/other.zip")});
  cases.push_back({"no program", offer_for("0.4.0", no_program, "/no-program.zip")});
  {
    UpdateOffer offer = offer_for("0.4.0", good, "/missing.zip");
    server_.serve("/missing.zip", Resource("gone").with_status(404));
    cases.push_back({"a missing package", offer, kNetwork});
  }
  {
    UpdateOffer offer = offer_for("0.4.0", good, "/other-key.zip");
    test::SigningKey other;
    offer.signature = other.sign(good);
    cases.push_back({"another key's signature", offer});
  }

  const auto before = snapshot(prefix_);
  for (const Case& c : cases) {
    auto installed = install(c.offer);
    ASSERT_FALSE(installed) << c.what;
    EXPECT_EQ(installed.error().kind(), c.kind) << c.what << ": " << installed.error().message();
    EXPECT_EQ(snapshot(prefix_), before) << c.what;
  }
  EXPECT_FALSE(fs::exists(dir_.path() / "escaped"));
}

TEST_F(InstallTest, AnInstallNeverGoesBelowWhatCurrentNamesNow) {
  // Another install switched to 0.5.0 while this program still runs 0.3.1.
  fs::create_directories(prefix_ / "versions/0.5.0/bin");
  const Installation running = installation();
  fs::remove(prefix_ / "current");
  fs::create_directory_symlink("versions/0.5.0", prefix_ / "current");
  const auto before = snapshot(prefix_);
  DownloadProgress progress;
  auto installed = install_offer(*client_, running,
                                 offer_for("0.4.0", zip_package("0.4.0", good_files("0.4.0"))),
                                 public_key_, progress, cancel_);
  ASSERT_FALSE(installed);
  EXPECT_EQ(snapshot(prefix_), before);
}

// A package is on disk before its signature can be checked, so a host streaming without end must
// be stopped at the cap, before the bytes past it are written, and an answer whose length is over
// the cap has none of it written; a package of the feed's exact size still installs. The package
// spans many pieces of the transfer, so that a first piece is never over the cap on its own.
TEST_F(InstallTest, ADownloadStopsAtThePackagesCap) {
  std::map<std::string, std::string> files = good_files("0.4.0");
  files["lib/lumetra/libbulk.so"] = std::string(size_t{1} << 20, 'b');
  const fs::path package = zip_package("0.4.0", files);
  const std::string bytes = slurp(package);
  const std::string endless = bytes + std::string(size_t{16} << 20, 'x');
  const RefusedDownload downloads[] = {
      {"a stream without a length", Resource(endless).without_length(), bytes.size(), bytes.size()},
      {"a length above the feed's size", Resource(endless), bytes.size(), 0},
      {"a length above the fixed cap, the feed giving no size",
       Resource(endless).claiming_length(kMaxPackageBytes + 1), std::nullopt, 0},
      {"a package shorter than the feed's size", Resource(bytes), bytes.size() + 1, bytes.size()},
  };
  expect_refused(package, downloads, AppError::Kind::kShell);
  UpdateOffer exact = offer_for("0.4.0", package);
  exact.size = bytes.size();
  auto installed = install(exact);
  ASSERT_TRUE(installed) << installed.error().message();
}

// A package and its unpacked copy must fit beside the versions with kUpdateSpaceMargin to spare,
// or none of it is written. The prefix is a tmpfs of the margin and 4 MiB, mounted by a child run
// of this test in a mount namespace of its own (which takes the mount away when it ends): an
// answer of unknown length counts as its cap, a length or a feed's size that does not fit is
// refused before the first byte, and a small package still installs.
TEST_F(InstallTest, ADownloadNeedsRoomForThePackageAndItsUnpackedCopy) {
  if (std::getenv("LUMETRA_UPDATE_ON_A_SMALL_DRIVE") == nullptr) {
    std::vector<std::string> args = {"-m"};
    if (::geteuid() != 0) args.insert(args.begin(), "-r");  // a user namespace lets it mount
    args.insert(args.end(), {"/usr/bin/env", "LUMETRA_UPDATE_ON_A_SMALL_DRIVE=1",
                             fs::read_symlink("/proc/self/exe").string(),
                             "--gtest_filter=InstallTest.ADownloadNeedsRoom*"});
    Result<CapturedRun> run = run_captured("/usr/bin/unshare", args);
    ASSERT_TRUE(run) << run.error().message();
    EXPECT_TRUE(run->status.success()) << run->out.bytes << run->err.bytes;
    return;
  }
  constexpr uint64_t kMiB = uint64_t{1} << 20;
  const std::string options =
      "size=" + std::to_string(kUpdateSpaceMargin + 4 * kMiB) + ",mode=0755";
  ASSERT_EQ(::mount("tmpfs", prefix_.c_str(), "tmpfs", 0, options.c_str()), 0)
      << std::strerror(errno);
  lay_out();
  const fs::path package = zip_package("0.4.0", good_files("0.4.0"));
  const std::string bytes = slurp(package);
  const RefusedDownload downloads[] = {
      {"a stream of unknown length, the feed giving no size", Resource(bytes).without_length(),
       std::nullopt},
      {"a length whose package and copy do not fit", Resource(bytes + std::string(3 * kMiB, 'x')),
       std::nullopt},
      {"a feed's size that does not fit, sent without a length", Resource(bytes).without_length(),
       3 * kMiB},
  };
  expect_refused(package, downloads, AppError::Kind::kInsufficientSpace);
  auto installed = install(offer_for("0.4.0", package));
  ASSERT_TRUE(installed) << installed.error().message();
}

TEST(PackageCapTest, TheFeedsSizeUpToTheFixedCap) {
  const std::pair<std::optional<uint64_t>, uint64_t> cases[] = {
      {std::nullopt, kMaxPackageBytes},
      {5, 5},
      {kMaxPackageBytes * 2, kMaxPackageBytes},
  };
  for (const auto& [size, cap] : cases) {
    UpdateOffer offer;
    offer.size = size;
    EXPECT_EQ(package_cap(offer), cap) << size.value_or(0);
  }
  EXPECT_EQ(kMaxPackageBytes, uint64_t{1} << 30);
}

// What installs killed on the way left behind goes, at the next start and at the next install;
// what is not an install's stays, and no link is followed.
TEST_F(InstallTest, LeftoversOfInterruptedInstallsAreRemoved) {
  const fs::path outside = dir_.path() / "outside";
  fs::create_directories(outside / "kept");
  const fs::path victim = outside / "victim";
  spit(victim, "precious");
  const std::vector<std::string> leftovers = {".update.zip", ".update-a1B2c3.zip",
                                              "versions/0.3.9.partial", "versions/0.4.0.partial",
                                              "versions/0.5.0.partial"};
  auto lay_out = [&](bool linked_package) {
    if (linked_package) {
      fs::create_symlink(victim, prefix_ / ".update.zip");
    } else {
      spit(prefix_ / ".update.zip", std::string(size_t{1} << 20, 'p'));
    }
    spit(prefix_ / ".update-a1B2c3.zip", "an earlier version's download");
    fs::create_directories(prefix_ / "versions/0.3.9.partial/bin");
    spit(prefix_ / "versions/0.3.9.partial/bin/lumetra", "half a program");
    fs::create_directories(prefix_ / "versions/0.4.0.partial");
    fs::create_directory_symlink(outside, prefix_ / "versions/0.5.0.partial");
    // Not an install's.
    spit(prefix_ / "notes.zip", "mine");
    spit(prefix_ / ".update-notes.txt", "mine");
    fs::create_directories(prefix_ / "versions/drafts.partial");
  };
  auto expect_cleared = [&](const char* when) {
    const auto seen = snapshot(prefix_);
    for (const std::string& name : leftovers) EXPECT_EQ(seen.count(name), 0u) << when << name;
    for (const char* name : {"notes.zip", ".update-notes.txt", "versions/drafts.partial",
                             "versions/0.3.1/bin/lumetra"}) {
      EXPECT_EQ(seen.count(name), 1u) << when << name;
    }
    EXPECT_TRUE(fs::exists(outside / "kept")) << when;
    EXPECT_EQ(slurp(victim), "precious") << when;
  };

  lay_out(false);
  remove_leftovers(prefix_);
  expect_cleared("at start: ");
  EXPECT_EQ(fs::read_symlink(prefix_ / "current"), fs::path("versions/0.3.1"));

  lay_out(true);
  auto installed = install(offer_for("0.4.0", zip_package("0.4.0", good_files("0.4.0"))));
  ASSERT_TRUE(installed) << installed.error().message();
  expect_cleared("at the next install: ");
}

TEST(FindInstallationTest, OnlyAPerUserLayoutOfTheRunningVersionIsOne) {
  lumetra::test::TempDir dir;
  const fs::path prefix = dir.path() / "Lumetra";
  fs::create_directories(prefix / "versions/0.3.1/bin");
  fs::create_directories(prefix / "versions/0.3.0/bin");
  fs::create_directories(dir.path() / "usr/bin");
  fs::create_directory_symlink("versions/0.3.1", prefix / "current");

  auto found = find_installation(prefix / "versions/0.3.1/bin/lumetra", "v0.3.1");
  ASSERT_TRUE(found) << found.error().message();
  EXPECT_EQ(found->prefix, prefix);
  EXPECT_EQ(found->version, "0.3.1");

  const std::pair<fs::path, const char*> refused[] = {
      {dir.path() / "usr/bin/lumetra", "0.3.1"},          // a system-style layout
      {prefix / "versions/0.3.0/bin/lumetra", "0.3.0"},   // not the current version
      {prefix / "versions/0.3.1/bin/lumetra", "0.3.2"},   // another version's folder
      {prefix / "versions/0.3.1/lumetra", "0.3.1"},       // not under bin/
      {fs::path("versions/0.3.1/bin/lumetra"), "0.3.1"},  // relative
  };
  for (const auto& [executable, version] : refused) {
    auto none = find_installation(executable, version);
    ASSERT_FALSE(none) << executable;
    EXPECT_EQ(none.error().kind(), AppError::Kind::kShell) << executable;
  }
  // A current that is a folder, not a link, is not this layout either.
  fs::remove(prefix / "current");
  fs::create_directories(prefix / "current");
  EXPECT_FALSE(find_installation(prefix / "versions/0.3.1/bin/lumetra", "0.3.1"));
  // The test program itself does not run from such a layout.
  EXPECT_FALSE(this_installation("0.3.1"));
}

TEST(CheckPackageTest, NamesOutsideAPlainRelativeTreeAreRefused) {
  auto file = [](std::string name, std::optional<uint32_t> mode = 0100644) {
    return backup::ArchiveEntry{std::move(name), 1, true, mode};
  };
  const backup::ArchiveEntry program = file("1.0.0/bin/lumetra", 0100755);
  auto ok = check_package({file("1.0.0/", 040755), program, file("1.0.0/lib/a.so", std::nullopt)},
                          "1.0.0");
  ASSERT_TRUE(ok) << ok.error().message();
  ASSERT_EQ(ok->size(), 2u);
  EXPECT_TRUE((*ok)[0].executable);
  EXPECT_FALSE((*ok)[1].executable);

  const backup::ArchiveEntry refused[] = {
      file("1.0.0/../x"),
      file("1.0.0/a/../../x"),
      file("1.0.0//etc/x"),
      file("/1.0.0/x"),
      file("1.0.0/./x"),
      file("1.0.0/a\\b"),
      file("1.0.0/c:x"),
      file(std::string("1.0.0/a\0b", 9)),
      file("1.0.1/x"),
      file("1.0.0/link", 0120777),
      file("1.0.0/fifo", 010644),
      {"1.0.0/packed", 1, false, 0100644},
  };
  for (const backup::ArchiveEntry& entry : refused) {
    EXPECT_FALSE(check_package({program, entry}, "1.0.0")) << entry.name;
  }
  EXPECT_FALSE(check_package({file("1.0.0/lib/a.so")}, "1.0.0"));  // no program
}

}  // namespace
}  // namespace lumetra::update
