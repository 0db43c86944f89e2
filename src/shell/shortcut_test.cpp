#include "shell/shortcut.h"

#include <gtest/gtest.h>

namespace lumetra::shell::windows {
namespace {

TEST(Shortcut, TheSettingsNotationBecomesKeybindersAccelerator) {
  struct Case {
    const char* text;
    std::optional<std::string> accelerator;
  };
  const Case cases[] = {
      {"Alt+Shift+Space", "<Alt><Shift>space"},
      {"Control+Alt+K", "<Control><Alt>k"},
      {"ctrl+k", "<Control>k"},
      {"Super+7", "<Super>7"},
      {"SHIFT+F1", "<Shift>F1"},
      {"Alt+f24", "<Alt>F24"},
      {"Control+Return", "<Control>Return"},
      {"Alt+Home", "<Alt>Home"},
      // No longer offered by the settings page; chosen in an earlier version, it still works.
      {"Alt+Space", "<Alt>space"},
      // Not a combination: a key alone would be taken from every program.
      {"A", std::nullopt},
      {"F12", std::nullopt},
      {"Space", std::nullopt},
      {"", std::nullopt},
      {"Alt+", std::nullopt},
      {"+Space", std::nullopt},
      {"Alt++Space", std::nullopt},
      {"Alt+Shift", std::nullopt},
      {"Alt+Alt+Space", std::nullopt},
      {"Ctrl+Control+K", std::nullopt},
      {"Space+Alt", std::nullopt},
      {"Hyper+K", std::nullopt},
      {"Alt+F0", std::nullopt},
      {"Alt+F25", std::nullopt},
      {"Alt+F01", std::nullopt},
      {"Alt+NoSuchKey", std::nullopt},
      {"Alt+ Space", std::nullopt},
      {"Alt+é", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_shortcut(c.text), c.accelerator) << c.text;
  }
}

}  // namespace
}  // namespace lumetra::shell::windows
