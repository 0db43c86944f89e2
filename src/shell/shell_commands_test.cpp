/*
 * Checks the rules behind the dialog and opener commands without opening a window. Tables of input
 * and expected result cover the file name patterns and the addresses that may be opened. In a test
 * build, dialog commands also run through the plugin's `run`, with their answers taken from a file
 * named in the environment. Each such dialog adds a line to a record beside that file, which the
 * test reads once all calls are done.
 */
#include "shell/shell_commands.h"

#include <gtest/gtest.h>

#ifdef LUMETRA_TEST_BUILD
#include <cstdlib>
#include <fstream>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/file_util.h"
#include "base/utf8.h"
#include "shell/dialog_stand_in.h"
#include "tests/support/temp_dir.h"
#endif

namespace lumetra::shell::plugin {
namespace {

// Each letter becomes a pair in brackets, lower case first whatever the input's case, and other
// characters stay: "mp4" gives "*.[mM][pP]4".
TEST(ShellCommands, FilterPatternsMatchEveryLetterCase) {
  const struct {
    std::string_view extension;
    std::string pattern;
  } kCases[] = {
      {"jpg", "*.[jJ][pP][gG]"},
      {"TIFF", "*.[tT][iI][fF][fF]"},
      {"mp4", "*.[mM][pP]4"},
      {"lumetra", "*.[lL][uU][mM][eE][tT][rR][aA]"},
  };
  for (const auto& c : kCases) EXPECT_EQ(any_case_pattern(c.extension), c.pattern) << c.extension;
}

// The scheme is matched from the very first character, so a leading space is refused. Web
// addresses need the two slashes as well, which "https:example.com" lacks, while mail and phone
// addresses have none.
TEST(ShellCommands, OpenerTakesOnlyMailPhoneAndWebAddresses) {
  const struct {
    std::string_view url;
    bool allowed;
  } kCases[] = {
      {"https://example.com/a?b=c", true},
      {"http://example.com", true},
      {"HTTPS://EXAMPLE.COM", true},
      {"mailto:someone@example.com", true},
      {"MailTo:someone@example.com", true},
      {"tel:+123456", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"https:example.com", false},
      {" https://example.com", false},
      {"lumetra://localhost/index.html", false},
      {"example.com", false},
      {"", false},
  };
  for (const auto& c : kCases) EXPECT_EQ(url_allowed(c.url), c.allowed) << c.url;
}

#ifdef LUMETRA_TEST_BUILD
// The stand-in of a test build answers every dialog from the file the test names, without a
// window, and notes what each dialog asked for.
TEST(ShellCommands, ATestBuildAnswersDialogsFromTheAnswerFile) {
  using Json = nlohmann::json;
  lumetra::test::TempDir dir;
  const std::filesystem::path answers = dir.path() / "answer.json";
  setenv(kDialogAnswerVariable, answers.c_str(), 1);
  // The responder writes into the local `reply`, so the main loop is turned until the answer is
  // there; a reply given at once skips the loop.
  const auto call = [](const char* name, const char* args) {
    std::optional<std::string> reply;
    run(Caller{}, BridgeRequest{name, args, std::nullopt, "main"},
        Responder(name, [&reply](const std::string& json) { reply = json; }));
    while (!reply) g_main_context_iteration(nullptr, TRUE);
    return Json::parse(*reply);
  };
  // A file holding null and a missing file both count as a cancelled dialog. Refused are a number,
  // a list with anything but strings in it, and a path without quotes, which is not JSON.
  const struct {
    std::optional<std::string> file;  // none: no answer file
    Json value;                       // the answer, or null with `ok` false for a refusal
    bool ok;
  } kCases[] = {
      {R"("/backups/b.lumetra")", "/backups/b.lumetra", true},
      {R"(["/a.jpg", "/b.jpg"])", Json::array({"/a.jpg", "/b.jpg"}), true},
      {"null", nullptr, true},
      {std::nullopt, nullptr, true},
      {"42", nullptr, false},
      {R"(["/a.jpg", 1])", nullptr, false},
      {"/backups/b.lumetra", nullptr, false},
  };
  for (const auto& c : kCases) {
    // The answer of the case before must not be left for the case without a file.
    std::filesystem::remove(answers);
    if (c.file) std::ofstream(answers) << *c.file;
    const Json reply = call("plugin:dialog|save",
                            R"({"options":{"title":"Back up library","defaultPath":"b.lumetra"}})");
    EXPECT_EQ(reply["ok"], c.ok) << c.file.value_or("(none)");
    if (c.ok) {
      EXPECT_EQ(reply["value"], c.value) << c.file.value_or("(none)");
    }
  }
  // Asks for a folder without a title or a path, so that the record shows null for both.
  call("plugin:dialog|open", R"({"options":{"directory":true}})");
  unsetenv(kDialogAnswerVariable);

  auto asked = read_file(answers.string() + ".asked");
  ASSERT_TRUE(asked);
  const std::vector<std::string_view> lines = split_lines(*asked);
  // One line for each of the seven cases, the refused ones included, and one for the folder
  // dialog: eight.
  ASSERT_EQ(lines.size(), std::size(kCases) + 1);
  EXPECT_EQ(Json::parse(lines.front()),
            (Json{{"action", "save"}, {"title", "Back up library"}, {"defaultPath", "b.lumetra"}}));
  EXPECT_EQ(Json::parse(lines.back()),
            (Json{{"action", "folder"}, {"title", nullptr}, {"defaultPath", nullptr}}));
}
#endif

}  // namespace
}  // namespace lumetra::shell::plugin
