// The global quick-search shortcut, bound through keybinder on X11 (under Wayland only through
// XWayland, when at all): the parser of the settings' notation ("Alt+Shift+Space") into
// keybinder's accelerators ("<Alt><Shift>space"), and the one registration the program keeps.
//
// Thread contract: parse_shortcut anywhere; register_quick_shortcut on the main thread only.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "shell/windows.h"

namespace lumetra::shell::windows {

// At least one modifier (Control or Ctrl, Alt, Shift, Super, in any case, each at most once) and
// one key (Space, a letter, a digit, F1 to F24 or another key name GDK knows) joined by "+": a key
// alone would be taken from every other program. Returns the accelerator, or none when the text
// does not parse.
std::optional<std::string> parse_shortcut(std::string_view text);

// Makes `shortcut` the program's only global shortcut, delivered to toggle_quick_window; none
// leaves the program without one. Errors: AppError::ShortcutTaken when the text does not parse
// (nothing changes then), when there is no X11 display to bind on, or when the key cannot be
// grabbed (another program holds it); in the last two cases the previous shortcut is gone.
Result<void> register_quick_shortcut(WindowSet& windows,
                                     const std::optional<std::string>& shortcut);

}  // namespace lumetra::shell::windows
