/*
 * Builds small power-supply trees in temporary folders and asks battery_present about each, so the
 * answers come from the files written here and not from the machine running the tests. A table
 * pairs sets of supplies with the expected answer, each in a fresh folder, and a second test
 * covers a folder that does not exist.
 */
#include "platform/power.h"

#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>

#include "tests/support/temp_dir.h"

namespace lumetra::platform {
namespace {

namespace fs = std::filesystem;

// A power-supply folder as sysfs lays it out: one folder per supply, reached through a link as
// the kernel's class folders are, holding its attributes as one-line files.
using Supply = std::map<std::string, std::string>;

void add_supply(const fs::path& root, const std::string& name, const Supply& attributes) {
  const fs::path device = root / "devices" / name;
  fs::create_directories(device);
  // Each stream is a temporary that closes at the end of its statement, so the value is on disk
  // before anything reads it. The newline ends the line and is not part of the value read back.
  for (const auto& [file, value] : attributes) std::ofstream(device / file) << value << "\n";
  fs::create_directories(root / "class");
  fs::create_directory_symlink(device, root / "class" / name);
}

TEST(BatteryPresent, CountsOnlyABatteryThatPowersTheComputer) {
  const Supply mains = {{"type", "Mains"}, {"online", "1"}};
  const Supply laptop = {{"type", "Battery"}, {"present", "1"}, {"scope", "System"}};
  // Has no `present` file, so `scope` alone must rule it out.
  const Supply mouse = {{"type", "Battery"}, {"scope", "Device"}};
  const struct {
    const char* what;
    std::map<std::string, Supply> supplies;
    bool battery;
  } cases[] = {
      {"nothing listed", {}, false},
      {"a desktop on mains", {{"AC", mains}}, false},
      {"a laptop", {{"AC", mains}, {"BAT0", laptop}}, true},
      {"a battery with no scope or present files", {{"BAT1", {{"type", "Battery"}}}}, true},
      {"only a wireless mouse", {{"AC", mains}, {"hidpp_battery_0", mouse}}, false},
      {"an empty battery bay", {{"BAT0", {{"type", "Battery"}, {"present", "0"}}}}, false},
      {"a USB supply", {{"ucsi-source-psy-USBC000:001", {{"type", "USB"}}}}, false},
  };
  for (const auto& c : cases) {
    // Names the case in a failure, as all cases share the same check.
    SCOPED_TRACE(c.what);
    test::TempDir dir;
    // Made even when the case has no supplies, so "nothing listed" tests an empty folder and not a
    // missing one.
    fs::create_directories(dir.path() / "class");
    for (const auto& [name, attributes] : c.supplies) add_supply(dir.path(), name, attributes);
    EXPECT_EQ(battery_present(dir.path() / "class"), c.battery);
  }
}

TEST(BatteryPresent, AMissingFolderIsNoBattery) {
  test::TempDir dir;
  EXPECT_FALSE(battery_present(dir.path() / "no such folder"));
}

}  // namespace
}  // namespace lumetra::platform
