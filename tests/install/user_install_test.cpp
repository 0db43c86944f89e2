// scripts/install-user.sh and scripts/uninstall.sh against a home folder of the test's own: the
// per-user installation they lay out is the one the updater finds and installs into, the menu's
// entry and icon are valid and lead to `current`, and uninstalling removes exactly those (the
// settings and library only with --data, never through a link). The build they install is a tiny
// CMake project using the product's own icon and desktop-entry rules, with a stand-in program,
// so no release build is needed.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/https_test_server.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"
#include "update/install.h"
#include "update/update_fixture.h"

namespace lumetra::user_install_test {
namespace {

namespace fs = std::filesystem;
using update::test::slurp;
using update::test::spit;

constexpr const char* kAppId = "app.lumetra.Lumetra";
const fs::path kSource = LUMETRA_SOURCE_DIR;
// Newer than any version this project will have for a while, so the updater takes it.
constexpr const char* kNewer = "99.0.0";

// The value of `key` in the desktop entry at `entry` ("" when absent).
std::string entry_value(const fs::path& entry, const std::string& key) {
  const std::string text = slurp(entry);
  const std::string lead = "\n" + key + "=";
  const size_t at = ("\n" + text).find(lead);
  if (at == std::string::npos) return {};
  const size_t start = at + lead.size() - 1;
  return text.substr(start, text.find('\n', start) - start);
}

class UserInstallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A space in the home folder's name makes the entry's Exec need its quoting.
    home_ = dir_.path() / "home folder";
    data_ = dir_.path() / "data";
    config_ = dir_.path() / "config";
    cache_ = dir_.path() / "cache";
    prefix_ = home_ / ".local/lib/lumetra";
    fs::create_directories(home_);
    const fs::path project = dir_.path() / "project";
    fs::create_directories(project);
    spit(project / "lumetra", "#!/bin/sh\necho stand-in\n");
    spit(project / "libpdfium.so", "pdfium");
    spit(project / "CMakeLists.txt",
         "cmake_minimum_required(VERSION 3.25)\n"
         "project(lumetra VERSION " LUMETRA_VERSION
         " LANGUAGES NONE)\n"
         "include(\"" +
             (kSource / "cmake/DesktopEntry.cmake").string() +
             "\")\n"
             "install(PROGRAMS lumetra DESTINATION bin)\n"
             "install(FILES libpdfium.so DESTINATION lib/lumetra)\n"
             "lumetra_install_desktop_files()\n");
    build_ = dir_.path() / "build";
    ASSERT_EQ(
        test::run_tool({"cmake", "-S", project.string(), "-B", build_.string(), "-G", "Ninja"}), 0);
  }

  // Runs `script` of scripts/ with `args` in the test's home and XDG folders; its exit status.
  int run_script(const std::string& script, const std::vector<std::string>& args = {}) {
    std::vector<std::string> command = {"env",
                                        "HOME=" + home_.string(),
                                        "XDG_DATA_HOME=" + data_.string(),
                                        "XDG_CONFIG_HOME=" + config_.string(),
                                        "XDG_CACHE_HOME=" + cache_.string(),
                                        "bash",
                                        (kSource / "scripts" / script).string()};
    command.insert(command.end(), args.begin(), args.end());
    return test::run_tool(command);
  }

  fs::path entry() const { return data_ / "applications" / (std::string(kAppId) + ".desktop"); }
  fs::path icon() const {
    return data_ / "icons/hicolor/scalable/apps" / (std::string(kAppId) + ".svg");
  }
  fs::path version_dir(const std::string& version) const { return prefix_ / "versions" / version; }

  // Installs a package of version kNewer through the updater, from a loopback HTTPS server, into
  // the installation found for the running version.
  void update_to_newer() {
    const fs::path staging = dir_.path() / "release";
    fs::create_directories(staging / kNewer / "bin");
    spit(staging / kNewer / "bin/lumetra", "#!/bin/sh\necho newer\n");
    fs::permissions(staging / kNewer / "bin/lumetra", fs::perms::owner_all);
    const fs::path zip = staging / "package.zip";
    ASSERT_EQ(test::wait_tool(test::start_tool(
                  {"zip", "-q", "-0", "-r", "-y", zip.string(), kNewer}, {}, staging.string())),
              0);

    auto found =
        update::find_installation(version_dir(LUMETRA_VERSION) / "bin/lumetra", LUMETRA_VERSION);
    ASSERT_TRUE(found) << found.error().message();
    EXPECT_EQ(found->prefix, prefix_);
    EXPECT_EQ(found->version, LUMETRA_VERSION);

    test::HttpsTestServer server(dir_.path());
    update::test::SigningKey key;
    server.serve("/package.zip", test::HttpsTestServer::Resource(slurp(zip)));
    net::HttpOptions options;
    options.test_ca_file = server.certificate();
    auto client = net::HttpClient::create(options);
    ASSERT_TRUE(client);
    auto public_key = update::parse_public_key(key.public_key());
    ASSERT_TRUE(public_key) << public_key.error().message();
    update::UpdateOffer offer;
    offer.current_version = LUMETRA_VERSION;
    offer.version = kNewer;
    offer.url = server.url("/package.zip");
    offer.signature = key.sign(zip);
    std::atomic<bool> cancel{false};
    auto installed = update::install_offer(*client, *found, offer, *public_key, {}, cancel);
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_EQ(*installed, version_dir(kNewer));
  }

  test::TempDir dir_;
  fs::path home_, data_, config_, cache_, prefix_, build_;
};

TEST_F(UserInstallTest, LaysOutTheInstallationTheUpdaterInstallsIntoWithAValidMenuEntry) {
  ASSERT_EQ(run_script("install-user.sh", {build_.string()}), 0);

  const fs::path program = version_dir(LUMETRA_VERSION) / "bin/lumetra";
  struct stat st {};
  ASSERT_EQ(::stat(program.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_TRUE(fs::exists(version_dir(LUMETRA_VERSION) / "lib/lumetra/libpdfium.so"));
  EXPECT_EQ(fs::read_symlink(prefix_ / "current"), fs::path("versions") / LUMETRA_VERSION);
  auto current = update::current_version(prefix_);
  ASSERT_TRUE(current) << current.error().message();
  EXPECT_EQ(*current, LUMETRA_VERSION);
  EXPECT_FALSE(fs::exists(prefix_ / "current.next"));

  // The menu's entry starts the program through `current`, quoted for the space in its path.
  EXPECT_EQ(test::run_tool({"desktop-file-validate", entry().string()}), 0);
  EXPECT_EQ(entry_value(entry(), "Exec"), "\"" + (prefix_ / "current/bin/lumetra").string() + "\"");
  EXPECT_EQ(entry_value(entry(), "Icon"), kAppId);
  EXPECT_EQ(entry_value(entry(), "Name"), "Lumetra");
  EXPECT_EQ(entry_value(entry(), "StartupWMClass"), "Lumetra");
  // The version folder's own entry, as CMake installs it, names that version's program.
  const fs::path own_entry =
      version_dir(LUMETRA_VERSION) / "share/applications" / (std::string(kAppId) + ".desktop");
  EXPECT_EQ(test::run_tool({"desktop-file-validate", own_entry.string()}), 0);
  EXPECT_EQ(entry_value(own_entry, "Exec"), "\"" + program.string() + "\"");
  EXPECT_EQ(slurp(icon()),
            slurp(kSource / "data/icons/hicolor/scalable/apps" / (std::string(kAppId) + ".svg")));

  update_to_newer();
  EXPECT_EQ(update::current_version(prefix_).value_or(""), kNewer);
  // The unchanged menu entry now starts the new version.
  EXPECT_TRUE(fs::equivalent(prefix_ / "current/bin/lumetra", version_dir(kNewer) / "bin/lumetra"));
}

TEST_F(UserInstallTest, UninstallRemovesExactlyTheInstallationAndTheDataOnlyWhenAsked) {
  ASSERT_EQ(run_script("install-user.sh", {build_.string()}), 0);
  update_to_newer();
  ASSERT_TRUE(fs::exists(version_dir(LUMETRA_VERSION)));

  // Others' files beside each removed one, and the program's settings and library.
  const std::vector<fs::path> unrelated = {data_ / "applications/other.desktop",
                                           data_ / "icons/hicolor/scalable/apps/other.svg",
                                           prefix_ / "versions/notes", home_ / ".local/lib/other"};
  for (const fs::path& file : unrelated) {
    fs::create_directories(file.parent_path());
    spit(file, "not Lumetra's");
  }
  fs::create_directories(config_ / kAppId);
  spit(config_ / kAppId / "settings.json", "{}");
  fs::create_directories(data_ / kAppId / "index");
  spit(data_ / kAppId / "index/library.db", "db");
  // A library folder linked from the data folder must survive even --data.
  const fs::path elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  spit(elsewhere / "photo.jpg", "photo");
  fs::create_directory_symlink(elsewhere, data_ / kAppId / "linked");

  // What interrupted updates left beside the versions.
  spit(prefix_ / ".update.zip", "half a package");
  spit(prefix_ / ".update-a1B2c3.zip", "an earlier version's half package");
  ASSERT_EQ(run_script("uninstall.sh"), 0);
  for (const fs::path& gone :
       {version_dir(LUMETRA_VERSION), version_dir(kNewer), prefix_ / "current", entry(), icon(),
        prefix_ / ".update.zip", prefix_ / ".update-a1B2c3.zip"}) {
    EXPECT_FALSE(fs::exists(fs::symlink_status(gone))) << gone;
  }
  for (const fs::path& file : unrelated) EXPECT_EQ(slurp(file), "not Lumetra's") << file;
  EXPECT_TRUE(fs::exists(config_ / kAppId / "settings.json"));
  EXPECT_TRUE(fs::exists(data_ / kAppId / "index/library.db"));

  ASSERT_EQ(run_script("uninstall.sh", {"--data"}), 0);
  EXPECT_FALSE(fs::exists(config_ / kAppId));
  EXPECT_FALSE(fs::exists(fs::symlink_status(data_ / kAppId)));
  EXPECT_EQ(slurp(elsewhere / "photo.jpg"), "photo");
  for (const fs::path& file : unrelated) EXPECT_EQ(slurp(file), "not Lumetra's") << file;

  // Once nothing of it is left, the prefix goes too, other files in ~/.local/lib staying.
  fs::remove(prefix_ / "versions/notes");
  ASSERT_EQ(run_script("uninstall.sh"), 0);
  EXPECT_FALSE(fs::exists(prefix_));
  EXPECT_TRUE(fs::exists(home_ / ".local/lib/other"));
}

TEST_F(UserInstallTest, UninstallRefusesHomesThatAreNoUsersOwn) {
  ASSERT_EQ(run_script("install-user.sh", {build_.string()}), 0);
  const fs::path script = kSource / "scripts/uninstall.sh";
  // HOME=/, a relative one, none, another user's (what sudo without -H leaves; only root can
  // make one here); and a stray argument.
  std::vector<std::vector<std::string>> refused = {
      {"env", "HOME=/", "bash", script.string(), "--data"},
      {"env", "HOME=home folder", "bash", script.string()},
      {"env", "-u", "HOME", "bash", script.string()},
      {"env", "HOME=" + home_.string(), "bash", script.string(), "--everything"},
  };
  if (::geteuid() == 0) {
    const fs::path others = dir_.path() / "someone else";
    fs::create_directories(others / ".local/lib/lumetra");
    ASSERT_EQ(::chown(others.c_str(), 65534, 65534), 0);
    refused.push_back({"env", "HOME=" + others.string(), "bash", script.string()});
    refused.push_back({"env", "HOME=" + others.string(), "bash",
                       (kSource / "scripts/install-user.sh").string(), build_.string()});
  }
  for (const auto& command : refused) {
    EXPECT_NE(test::run_tool(command), 0) << command[1] << " " << command.back();
  }
  EXPECT_TRUE(fs::exists(version_dir(LUMETRA_VERSION) / "bin/lumetra"));
  EXPECT_TRUE(fs::exists(entry()));
}

}  // namespace
}  // namespace lumetra::user_install_test
