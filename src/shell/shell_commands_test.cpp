#include "shell/shell_commands.h"

#include <gtest/gtest.h>

namespace lumetra::shell::plugin {
namespace {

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

}  // namespace
}  // namespace lumetra::shell::plugin
