// Revealing and opening on a desktop that has nothing to hand them to: no application for any
// type (private, empty data and config folders, the system's ones included) and a private session
// bus where nobody owns org.freedesktop.FileManager1. A program of its own, as GIO reads those
// folders once per process and the other opener tests need a desktop with handlers.
#include <gio/gio.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/file_opener.h"
#include "tests/support/private_bus.h"
#include "tests/support/program_fixture.h"
#include "tests/support/temp_dir.h"

namespace lumetra::platform {
namespace {

namespace fs = std::filesystem;

struct BareDesktop {
  test::TempDir home;
  test::PrivateBus bus;

  BareDesktop() {
    for (const char* name :
         {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_DATA_DIRS", "XDG_CONFIG_DIRS"}) {
      const fs::path dir = home.path() / name;
      fs::create_directories(dir);
      ::setenv(name, dir.c_str(), 1);
    }
  }
};

// Made before the first test, as GIO reads the environment once; its bus is stopped after the
// last.
[[maybe_unused]] ::testing::Environment* const kBareDesktop =
    test::ProgramFixture<BareDesktop>::install();

BareDesktop& bare_desktop() { return test::ProgramFixture<BareDesktop>::get(); }

TEST(NoFileManager, RevealingSaysNoFileManagerWhileOpeningSaysNoApp) {
  ASSERT_FALSE(bare_desktop().bus.address().empty()) << "dbus-daemon did not start";
  test::TempDir dir;
  const fs::path file = dir.path() / "notes.txt";
  std::ofstream(file) << "some text\n";

  Result<void> revealed = reveal_in_file_manager(file);
  ASSERT_FALSE(revealed);
  EXPECT_EQ(revealed.error().message(), "No file manager is available to show this file.");

  Result<void> opened = open_with_default_app(file);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().message(), "No app on this computer can open this file.");

  // A file manager on the bus is enough, with still no application for folders.
  test::FakeBusService manager(
      bare_desktop().bus.address(), "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1",
      R"(<node><interface name="org.freedesktop.FileManager1"><method name="ShowItems">
        <arg type="as" direction="in"/><arg type="s" direction="in"/>
      </method></interface></node>)",
      [](const std::string&, GVariant*) -> GVariant* { return nullptr; });
  ASSERT_TRUE(manager.owned());
  Result<void> shown = reveal_in_file_manager(file);
  EXPECT_TRUE(shown) << shown.error().message();
}

}  // namespace
}  // namespace lumetra::platform
