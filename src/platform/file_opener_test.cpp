/*
 * Checks opening and revealing against a desktop made for this process: a script registered as the
 * default handler writes down each path it is launched with, and a fake file manager on a private
 * bus keeps the URIs it is asked to show. A test acts, then compares those records with the paths
 * it expects. Launches from the whole process add up in one file, so the tests count on from the
 * number they find there. The reveal test runs first with no file manager on the bus and then with
 * one, and its expectations depend on that order.
 */
#include "platform/file_opener.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/poll.h"
#include "tests/support/private_bus.h"
#include "tests/support/program_fixture.h"
#include "tests/support/run_tool.h"
#include "tests/support/temp_dir.h"

namespace lumetra::platform {
namespace {

namespace fs = std::filesystem;

// The desktop this process sees: its own data and config homes, whose default handler for text,
// unknown data and folders is a script that appends its argument to a file, and which know one
// type no application handles ("*.unhandled"); and a private session bus.
struct Desktop {
  // Comes first because `record` is built from its path; it is also destroyed last, after the bus.
  test::TempDir home;
  fs::path record = home.path() / "launched.txt";
  test::PrivateBus bus;
  bool mime_ready = false;

  // Everything is written to disk before the two XDG variables point at it, so GIO's first look
  // already finds the handler, the defaults and the type database.
  Desktop() {
    const fs::path data = home.path() / "data";
    const fs::path config = home.path() / "config";
    fs::create_directories(data / "applications");
    fs::create_directories(config);
    const fs::path script = home.path() / "record.sh";
    // The argument is quoted and is printf's data, not its format, so spaces and a leading dash
    // reach the record unchanged. Each launch appends one line. The script needs the execute bit
    // set next, or the Exec line could not start it.
    std::ofstream(script) << "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" << record.string() << "'\n";
    ::chmod(script.c_str(), 0700);
    // `%f` hands over one local path, not a URI, which is why the tests compare the record with
    // plain path strings.
    std::ofstream(data / "applications" / "recorder.desktop")
        << "[Desktop Entry]\nType=Application\nName=Recorder\nExec=" << script.string()
        << " %f\nMimeType=text/plain;application/octet-stream;inode/directory;\n";
    // Makes the recorder the default for its types, not just one candidate among the installed
    // applications. The folder type is needed too, for opening folders directly and for the reveal
    // fallback.
    std::ofstream(config / "mimeapps.list")
        << "[Default Applications]\ntext/plain=recorder.desktop\n"
           "application/octet-stream=recorder.desktop\ninode/directory=recorder.desktop\n";
    fs::create_directories(data / "mime" / "packages");
    // Neither the desktop entry nor the defaults name this type. Without the glob, such a file
    // would count as text or unknown data, and both of those go to the recorder.
    std::ofstream(data / "mime" / "packages" / "unhandled.xml") << R"(<?xml version="1.0"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="application/x-lumetra-unhandled"><glob pattern="*.unhandled"/></mime-type>
</mime-info>)";
    // The result is kept, not checked here, so a failing tool stops only the test that needs the
    // extra type.
    mime_ready = test::run_tool({"update-mime-database", (data / "mime").string()}) == 0;
    ::setenv("XDG_DATA_HOME", data.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  }

  // Reads the record afresh on each call; before the first launch there is no file, which gives an
  // empty list.
  std::vector<std::string> launched() const {
    std::ifstream in(record);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  // Waits for the `count`th launch and returns it.
  std::string launch_number(size_t count) const {
    // The script may still be running when the opening call returns, so the record is polled. It
    // is then read again and its length checked again: launch 1 is lines[0], and a launch that
    // never came is not indexed.
    test::poll_until([&] { return launched().size() >= count; });
    std::vector<std::string> lines = launched();
    return lines.size() >= count ? lines[count - 1] : std::string();
  }
};

// Made before the first test, as GIO reads the environment once; its bus is stopped after the
// last.
[[maybe_unused]] ::testing::Environment* const kDesktop = test::ProgramFixture<Desktop>::install();

Desktop& desktop() { return test::ProgramFixture<Desktop>::get(); }

// ShowItems takes an array of strings and one more string. It has no out argument, so the handler
// has no value to return.
constexpr const char* kFileManagerXml = R"(<node><interface name="org.freedesktop.FileManager1">
  <method name="ShowItems">
    <arg type="as" direction="in"/><arg type="s" direction="in"/>
  </method>
</interface></node>)";

// org.freedesktop.FileManager1 on the private bus, keeping the URIs of every ShowItems call.
class FakeFileManager {
 public:
  FakeFileManager()
      : service_(desktop().bus.address(), "org.freedesktop.FileManager1",
                 "/org/freedesktop/FileManager1", kFileManagerXml,
                 [this](const std::string&, GVariant* params) {
                   // This call returns a reference of its own, released once the loop is done.
                   GVariant* uris = g_variant_get_child_value(params, 0);
                   std::lock_guard lock(mu_);
                   for (gsize i = 0; i < g_variant_n_children(uris); ++i) {
                     const gchar* uri = nullptr;
                     // "&s" lends a pointer into `uris` without copying, so the text must be
                     // copied into `shown_` before `uris` is released.
                     g_variant_get_child(uris, i, "&s", &uri);
                     shown_.emplace_back(uri);
                   }
                   g_variant_unref(uris);
                   return static_cast<GVariant*>(nullptr);
                 }) {}

  bool owned() const { return service_.owned(); }
  // Returns a copy made under the lock, so the caller can compare it while the service goes on
  // answering.
  std::vector<std::string> shown() {
    std::lock_guard lock(mu_);
    return shown_;
  }

 private:
  std::mutex mu_;
  std::vector<std::string> shown_;
  test::FakeBusService service_;  // last: serves once the members above exist
};

// Gives the URI as GLib escapes it, so `hash#1.txt` ends in `hash%231.txt`. `path` must be
// absolute; GLib returns null for a relative one, which becomes an empty text here, and g_free
// accepts null.
std::string uri_of(const fs::path& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

// Each name breaks a different careless way of passing a path: a space splits a command line, `#`
// starts a URI's fragment, a leading dash looks like an option, and non-ASCII letters must be
// escaped in a URI.
const char* const kAwkwardNames[] = {"with space.txt", "hash#1.txt", "-leading dash.txt",
                                     "naïve ünïcode.txt"};

TEST(FileOpener, OpensEachFileWithTheDefaultHandlerByItsWholePath) {
  test::TempDir dir;
  size_t launches = desktop().launched().size();
  for (const char* name : kAwkwardNames) {
    const fs::path file = dir.path() / name;
    std::ofstream(file) << "some text\n";
    Result<void> opened = open_with_default_app(file);
    ASSERT_TRUE(opened) << name << ": " << opened.error().message();
    // The number goes up before the wait: with 2 launches recorded at the start, the first file is
    // launch 3. Waiting for each one before opening the next keeps the record in the order of the
    // names.
    EXPECT_EQ(desktop().launch_number(++launches), file.string()) << name;
  }
  // A folder opens like a file.
  ASSERT_TRUE(open_with_default_app(dir.path()));
  EXPECT_EQ(desktop().launch_number(++launches), dir.path().string());

  // A missing file is a shell error, distinct from a file that exists but has no application.
  Result<void> missing = open_with_default_app(dir.path() / "gone.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), AppError::Kind::kShell);
}

TEST(FileOpener, AFileNoApplicationHandlesSaysSo) {
  // Without the rebuilt type database the file would go to the recorder, so the test stops here
  // and names the real cause.
  ASSERT_TRUE(desktop().mime_ready) << "update-mime-database failed";
  test::TempDir dir;
  const fs::path file = dir.path() / "report.unhandled";
  std::ofstream(file) << "some text\n";
  const size_t launches = desktop().launched().size();
  Result<void> opened = open_with_default_app(file);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), AppError::Kind::kNoApplication) << opened.error().message();
  EXPECT_EQ(desktop().launched().size(), launches);
}

TEST(FileOpener, RevealsTheResolvedFileThroughTheFileManagerElseOpensItsFolder) {
  test::TempDir dir;
  // The temporary folder may itself lie behind a link. Revealing works on resolved paths, so the
  // expected ones must be resolved too.
  const fs::path real_dir = fs::canonical(dir.path());
  fs::create_directory(real_dir / "inner");
  std::vector<fs::path> files;
  for (const char* name : kAwkwardNames) {
    files.push_back(real_dir / "inner" / name);
    std::ofstream(files.back()) << "x";
  }
  // The link and its target lie in different folders, so the folder that opens shows whether the
  // link was followed: `inner` if it was, `real_dir` if not.
  fs::create_symlink(files[0], real_dir / "link.txt");

  // Nobody answers for the file manager: the folder holding the resolved file opens instead.
  size_t launches = desktop().launched().size();
  ASSERT_TRUE(reveal_in_file_manager(real_dir / "link.txt"));
  EXPECT_EQ(desktop().launch_number(++launches), (real_dir / "inner").string());

  // From here on the file manager's name has an owner, so the fallback must no longer run.
  FakeFileManager manager;
  ASSERT_TRUE(manager.owned());
  ASSERT_TRUE(reveal_in_file_manager(real_dir / "link.txt"));
  for (const fs::path& file : files) ASSERT_TRUE(reveal_in_file_manager(file)) << file;
  // Five URIs are expected: the link gives its target's, then each of the four files gives its
  // own, so the first file appears twice.
  std::vector<std::string> expected = {uri_of(files[0])};
  for (const fs::path& file : files) expected.push_back(uri_of(file));
  EXPECT_EQ(manager.shown(), expected);
  // The count still stands at the one fallback launch: a reveal that the file manager answered
  // must not open the folder as well.
  EXPECT_EQ(desktop().launched().size(), launches);

  // Fails even though a file manager is there to answer, since the path cannot be resolved.
  Result<void> missing = reveal_in_file_manager(real_dir / "gone.txt");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), AppError::Kind::kShell);
}

}  // namespace
}  // namespace lumetra::platform
