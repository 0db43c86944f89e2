/*
 * Turns the settings' text into a keybinder accelerator and swaps the single binding that
 * WindowSet::shortcut records. Registration parses first, then unbinds the old accelerator, then
 * binds the new one, so an unparsable text costs nothing while a refused grab has already given up
 * the old key. The WindowSet passed at bind time comes back to on_key as a raw pointer, so it must
 * outlive the binding.
 */
#include "shell/shortcut.h"

#include <gdk/gdk.h>
#include <keybinder.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace lumetra::shell::windows {
namespace {

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

struct Modifier {
  std::string_view name;  // lower case
  std::string_view accelerator;
};

// Both spellings of Control share one accelerator, which is what lets the duplicate check refuse
// "Ctrl+Control+K".
constexpr std::array<Modifier, 5> kModifiers = {{
    {"control", "<Control>"},
    {"ctrl", "<Control>"},
    {"alt", "<Alt>"},
    {"shift", "<Shift>"},
    {"super", "<Super>"},
}};

std::optional<guint> key_value(std::string_view key) {
  if (key.empty()) return std::nullopt;
  const std::string name(key);
  const std::string folded = lower(key);
  guint value = GDK_KEY_VoidSymbol;
  if (folded == "space") {
    value = GDK_KEY_space;
  } else if (key.size() == 1 && std::isalnum(static_cast<unsigned char>(key[0]))) {
    value = gdk_keyval_to_lower(gdk_unicode_to_keyval(static_cast<unsigned char>(key[0])));
  } else if (folded[0] == 'f' && folded.size() <= 3 &&
             std::all_of(folded.begin() + 1, folded.end(), ::isdigit) && folded.size() > 1) {
    // At most two digits get here, so stoi cannot overflow; "f24" gives 24 and lands 23 above F1,
    // while the leading-zero test turns away "F01".
    const int number = std::stoi(folded.substr(1));
    if (number < 1 || number > 24 || folded[1] == '0') return std::nullopt;
    value = GDK_KEY_F1 + static_cast<guint>(number - 1);
  } else {
    // GDK's key names are case-sensitive, so the text goes in as written, not folded: "Return" is
    // found, "return" is not.
    value = gdk_keyval_from_name(name.c_str());
  }
  if (value == GDK_KEY_VoidSymbol || value == 0) return std::nullopt;
  return value;
}

void on_key(const char*, void* data) {
  toggle_quick_window(*static_cast<WindowSet*>(data), true, keybinder_get_current_event_time());
}

bool keybinder_ready() {
  // The static keeps the first answer, so keybinder_init runs at most once.
  static const bool ready = [] {
    if (!keybinder_supported()) return false;
    keybinder_init();
    return true;
  }();
  return ready;
}

}  // namespace

std::optional<std::string> parse_shortcut(std::string_view text) {
  std::string modifiers;
  std::optional<guint> key;
  size_t start = 0;
  // Reaching start == size is intended: "Alt+" then yields an empty last part, which key_value
  // refuses.
  while (start <= text.size()) {
    const size_t plus = text.find('+', start);
    const std::string_view part =
        text.substr(start, plus == std::string_view::npos ? std::string_view::npos : plus - start);
    const bool last = plus == std::string_view::npos;
    const std::string folded = lower(part);
    const auto modifier = std::find_if(kModifiers.begin(), kModifiers.end(),
                                       [&](const Modifier& m) { return m.name == folded; });
    if (!last) {
      if (modifier == kModifiers.end()) return std::nullopt;
      if (modifiers.find(modifier->accelerator) != std::string::npos) return std::nullopt;
      modifiers += modifier->accelerator;
      start = plus + 1;
      continue;
    }
    if (modifier != kModifiers.end()) return std::nullopt;
    key = key_value(part);
    break;
  }
  if (!key || modifiers.empty()) return std::nullopt;
  const char* name = gdk_keyval_name(*key);
  if (!name) return std::nullopt;
  return modifiers + name;
}

Result<void> register_quick_shortcut(WindowSet& windows,
                                     const std::optional<std::string>& shortcut) {
  std::optional<std::string> accelerator;
  if (shortcut) {
    accelerator = parse_shortcut(*shortcut);
    if (!accelerator) return fail(AppError::Kind::kShortcutTaken);
  }
  if (windows.shortcut) {
    keybinder_unbind_all(windows.shortcut->c_str());
    windows.shortcut.reset();
  }
  // A failed parse has already returned, so an empty accelerator here means that no shortcut was
  // asked for.
  if (!accelerator) return {};
  if (!keybinder_ready()) return fail(AppError::Kind::kShortcutTaken);
  if (!keybinder_bind(accelerator->c_str(), on_key, &windows)) {
    return fail(AppError::Kind::kShortcutTaken);
  }
  // Recorded only after the bind succeeded, so the next call unbinds a key that was really taken.
  windows.shortcut = std::move(accelerator);
  return {};
}

}  // namespace lumetra::shell::windows
